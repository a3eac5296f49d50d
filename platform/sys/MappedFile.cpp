#include "MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::pack {

TMappedFile::TMappedFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    close(fd);
    throw std::runtime_error(path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(err)));
  }
  FSize = static_cast<std::size_t>(st.st_size);
  if (FSize > 0) {
    void *p = mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      close(fd);
      throw std::runtime_error(path + ": " + std::strerror(err));
    }
    FData = static_cast<const std::byte *>(p);
  }
  close(fd);
}

TMappedFile::~TMappedFile() {
  if (FData != nullptr) {
    munmap(const_cast<std::byte *>(FData), FSize);
  }
}

} // namespace velmora::pack
