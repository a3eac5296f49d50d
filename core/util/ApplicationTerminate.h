#pragma once

#include <optional>
#include <utility>

namespace velmora {

// Ends the process with an exit code once everything already started has been
// undone: the code that decides to end throws it, the program's entry catches
// it after the stack has unwound and returns the code.
//
// It deliberately does not derive from std::exception, so handlers that report
// a std::exception as a failure never take it for one. It cannot cross a
// callback from the toolkit (C code lies between the callback and the
// program's entry): the callback guard catches it, keeps its exit code with
// RequestApplicationTerminate and ends the message loop; the loop's caller
// then throws it again with ThrowIfTerminateRequested.
class EApplicationTerminate {
public:
  explicit EApplicationTerminate(int exitCode) noexcept : FExitCode(exitCode) {}
  [[nodiscard]] int ExitCode() const noexcept { return FExitCode; }

private:
  int FExitCode;
};

namespace detail {
// The exit code of an end asked for where it could not be thrown on; one per
// process, used on the main thread only.
inline std::optional<int> PendingTerminate;
} // namespace detail

// Keeps exitCode for the next ThrowIfTerminateRequested; the first request
// wins over later ones.
inline void RequestApplicationTerminate(int exitCode) noexcept {
  if (!detail::PendingTerminate) {
    detail::PendingTerminate = exitCode;
  }
}

// The exit code of a pending request, if any, without taking it.
[[nodiscard]] inline std::optional<int> TerminateRequested() noexcept {
  return detail::PendingTerminate;
}

// Throws EApplicationTerminate with the pending request's exit code, which it
// takes; does nothing when none is pending.
inline void ThrowIfTerminateRequested() {
  if (const std::optional<int> code = std::exchange(detail::PendingTerminate, std::nullopt)) {
    throw EApplicationTerminate(*code);
  }
}

} // namespace velmora
