#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MappedFile.h"
#include "util/Stream.h"

namespace velmora::pack {

// A read-only stream over length bytes from offset of an open file, read with
// pread through a small buffer. Unlike a mapping, the bytes read never stay
// in the process, so checking or unpacking a large package keeps its memory
// small. Read errors raise EInOutError naming the file.
class TFileRangeStream final : public TStream {
public:
  TFileRangeStream(sys::TFileHandle file, std::uint64_t offset, std::uint64_t length, std::string path);
  std::size_t Read(std::span<std::byte> buffer) override;
  std::size_t Write(std::span<const std::byte> buffer) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  [[nodiscard]] std::int64_t Size() override { return FLength; }

private:
  // Reads up to buffer.size() bytes at position from the file; fewer only at
  // the file's end.
  std::size_t ReadAt(std::int64_t position, std::span<std::byte> buffer);

  // Small reads (headers, names) are served from here; large ones bypass it.
  static constexpr std::size_t BufferSize = 64 * 1024;

  sys::TFileHandle FFile;
  std::int64_t FOffset;
  std::int64_t FLength;
  std::string FPath;
  std::int64_t FPosition = 0;
  std::vector<std::byte> FBuffer;
  std::int64_t FBufferStart = 0; // position of FBuffer[0]
  std::size_t FBufferLength = 0;
};

// The site package of an app (the section .rsrc.RCDATA.VELDATA of an ELF
// executable, the RCDATA resource VELDATA of a Windows one) or a ZIP file as it is, as a read-only stream over the
// file. Errors name the file.
[[nodiscard]] std::unique_ptr<TStream> OpenPackageStream(const std::string &path);

} // namespace velmora::pack
