// The tests' process runner on Windows. A command is started with
// CreateProcessW, its standard output read through a pipe and its standard
// error written to a file, both as raw bytes. Only a command that uses the
// command interpreter's operators (pipes, redirections, "&") goes through
// cmd.exe, with the same handles: Wine's interpreter rejects the grouped form
// "( command ) 2>file" that a POSIX shell takes.
#ifdef _WIN32

#include "support/TestZip.h"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "util/WinText.h"

namespace velmora::testing {

namespace {

class THandle {
public:
  THandle() noexcept = default;
  explicit THandle(HANDLE handle) noexcept : FHandle(handle) {}
  THandle(const THandle &) = delete;
  THandle &operator=(const THandle &) = delete;
  ~THandle() { Close(); }

  [[nodiscard]] HANDLE Get() const noexcept { return FHandle; }
  [[nodiscard]] bool Valid() const noexcept { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
  HANDLE *Put() noexcept {
    Close();
    return &FHandle;
  }
  void Close() noexcept {
    if (Valid()) {
      CloseHandle(FHandle);
    }
    FHandle = nullptr;
  }

private:
  HANDLE FHandle = nullptr;
};

// Whether the command needs the interpreter: one of its operators outside
// double quotes.
bool UsesInterpreter(std::string_view command) {
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '|' || c == '<' || c == '>' || c == '&' || c == '^')) {
      return true;
    }
  }
  return false;
}

std::wstring CommandLine(const std::string &command) {
  if (!UsesInterpreter(command)) {
    return Utf8ToWide(command);
  }
  // /S: the outer quotes go, the rest of the line is taken as written.
  std::wstring interpreter(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(interpreter.data(), static_cast<UINT>(interpreter.size()));
  interpreter.resize(length > 0 && length < MAX_PATH ? length : 0);
  return L"\"" + interpreter + L"\\cmd.exe\" /d /s /c \"" + Utf8ToWide(command) + L"\"";
}

} // namespace

TCommandResult RunCommand(const std::string &command) {
  TCommandResult result;
  TTempDir dir;
  const std::string errPath = dir / "stderr";

  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  THandle outRead;
  THandle outWrite;
  if (CreatePipe(outRead.Put(), outWrite.Put(), &inherit, 0) == 0 ||
      SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0) == 0) {
    return result;
  }
  THandle errFile(CreateFileW(Utf8ToWide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  THandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!errFile.Valid() || !input.Valid()) {
    return result;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errFile.Get();
  PROCESS_INFORMATION started{};
  std::wstring line = CommandLine(command);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &started) == 0) {
    return result;
  }
  const THandle process(started.hProcess);
  const THandle thread(started.hThread);
  // Only the child holds the pipe's writing end now, so the read below ends
  // when the child (and anything it started) has exited.
  outWrite.Close();
  errFile.Close();
  input.Close();

  std::array<char, 65536> buffer{};
  DWORD count = 0;
  while (ReadFile(outRead.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) != 0 && count > 0) {
    result.Out.append(buffer.data(), count);
  }
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD exitCode = 0;
  if (GetExitCodeProcess(process.Get(), &exitCode) != 0) {
    result.ExitCode = static_cast<int>(exitCode);
  }
  result.Err = ReadFileBytes(errPath);
  return result;
}

} // namespace velmora::testing

#endif
