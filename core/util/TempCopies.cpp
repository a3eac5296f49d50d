#include "util/TempCopies.h"
#include "util/FileDescriptor.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const std::string path =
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

} // namespace velmora
