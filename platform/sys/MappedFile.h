#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "FreedMemory.h"
#include "util/Stream.h"

namespace velmora::sys {

// An open file descriptor, closed with the object.
class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) noexcept : FFd(fd) {}
  TFileHandle(TFileHandle &&other) noexcept : FFd(other.Release()) {}
  TFileHandle &operator=(TFileHandle &&other) noexcept;
  TFileHandle(const TFileHandle &) = delete;
  TFileHandle &operator=(const TFileHandle &) = delete;
  ~TFileHandle();

  // Opens a file for reading. Raises EInOutError naming the file and the cause.
  [[nodiscard]] static TFileHandle OpenRead(const std::string &path);

  [[nodiscard]] int Get() const noexcept { return FFd; }
  int Release() noexcept;

private:
  int FFd = -1;
};

// Bytes of a file mapped read-only and private: the pages come from the page
// cache when first touched and are never copied, so the mapping costs address
// space but no memory of the process's own. Raises EInOutError naming the file
// and the cause.
class TMappedFile {
public:
  // The whole of a regular file.
  explicit TMappedFile(const std::string &path);
  // length bytes from offset of an open file; only the pages that hold them
  // are mapped. path names the file in errors.
  TMappedFile(const TFileHandle &file, std::uint64_t offset, std::uint64_t length, const std::string &path);
  TMappedFile(const TMappedFile &) = delete;
  TMappedFile &operator=(const TMappedFile &) = delete;
  ~TMappedFile();

  [[nodiscard]] std::span<const std::byte> Bytes() const noexcept { return {FData, FSize}; }

private:
  void Map(const TFileHandle &file, std::uint64_t offset, std::uint64_t length, const std::string &path);

  void *FBase = nullptr;
  std::size_t FMapLength = 0;
  const std::byte *FData = nullptr;
  std::size_t FSize = 0;
};

// A read-only stream over a mapping it owns.
class TMappedFileStream final : public TStream {
public:
  explicit TMappedFileStream(std::unique_ptr<TMappedFile> file)
      : FFile(std::move(file)), FView(FFile ? FFile->Bytes() : std::span<const std::byte>{}) {}
  // The pages a read has passed are given back (ReleaseReadPages): the bytes
  // are copied out, and a package read once need not stay resident.
  std::size_t Read(std::span<std::byte> buffer) override {
    const auto from = static_cast<std::size_t>(FView.Position());
    const std::size_t n = FView.Read(buffer);
    if (n > 0) {
      ReleaseReadPages(FView.Memory().subspan(from, n));
    }
    return n;
  }
  std::size_t Write(std::span<const std::byte> buffer) override { return FView.Write(buffer); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FView.Seek(offset, origin); }
  [[nodiscard]] std::int64_t Size() override { return FView.Size(); }
  [[nodiscard]] std::span<const std::byte> Memory() const noexcept { return FView.Memory(); }

private:
  std::unique_ptr<TMappedFile> FFile; // nullptr for no bytes
  TReadOnlyMemoryStream FView;
};

// The size of a regular file. Raises EInOutError, also for a directory.
[[nodiscard]] std::uint64_t RegularFileSize(const TFileHandle &file, const std::string &path);

} // namespace velmora::sys
