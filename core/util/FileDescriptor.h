#pragma once

// A POSIX file descriptor owned by an object, and a write that insists on
// every byte. Used where files must be created with exact flags and modes.

#include <cerrno>
#include <cstddef>
#include <span>

#include <unistd.h>

namespace velmora {

class TFileDescriptor {
public:
  explicit TFileDescriptor(int fd) noexcept : FFd(fd) {}
  TFileDescriptor(const TFileDescriptor &) = delete;
  TFileDescriptor &operator=(const TFileDescriptor &) = delete;
  ~TFileDescriptor() {
    if (FFd >= 0) {
      ::close(FFd);
    }
  }
  [[nodiscard]] int Get() const noexcept { return FFd; }
  // Closes now and reports the result (a delayed write error shows here).
  bool Close() noexcept {
    const int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0;
  }

private:
  int FFd;
};

// Writes every byte, retrying after interruptions; false on any other failure.
inline bool WriteAll(int fd, std::span<const std::byte> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace velmora
