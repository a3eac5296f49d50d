// The POSIX form; MappedFileWin32.cpp is the Windows one.
#ifndef _WIN32

#include "MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/SysExceptions.h"

namespace velmora::sys {

namespace {

// Throws EInOutError whose message is the path and the C library's text for err, keeping err as
// its code.
[[noreturn]] void RaiseErrno(const std::string &path, int err) {
  throw EInOutError(path + ": " + std::strerror(err), err);
}

} // namespace

TFileHandle &TFileHandle::operator=(TFileHandle &&other) noexcept {
  // A self-move must not close the descriptor it would then take back.
  if (this != &other) {
    if (FFd >= 0) {
      close(FFd);
    }
    FFd = other.Release();
  }
  return *this;
}

TFileHandle::~TFileHandle() {
  if (FFd >= 0) {
    close(FFd);
  }
}

// The caller now owns the descriptor; -1 left behind means the destructor closes nothing.
int TFileHandle::Release() noexcept {
  const int fd = FFd;
  FFd = -1;
  return fd;
}

TFileHandle TFileHandle::OpenRead(const std::string &path) {
  // O_CLOEXEC keeps the descriptor out of programs started through exec.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RaiseErrno(path, errno);
  }
  return TFileHandle(fd);
}

std::uint64_t RegularFileSize(const TFileHandle &file, const std::string &path) {
  struct stat st = {};
  if (fstat(file.Get(), &st) != 0) {
    RaiseErrno(path, errno);
  }
  // Tested before the regular-file check, so a directory gets its own message and EISDIR.
  if (S_ISDIR(st.st_mode)) {
    throw EInOutError(path + ": is a directory", EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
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
  // An empty range maps nothing: FBase stays null, Bytes() is empty and the destructor skips
  // munmap.
  if (length == 0) {
    return;
  }
  // mmap takes page-aligned offsets: map from the page that holds the first byte.
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, offset 10000 maps from 8192 with lead 1808; mapLength is length plus
  // 1808, and FData starts 1808 bytes in.
  const std::uint64_t start = offset - offset % page;
  const std::uint64_t lead = offset - start;
  // Refuses a length that with the lead overflows size_t, and a start that off_t cannot carry.
  if (length > std::numeric_limits<std::size_t>::max() - lead ||
      start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    RaiseErrno(path, EOVERFLOW);
  }
  const auto mapLength = static_cast<std::size_t>(lead + length);
  void *p = mmap(nullptr, mapLength, PROT_READ, MAP_PRIVATE, file.Get(), static_cast<off_t>(start));
  if (p == MAP_FAILED) {
    RaiseErrno(path, errno);
  }
  FBase = p;
  FMapLength = mapLength;
  FData = static_cast<const std::byte *>(p) + lead;
  FSize = static_cast<std::size_t>(length);
}

// Unmaps from the page-aligned base over the whole mapped length, not from FData.
TMappedFile::~TMappedFile() {
  if (FBase != nullptr) {
    munmap(FBase, FMapLength);
  }
}

} // namespace velmora::sys

#endif
