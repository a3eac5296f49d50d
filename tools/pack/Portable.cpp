/*
 * Gives velmora-pack one interface to operating-system services on Windows and POSIX systems. Each
 * function except ModificationSeconds has two bodies, chosen by _WIN32: the Windows one uses Win32
 * and BCrypt calls and converts between UTF-16 and UTF-8, and the POSIX one uses the native calls
 * directly. The functions share no state and may be called in any order. On Windows,
 * CommandArguments also switches standard output and error to binary mode, so it has to run before
 * anything is written to them.
 */
#include "Portable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "util/WinText.h"
#else
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::pack {

#ifdef _WIN32

// argc and argv are ignored here because the full UTF-16 command line is read instead; index 0,
// the program name, is skipped. If CommandLineToArgvW fails, wide is null and the result is empty.
std::vector<std::string> CommandArguments(int /*argc*/, char ** /*argv*/) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int count = 0;
  // CommandLineToArgvW returns one block of memory that LocalFree releases, so the unique_ptr
  // frees the whole array when the function ends.
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  for (int i = 1; wide && i < count; ++i) {
    args.push_back(WideToUtf8(wide.get()[i]));
  }
  return args;
}

std::filesystem::path PathFromUtf8(const std::string &text) {
  return {Utf8ToWide(text)};
}

std::string PathToUtf8(const std::filesystem::path &path) {
  return WideToUtf8(path.native());
}

std::optional<TFileIdentity> FileIdentity(const std::filesystem::path &path) {
  // Opened for no access at all, with backup semantics so folders open too;
  // links are followed.
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(file, &info);
  // The handle is closed before ok is checked, so it is released on both the success path and the
  // failure path.
  CloseHandle(file);
  if (!ok) {
    return std::nullopt;
  }
  // The 64-bit file index arrives as two 32-bit halves. For example, nFileIndexHigh 1 and
  // nFileIndexLow 5 give 0x100000005.
  return TFileIdentity{info.dwVolumeSerialNumber,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::int64_t ReadAt(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A read with an OVERLAPPED position leaves the descriptor's own position
    // alone, as pread does.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    // ReadFile takes a DWORD count, so each request is capped at 1 GiB (1 << 30). A 3 GiB buffer
    // therefore takes three calls.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + done, want, &got, &at)) {
      // ERROR_HANDLE_EOF means the offset is at or past the end of the file. It ends the loop, and
      // the bytes read so far are returned.
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      // Every other Win32 failure becomes EIO, because callers read errno, as they would after
      // pread.
      errno = EIO;
      return -1;
    }
    // A read of zero bytes is also the end of the file; without this check the loop would not end.
    if (got == 0) {
      break;
    }
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

void FillSystemRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    // Requests are capped at 1 MiB each, so the count always fits in a ULONG.
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    // BCryptGenRandom returns an NTSTATUS, and a negative value means failure.
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      throw std::runtime_error("the system's random source failed");
    }
    out = out.subspan(chunk);
  }
}

bool StandardErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

#else

// argv is taken as UTF-8 unchanged and the program name is skipped. With argc 0 the range is
// argv..argv, which gives an empty vector.
std::vector<std::string> CommandArguments(int argc, char **argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

std::filesystem::path PathFromUtf8(const std::string &text) {
  return {text};
}

std::string PathToUtf8(const std::filesystem::path &path) {
  return path.native();
}

std::optional<TFileIdentity> FileIdentity(const std::filesystem::path &path) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t ReadAt(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // pread reads at an absolute offset and leaves the descriptor's position alone. It may return
    // fewer bytes than asked, so the loop continues from offset + done.
    const ssize_t n = pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // errno is left as pread set it.
      return -1;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

void FillSystemRandom(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // With flags 0, getrandom waits until the pool is ready and may return fewer bytes than asked,
    // so the loop fills the rest.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("the system's random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

bool StandardErrorIsTerminal() {
  // isatty returns 1 only for a terminal.
  return isatty(STDERR_FILENO) == 1;
}

#endif

std::optional<std::int64_t> ModificationSeconds(const std::filesystem::path &path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) {
    return std::nullopt;
  }
  // file_clock is converted to system_clock so that the count is in seconds since 1970.
  // duration_cast drops any fraction of a second.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

} // namespace velmora::pack
