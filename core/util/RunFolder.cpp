// The POSIX run folder; RunFolderWin32.cpp is the Windows one.
#ifndef _WIN32

#include "util/RunFolder.h"
#include "util/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Ascii.h"
#include "util/StrUtils.h"
#include "util/SysExceptions.h"

namespace velmora {

namespace {

constexpr int MaxNameDraws = 100;
// A tree deeper than this (something a started program made on purpose) is
// left rather than walked at the risk of the stack.
constexpr int MaxRemoveDepth = 128;
constexpr mode_t FolderMode = 0700;

[[noreturn]] void RaiseCreateError(const std::string &path, int error) {
  throw EFCreateError("Cannot create folder \"" + path + "\". " + std::strerror(error));
}

// The start time of process pid in clock ticks after boot: field 22 of
// /proc/<pid>/stat. The second field, the command name in parentheses, may
// itself hold spaces and parentheses, so the fields are counted from the last
// ")".
std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  constexpr int StartTimeField = 22;
  int field = 2;
  std::size_t pos = close + 1;
  while (pos < stat.size()) {
    while (pos < stat.size() && stat[pos] == ' ') {
      ++pos;
    }
    const std::size_t end = std::min(stat.find(' ', pos), stat.size());
    if (++field == StartTimeField) {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(stat.data() + pos, stat.data() + end, value);
      if (ec != std::errc() || ptr != stat.data() + end) {
        return std::nullopt;
      }
      return value;
    }
    pos = end;
  }
  return std::nullopt;
}

bool RemoveContents(int folderFd, int depth) noexcept;

// Removes the entry name of the folder open at folderFd; a folder is emptied
// first, opened without following links.
bool RemoveEntry(int folderFd, const char *name, int depth) noexcept {
  if (::unlinkat(folderFd, name, 0) == 0) {
    return true;
  }
  if (errno != EISDIR && errno != EPERM) {
    return errno == ENOENT;
  }
  const TFileDescriptor child(::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info = {};
  if (child.Get() < 0 || ::fstat(child.Get(), &info) != 0) {
    return false;
  }
  // A program may have left a folder of ours read-only; it is ours to empty.
  if (info.st_uid == ::geteuid() && (info.st_mode & FolderMode) != FolderMode) {
    ::fchmod(child.Get(), (info.st_mode & 07777) | FolderMode);
  }
  const bool emptied = RemoveContents(child.Get(), depth + 1);
  return ::unlinkat(folderFd, name, AT_REMOVEDIR) == 0 || (emptied && errno == ENOENT);
}

// Removes everything inside the folder open at folderFd. Names are read
// first and removed afterwards, as removing while reading may skip entries.
bool RemoveContents(int folderFd, int depth) noexcept {
  if (depth > MaxRemoveDepth) {
    return false;
  }
  try {
    std::vector<std::string> names;
    {
      const int listFd = ::dup(folderFd);
      if (listFd < 0) {
        return false;
      }
      DIR *listing = ::fdopendir(listFd);
      if (listing == nullptr) {
        ::close(listFd);
        return false;
      }
      ::rewinddir(listing);
      while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
          names.emplace_back(name);
        }
      }
      ::closedir(listing);
    }
    bool all = true;
    for (const std::string &name : names) {
      all = RemoveEntry(folderFd, name.c_str(), depth) && all;
    }
    return all;
  } catch (...) {
    return false; // out of memory for the names: what is left stays
  }
}

// The folder name in parentFd, emptied and removed, provided it is still the
// folder owned by uid that the caller looked at (same device and inode).
bool RemoveOwnFolder(int parentFd, const std::string &name, uid_t uid, const struct stat *expected) noexcept {
  const TFileDescriptor folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info = {};
  if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      (expected != nullptr && (info.st_dev != expected->st_dev || info.st_ino != expected->st_ino))) {
    return false;
  }
  if ((info.st_mode & FolderMode) != FolderMode) {
    ::fchmod(folder.Get(), (info.st_mode & 07777) | FolderMode);
  }
  RemoveContents(folder.Get(), 0);
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

TRunIdentity TRunFolder::ThisRun() {
  TRunIdentity run;
  run.Uid = ::geteuid();
  run.Pid = ::getpid();
  run.StartTime = ProcessStartTime(run.Pid).value_or(0);
  struct stat pidNamespace = {};
  if (::stat("/proc/self/ns/pid", &pidNamespace) == 0) {
    run.PidNamespace = pidNamespace.st_ino;
  }
  return run;
}

bool TRunFolder::IsRunAlive(const TRunIdentity &run) {
  if (run.Pid <= 0) {
    return false;
  }
  if (const std::optional<std::uint64_t> started = ProcessStartTime(run.Pid)) {
    return run.StartTime == 0 || *started == run.StartTime;
  }
  // Without /proc only the id tells; a process that exists but belongs to
  // someone else (EPERM) still counts as alive.
  return !(::kill(run.Pid, 0) != 0 && errno == ESRCH);
}

TRunFolder::TRunFolder(const std::string &parentDir, const TNameSource &suffixSource) {
  const std::string parent = WithTrailingSlash(parentDir);
  const TRunIdentity run = ThisRun();
  for (int draw = 0; draw < MaxNameDraws; ++draw) {
    const std::string suffix =
        suffixSource ? suffixSource() : TStrUtils::RandomString(static_cast<std::int32_t>(SuffixLength));
    const std::string path = parent + NameOf(run, suffix);
    if (::mkdir(path.c_str(), FolderMode) != 0) {
      if (errno == EEXIST || errno == EINTR) {
        continue;
      }
      RaiseCreateError(path, errno);
    }
    // Between mkdir and open someone with write access to the parent could
    // have put something else there: only our own folder is taken.
    const TFileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != run.Uid) {
      continue;
    }
    // The umask may have taken bits away from the requested mode.
    if (::fchmod(folder.Get(), FolderMode) != 0) {
      const int error = errno;
      ::rmdir(path.c_str());
      RaiseCreateError(path, error);
    }
    FPath = path + "/";
    return;
  }
  RaiseCreateError(parent + NameOf(run, "*"), EEXIST);
}

TRunFolder::~TRunFolder() {
  Remove();
}

bool TRunFolder::Remove() noexcept {
  if (FRemoved) {
    return true;
  }
  const std::string folder = FPath.substr(0, FPath.size() - 1);
  const std::size_t slash = folder.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const TFileDescriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.Get() < 0) {
    return false;
  }
  FRemoved = RemoveOwnFolder(parentFd.Get(), name, ::geteuid(), nullptr);
  if (!FRemoved) {
    struct stat info = {};
    FRemoved = ::fstatat(parentFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  return FRemoved;
}

std::vector<std::string> TRunFolder::SweepStale(const std::string &parentDir, const TRunAlive &alive) {
  std::vector<std::string> removed;
  const TFileDescriptor parentFd(::open(parentDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.Get() < 0) {
    return removed;
  }
  std::vector<std::string> names;
  {
    const int listFd = ::dup(parentFd.Get());
    DIR *listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (listing == nullptr) {
      if (listFd >= 0) {
        ::close(listFd);
      }
      return removed;
    }
    while (const dirent *entry = ::readdir(listing)) {
      if (std::string_view(entry->d_name).starts_with(NamePrefix)) {
        names.emplace_back(entry->d_name);
      }
    }
    ::closedir(listing);
  }
  const TRunIdentity self = ThisRun();
  const uid_t uid = self.Uid;
  for (const std::string &name : names) {
    const std::optional<TRunIdentity> run = ParseName(name);
    if (!run || run->Uid != uid || run->PidNamespace != self.PidNamespace) {
      continue;
    }
    struct stat info = {};
    if (::fstatat(parentFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != uid) {
      continue;
    }
    if (alive ? alive(*run) : IsRunAlive(*run)) {
      continue;
    }
    if (RemoveOwnFolder(parentFd.Get(), name, uid, &info)) {
      removed.push_back(name);
    }
  }
  return removed;
}

} // namespace velmora

#endif
