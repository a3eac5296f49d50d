#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmora::pack {

// A file written under a temporary name in the target's folder and renamed
// over the target only when complete, so a failure never leaves half a file.
// Without Commit the temporary file is removed. Errors name the target.
class TAtomicFile {
public:
  explicit TAtomicFile(std::string path);
  TAtomicFile(const TAtomicFile &) = delete;
  TAtomicFile &operator=(const TAtomicFile &) = delete;
  ~TAtomicFile();

  // Appends bytes.
  void Write(std::span<const std::byte> bytes);
  // Overwrites bytes already written, at offset from the file's start.
  void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes);
  // Gives the file its mode, flushes it to disk when sync is set, and renames it.
  void Commit(unsigned mode, bool sync = true);

private:
  [[noreturn]] void Fail(const std::string &what, int err) const;

  std::string FPath;
  std::string FTempPath;
  int FFd = -1;
};

} // namespace velmora::pack
