// The POSIX form; AtomicFileWin32.cpp is the Windows one.
#ifndef _WIN32

#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::pack {

// The temporary file is made beside the target, as "dir/.name.XXXXXX" with mkostemp filling the
// X's and creating it exclusively, so the closing rename replaces the target in one step. An empty
// name (a path ending in "/") and an existing folder are refused before anything is created.
TAtomicFile::TAtomicFile(std::string path) : FPath(std::move(path)) {
  const std::size_t slash = FPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : FPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? FPath : FPath.substr(slash + 1);
  if (name.empty()) {
    throw std::runtime_error(FPath + ": not a file name");
  }
  struct stat st = {};
  if (stat(FPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw std::runtime_error(FPath + ": is a folder");
  }
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  FFd = mkostemp(temp.data(), O_CLOEXEC);
  if (FFd < 0) {
    Fail("cannot write", errno);
  }
  FTempPath = std::move(temp);
}

// Both are still set only when Commit has not finished, so a failure mid-write removes the partial
// file and leaves the target untouched.
TAtomicFile::~TAtomicFile() {
  if (FFd >= 0) {
    close(FFd);
  }
  if (!FTempPath.empty()) {
    unlink(FTempPath.c_str());
  }
}

void TAtomicFile::Fail(const std::string &what, int err) const {
  throw std::runtime_error(FPath + ": " + what + ": " + std::strerror(err));
}

// write may take fewer bytes than asked; the loop moves past what was written and retries on
// EINTR, so every byte lands or Fail throws.
void TAtomicFile::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(FFd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail("cannot write", errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// pwrite does not move the file position, so later Write calls still append at the end after a
// header is filled in here.
void TAtomicFile::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(FFd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail("cannot write", errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

// FFd is cleared before close so the destructor never closes it twice; FTempPath is cleared only
// after the rename, so any earlier failure leaves the temporary file for the destructor to remove.
void TAtomicFile::Commit(unsigned mode, bool sync) {
  if (fchmod(FFd, static_cast<mode_t>(mode)) != 0 || (sync && fsync(FFd) != 0)) {
    Fail("cannot write", errno);
  }
  const int fd = FFd;
  FFd = -1;
  if (close(fd) != 0) {
    Fail("cannot write", errno);
  }
  if (rename(FTempPath.c_str(), FPath.c_str()) != 0) {
    Fail("cannot write", errno);
  }
  FTempPath.clear();
}

} // namespace velmora::pack

#endif
