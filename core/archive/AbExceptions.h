#pragma once

#include <cstdint>
#include <string>

#include "util/SysExceptions.h"

namespace velmora::archive {

// Error codes of the archive reader. The numbers are part of the contract with
// the item-failure hook and never change.
enum TAbErrorCode : int {
  AbZipVersionNeeded = 1,
  AbUnknownCompressionMethod = 2,
  AbInvalidPassword = 4,
  AbUserAbort = 9,
  AbBadSpanStream = 11,
  AbBadStream = 17,
  AbZipBadCRC = 19,
  AbNoArchive = 23,
  AbErrZipInvalid = 24,
  AbZipBadSize = 25,
};

// Base of every archive error: a message and its integer code.
class EAbException : public Exception {
public:
  EAbException(int errorCode, const std::string &message) : Exception(message), FErrorCode(errorCode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

class EAbZipException : public EAbException {
public:
  using EAbException::EAbException;
};

class EAbZipInvalid : public EAbZipException {
public:
  EAbZipInvalid() : EAbZipException(AbErrZipInvalid, "Invalid file - not a PKZip file") {}
};

class EAbZipBadSpanStream : public EAbZipException {
public:
  EAbZipBadSpanStream() : EAbZipException(AbBadSpanStream, "Spanned archives must be opened as file streams") {}
};

class EAbZipVersion : public EAbZipException {
public:
  EAbZipVersion() : EAbZipException(AbZipVersionNeeded, "Cannot extract file - newer version required") {}
};

class EAbZipInvalidPassword : public EAbZipException {
public:
  EAbZipInvalidPassword() : EAbZipException(AbInvalidPassword, "Cannot extract file - invalid password") {}
};

class EAbZipInvalidMethod : public EAbZipException {
public:
  EAbZipInvalidMethod()
      : EAbZipException(AbUnknownCompressionMethod, "Cannot extract file - unsupported compression method") {}
};

class EAbZipBadCRC : public EAbZipException {
public:
  EAbZipBadCRC() : EAbZipException(AbZipBadCRC, "Failed CRC Check") {}
};

// The plain bytes of an entry do not come to the uncompressed size that the
// central directory declares. Decoding stops as soon as the output passes that
// size, so a damaged or hostile size never makes an entry larger than declared.
class EAbZipBadSize : public EAbZipException {
public:
  explicit EAbZipBadSize(const std::string &message) : EAbZipException(AbZipBadSize, message) {}
  // The output reached one byte past the declared size.
  static EAbZipBadSize Longer(std::int64_t declared) {
    return EAbZipBadSize("Entry is larger than its declared size of " + std::to_string(declared) + " bytes");
  }
  // The data ended before the declared size was reached.
  static EAbZipBadSize Shorter(std::int64_t decoded, std::int64_t declared) {
    return EAbZipBadSize("Entry holds " + std::to_string(decoded) + " bytes, not its declared size of " +
                         std::to_string(declared) + " bytes");
  }
};

class EAbNoArchive : public EAbException {
public:
  EAbNoArchive() : EAbException(AbNoArchive, "Archive does not exist - Filename is blank") {}
};

class EAbBadStream : public EAbException {
public:
  EAbBadStream() : EAbException(AbBadStream, "Invalid Stream") {}
};

class EAbUserAbort : public EAbException {
public:
  EAbUserAbort() : EAbException(AbUserAbort, "Process aborted by user") {}
};

// Corrupt Deflate data. Not an archive error: the item-failure hook sees it as
// an error of the class "other" with code 0. The message names the cause.
class EAbInflateError : public Exception {
public:
  explicit EAbInflateError(const std::string &cause) : Exception("Inflate error: " + cause) {}
};

} // namespace velmora::archive
