#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Root of the system's own errors: a message that can be shown to the user.
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  [[nodiscard]] std::string Message() const { return what(); }
};

// The stream layer's errors. A read or write that cannot move the whole
// requested count raises EReadError / EWriteError with the fixed texts below.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
  EReadError() : EFilerError("Stream read error") {}
};
class EWriteError : public EFilerError {
public:
  EWriteError() : EFilerError("Stream write error") {}
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// An operating-system input/output failure with its errno value.
class EInOutError : public Exception {
public:
  EInOutError(const std::string &message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

} // namespace velmora
