// The run folder on Windows: the temporary folder is the user's own, process
// ids are system-wide (no pid namespace: 0), and the start time is the
// process's creation time in 100 ns units.
#ifdef _WIN32

#include "util/RunFolder.h"

#include <windows.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "util/StrUtils.h"
#include "util/SysExceptions.h"
#include "util/WinText.h"

namespace velmora {

namespace {

// How many suffixes the constructor draws before it gives up, reporting a name that ends in "*".
constexpr int MaxNameDraws = 100;

[[noreturn]] void RaiseCreateError(const std::string &path, DWORD error) {
  throw EFCreateError("Cannot create folder \"" + path + "\". " +
                      std::system_category().message(static_cast<int>(error)));
}

// Adds a backslash unless the folder already ends in either separator; an empty string becomes a
// lone backslash.
std::string WithTrailingSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) {
    folder += '\\';
  }
  return folder;
}

// Owns a process handle and closes it on destruction; a null handle, which OpenProcess returns on
// failure, is not closed.
class THandle {
public:
  explicit THandle(HANDLE handle) noexcept : FHandle(handle) {}
  THandle(const THandle &) = delete;
  THandle &operator=(const THandle &) = delete;
  ~THandle() {
    if (FHandle != nullptr) {
      CloseHandle(FHandle);
    }
  }
  [[nodiscard]] HANDLE Get() const noexcept { return FHandle; }

private:
  HANDLE FHandle;
};

// Joins the two 32-bit halves of the creation FILETIME into one 64-bit count. It returns 0 when
// the times cannot be read, and TRunIdentity treats 0 as an unknown start time.
std::uint64_t CreationTime(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    return 0;
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Removes a folder and what is in it; links and junctions inside are removed
// themselves, never followed.
bool RemoveTree(const std::wstring &path) noexcept {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(path), error);
  // remove_all also succeeds when nothing was there, so the folder counts as gone only when a
  // status taken without following links finds nothing.
  return !error && !std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path), error));
}

} // namespace

// Uid and PidNamespace stay 0, which is what every name made and swept on Windows carries.
TRunIdentity TRunFolder::ThisRun() {
  TRunIdentity run;
  run.Pid = static_cast<pid_t>(GetCurrentProcessId());
  run.StartTime = CreationTime(GetCurrentProcess());
  return run;
}

bool TRunFolder::IsRunAlive(const TRunIdentity &run) {
  if (run.Pid <= 0) {
    return false;
  }
  const THandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(run.Pid)));
  if (process.Get() == nullptr) {
    // A process of another user that exists still counts as alive.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD exitCode = 0;
  // A process that can still be opened but has exited counts as ended; if the exit code cannot be
  // read, the creation time decides.
  if (GetExitCodeProcess(process.Get(), &exitCode) && exitCode != STILL_ACTIVE) {
    return false;
  }
  const std::uint64_t started = CreationTime(process.Get());
  // When either time is unknown, the id alone decides; otherwise a different creation time means
  // the id now belongs to another process.
  return run.StartTime == 0 || started == 0 || started == run.StartTime;
}

TRunFolder::TRunFolder(const std::string &parentDir, const TNameSource &suffixSource) {
  const std::string parent = WithTrailingSeparator(parentDir);
  const TRunIdentity run = ThisRun();
  for (int draw = 0; draw < MaxNameDraws; ++draw) {
    const std::string suffix =
        suffixSource ? suffixSource() : TStrUtils::RandomString(static_cast<std::int32_t>(SuffixLength));
    const std::string path = parent + NameOf(run, suffix);
    // Made exclusively: a name that exists (a planted junction included) is
    // never used.
    if (!CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      // Only a name that is already taken draws another suffix; any other failure, such as a
      // missing parent, raises at once.
      if (error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      RaiseCreateError(path, error);
    }
    // Remove strips this trailing backslash before it deletes.
    FPath = path + "\\";
    return;
  }
  RaiseCreateError(parent + NameOf(run, "*"), ERROR_ALREADY_EXISTS);
}

TRunFolder::~TRunFolder() {
  Remove();
}

bool TRunFolder::Remove() noexcept {
  if (FRemoved) {
    return true;
  }
  try {
    // Utf8ToWide may throw; the catch keeps Remove noexcept and leaves FRemoved false, so a later
    // call tries again.
    FRemoved = RemoveTree(Utf8ToWide(FPath.substr(0, FPath.size() - 1)));
  } catch (...) {
    FRemoved = false;
  }
  return FRemoved;
}

std::vector<std::string> TRunFolder::SweepStale(const std::string &parentDir, const TRunAlive &alive) {
  std::vector<std::string> removed;
  const TRunIdentity self = ThisRun();
  std::error_code error;
  const std::filesystem::path parent(Utf8ToWide(parentDir));
  std::vector<std::pair<std::string, std::filesystem::path>> candidates;
  // Candidates are collected before anything is removed, so deletion does not disturb the listing;
  // an error in opening or advancing it ends the scan with what was read.
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = WideToUtf8(it->path().filename().wstring());
    if (!name.starts_with(NamePrefix)) {
      continue;
    }
    std::error_code statusError;
    // Only real folders: a link or junction to somewhere else is left alone.
    const std::filesystem::file_status status = it->symlink_status(statusError);
    if (!statusError && status.type() == std::filesystem::file_type::directory) {
      candidates.emplace_back(name, it->path());
    }
  }
  for (const auto &[name, path] : candidates) {
    const std::optional<TRunIdentity> run = ParseName(name);
    // A name whose uid or namespace field is not 0 was not made by a Windows run and is skipped.
    if (!run || run->Uid != self.Uid || run->PidNamespace != self.PidNamespace) {
      continue;
    }
    if (alive ? alive(*run) : IsRunAlive(*run)) {
      continue;
    }
    if (RemoveTree(path.wstring())) {
      removed.push_back(name);
    }
  }
  return removed;
}

} // namespace velmora

#endif
