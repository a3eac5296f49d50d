// File descriptors and mappings on Windows: the descriptor is the C
// run-time's, opened with a UTF-16 path; a mapping is a read-only view of a
// file mapping object, which Windows places at multiples of its allocation
// granularity.
#ifdef _WIN32

#include "MappedFile.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>

#include "util/SysExceptions.h"
#include "util/WinText.h"

namespace velmora::sys {

namespace {

[[noreturn]] void RaiseErrno(const std::string &path, int err) {
  throw EInOutError(path + ": " + std::strerror(err), err);
}

[[noreturn]] void RaiseLastError(const std::string &path) {
  const DWORD error = GetLastError();
  throw EInOutError(path + ": " + std::system_category().message(static_cast<int>(error)), static_cast<int>(error));
}

} // namespace

TFileHandle &TFileHandle::operator=(TFileHandle &&other) noexcept {
  if (this != &other) {
    if (FFd >= 0) {
      _close(FFd);
    }
    FFd = other.Release();
  }
  return *this;
}

TFileHandle::~TFileHandle() {
  if (FFd >= 0) {
    _close(FFd);
  }
}

int TFileHandle::Release() noexcept {
  const int fd = FFd;
  FFd = -1;
  return fd;
}

TFileHandle TFileHandle::OpenRead(const std::string &path) {
  // A folder cannot be opened as a file on Windows; say what it is, as the
  // POSIX form does after opening it.
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw EInOutError(path + ": is a directory", EISDIR);
  }
  const int fd = _wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    RaiseErrno(path, errno);
  }
  return TFileHandle(fd);
}

std::uint64_t RegularFileSize(const TFileHandle &file, const std::string &path) {
  struct _stati64 st = {};
  if (_fstati64(file.Get(), &st) != 0) {
    RaiseErrno(path, errno);
  }
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
    throw EInOutError(path + ": is a directory", EISDIR);
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    throw EInOutError(path + ": not a regular file", EINVAL);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

TMappedFile::TMappedFile(const std::string &path) {
  const TFileHandle file = TFileHandle::OpenRead(path);
  Map(file, 0, RegularFileSize(file, path), path);
}

TMappedFile::TMappedFile(const TFileHandle &file, std::uint64_t offset, std::uint64_t length, const std::string &path) {
  Map(file, offset, length, path);
}

void TMappedFile::Map(const TFileHandle &file, std::uint64_t offset, std::uint64_t length, const std::string &path) {
  if (length == 0) {
    return;
  }
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::uint64_t granularity = system.dwAllocationGranularity;
  const std::uint64_t start = offset - offset % granularity;
  const std::uint64_t lead = offset - start;
  if (length > std::numeric_limits<std::size_t>::max() - lead) {
    RaiseErrno(path, EOVERFLOW);
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.Get()));
  if (handle == INVALID_HANDLE_VALUE) {
    RaiseErrno(path, EBADF);
  }
  // The mapping object may close at once: the view keeps it alive.
  const HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    RaiseLastError(path);
  }
  const auto mapLength = static_cast<std::size_t>(lead + length);
  void *p =
      MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start), mapLength);
  const DWORD error = GetLastError();
  CloseHandle(mapping);
  if (p == nullptr) {
    SetLastError(error);
    RaiseLastError(path);
  }
  FBase = p;
  FMapLength = mapLength;
  FData = static_cast<const std::byte *>(p) + lead;
  FSize = static_cast<std::size_t>(length);
}

TMappedFile::~TMappedFile() {
  if (FBase != nullptr) {
    UnmapViewOfFile(FBase);
  }
}

} // namespace velmora::sys

#endif
