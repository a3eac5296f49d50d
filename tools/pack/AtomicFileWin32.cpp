// The Windows form of the atomic file: the temporary file is made with an
// exclusive create, written through a C run-time descriptor and moved over the
// target with MoveFileExW, which replaces an existing file. Windows has no
// POSIX modes: the mode is not used.
#ifdef _WIN32

#include "AtomicFile.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "Portable.h"
#include "util/WinText.h"

namespace velmora::pack {

// Names are tried as "dir/.name." plus eight hex digits from four system-random bytes, for example
// ".app.3fa09c12". _O_EXCL makes an existing name fail with EEXIST, which only moves on to the
// next attempt. Any other error throws at once.
TAtomicFile::TAtomicFile(std::string path) : FPath(std::move(path)) {
  const std::size_t slash = FPath.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? FPath : FPath.substr(slash + 1);
  if (name.empty()) {
    throw std::runtime_error(FPath + ": not a file name");
  }
  std::error_code ec;
  if (std::filesystem::is_directory(PathFromUtf8(FPath), ec)) {
    throw std::runtime_error(FPath + ": is a folder");
  }
  const std::string folder = slash == std::string::npos ? std::string() : FPath.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
    std::array<std::byte, 4> random{};
    FillSystemRandom(random);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x", static_cast<unsigned>(random[0]),
                  static_cast<unsigned>(random[1]), static_cast<unsigned>(random[2]), static_cast<unsigned>(random[3]));
    std::string temp = folder + "." + name + suffix;
    FFd = _wopen(Utf8ToWide(temp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (FFd >= 0) {
      FTempPath = std::move(temp);
    } else if (errno != EEXIST) {
      Fail("cannot write", errno);
    }
  }
  // All 100 attempts met an existing name, so the failure is reported as EEXIST.
  if (FFd < 0) {
    Fail("cannot write", EEXIST);
  }
}

// Both are still set whenever Commit did not complete, so the partial file is removed; paths are
// converted to UTF-16 for the wide calls.
TAtomicFile::~TAtomicFile() {
  if (FFd >= 0) {
    _close(FFd);
  }
  if (!FTempPath.empty()) {
    _wunlink(Utf8ToWide(FTempPath).c_str());
  }
}

void TAtomicFile::Fail(const std::string &what, int err) const {
  throw std::runtime_error(FPath + ": " + what + ": " + std::strerror(err));
}

// _write takes an unsigned count, so bytes go in chunks of at most 1 GiB (1 << 30); a short write
// advances by the returned count and loops.
void TAtomicFile::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = _write(FFd, bytes.data(), chunk);
    if (n < 0) {
      Fail("cannot write", errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// The current position, where Write appends, is saved, the bytes are written at offset, and the
// position is put back so later Write calls keep appending after what was written before.
void TAtomicFile::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  const __int64 end = _lseeki64(FFd, 0, SEEK_CUR);
  if (end < 0 || _lseeki64(FFd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    Fail("cannot write", errno);
  }
  Write(bytes);
  if (_lseeki64(FFd, end, SEEK_SET) < 0) {
    Fail("cannot write", errno);
  }
}

// _commit flushes the file to disk when sync is set. MOVEFILE_REPLACE_EXISTING lets the move
// overwrite the target, and MOVEFILE_WRITE_THROUGH waits for the move to reach disk. MoveFileExW
// reports through GetLastError, not errno, hence its own message.
void TAtomicFile::Commit(unsigned /*mode*/, bool sync) {
  if (sync && _commit(FFd) != 0) {
    Fail("cannot write", errno);
  }
  const int fd = FFd;
  FFd = -1;
  if (_close(fd) != 0) {
    Fail("cannot write", errno);
  }
  if (!MoveFileExW(Utf8ToWide(FTempPath).c_str(), Utf8ToWide(FPath).c_str(),
                   MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0))) {
    throw std::runtime_error(FPath +
                             ": cannot write: " + std::system_category().message(static_cast<int>(GetLastError())));
  }
  FTempPath.clear();
}

} // namespace velmora::pack

#endif
