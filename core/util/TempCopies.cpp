#include "util/TempCopies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "util/WinText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/FileDescriptor.h"
#endif

#include "util/StrUtils.h"
#include "util/SysExceptions.h"

namespace velmora {

namespace {

// Random names collide only when the folder already holds (a great many)
// names of the same shape; this many draws in a row means something else is
// wrong, and the creation fails instead of looping.
constexpr int MaxNameDraws = 100;
constexpr int RandomNameLength = 10;

[[noreturn]] void RaiseCreateError(const std::string &path, int error) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

} // namespace

#ifdef _WIN32
// The user's temporary folder is the user's own on Windows; the copy is
// created only where no file (nor link) of that name exists.
std::string CreateTemporaryCopy(const std::string &dir, std::string_view extension, std::span<const std::byte> bytes,
                                bool /*executable*/, const TNameSource &nameSource) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
    folder += '\\';
  }
  // A separator or a colon (an alternate data stream) would leave the name.
  if (extension.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    RaiseCreateError(folder + "*" + std::string(extension.substr(0, extension.find('\0'))), EINVAL);
  }
  for (int draw = 0; draw < MaxNameDraws; ++draw) {
    std::string path =
        folder + (nameSource ? nameSource() : TStrUtils::RandomString(RandomNameLength)) + std::string(extension);
    HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      RaiseCreateError(path, error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                             : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                                            : EIO);
    }
    bool written = true;
    std::span<const std::byte> rest = bytes;
    while (written && !rest.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
      DWORD done = 0;
      written = WriteFile(file, rest.data(), chunk, &done, nullptr) != 0 && done > 0;
      rest = rest.subspan(done);
    }
    if (!CloseHandle(file) || !written) {
      DeleteFileW(Utf8ToWide(path).c_str());
      throw EWriteError();
    }
    return path;
  }
  RaiseCreateError(folder + "*" + std::string(extension), EEXIST);
}
#else
std::string CreateTemporaryCopy(const std::string &dir, std::string_view extension, std::span<const std::byte> bytes,
                                bool executable, const TNameSource &nameSource) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') {
    folder += '/';
  }
  if (extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    RaiseCreateError(folder + "*" + std::string(extension.substr(0, extension.find('\0'))), EINVAL);
  }
  const mode_t mode = executable ? 0700 : 0600;
  for (int draw = 0; draw < MaxNameDraws; ++draw) {
    std::string path =
        folder + (nameSource ? nameSource() : TStrUtils::RandomString(RandomNameLength)) + std::string(extension);
    TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.Get() < 0) {
      if (errno == EEXIST || errno == EINTR) {
        continue;
      }
      RaiseCreateError(path, errno);
    }
    // The umask may have taken bits away from the requested mode.
    const bool written = ::fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), bytes);
    if (!file.Close() || !written) {
      ::unlink(path.c_str());
      throw EWriteError();
    }
    return path;
  }
  RaiseCreateError(folder + "*" + std::string(extension), EEXIST);
}
#endif

} // namespace velmora
