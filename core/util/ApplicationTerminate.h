#pragma once

namespace velmora {

// Ends the process with an exit code once everything already started has been
// undone: the code that decides to end throws it, the program's entry catches
// it after the stack has unwound and returns the code.
//
// It deliberately does not derive from std::exception, so the catch-alls that
// show an escaping error and let the program go on do not swallow it.
class EApplicationTerminate {
public:
  explicit EApplicationTerminate(int exitCode) noexcept : FExitCode(exitCode) {}
  [[nodiscard]] int ExitCode() const noexcept { return FExitCode; }

private:
  int FExitCode;
};

} // namespace velmora
