/*
 * Finds the site package inside an app file and returns a read-only stream over just those bytes.
 * OpenPackageStream maps the whole file only long enough to read ELF or PE headers and find the
 * package's offset and length. Any other file is taken whole, as a ZIP. TFileRangeStream then
 * answers reads with positional reads at FOffset plus the stream position, keeping small reads in
 * a 64 KiB window. Seek only moves FPosition, clamped to the range.
 */
#include "PackageSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Portable.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/PeResources.h"
#include "util/SysExceptions.h"

namespace velmora::pack {

TFileRangeStream::TFileRangeStream(sys::TFileHandle file, std::uint64_t offset, std::uint64_t length, std::string path)
    : FFile(std::move(file)), FOffset(static_cast<std::int64_t>(offset)), FLength(static_cast<std::int64_t>(length)),
      FPath(std::move(path)) {
  // Positions are signed 64-bit, so offset and offset + length must both fit. The test is written
  // as length > Max - offset so the sum itself cannot overflow.
  constexpr auto Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (offset > Max || length > Max - offset) {
    throw EInOutError(FPath + ": the range lies beyond the largest file position", EINVAL);
  }
}

std::size_t TFileRangeStream::ReadAt(std::int64_t position, std::span<std::byte> buffer) {
  // Fewer bytes than asked for only when the file is shorter than it was.
  const std::int64_t n = pack::ReadAt(FFile.Get(), buffer, static_cast<std::uint64_t>(FOffset + position));
  if (n < 0) {
    // errno is saved at once, before building the message can change it.
    const int err = errno;
    throw EInOutError(FPath + ": " + std::strerror(err), err);
  }
  return static_cast<std::size_t>(n);
}

std::size_t TFileRangeStream::Read(std::span<std::byte> buffer) {
  // At or past the end, or for an empty buffer, nothing is read from the file.
  if (FPosition >= FLength || buffer.empty()) {
    return 0;
  }
  // want never exceeds what is left of the range: at FPosition 90 of FLength 100, at most 10
  // bytes.
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(FLength - FPosition, buffer.size()));
  buffer = buffer.first(want);
  std::size_t n = 0;
  // A hit copies only up to the window's end, so a read that crosses it returns fewer bytes than
  // asked, even inside the range.
  if (FPosition >= FBufferStart && FPosition < FBufferStart + static_cast<std::int64_t>(FBufferLength)) {
    const auto at = static_cast<std::size_t>(FPosition - FBufferStart);
    n = std::min(want, FBufferLength - at);
    std::memcpy(buffer.data(), FBuffer.data() + at, n);
  } else if (want >= BufferSize) {
    n = ReadAt(FPosition, buffer);
  } else {
    // The window is refilled from FPosition and never passes the range end: FLength 100000 at
    // FPosition 90000 loads 10000 bytes.
    FBuffer.resize(BufferSize);
    FBufferStart = FPosition;
    FBufferLength = ReadAt(FPosition, std::span(FBuffer).first(static_cast<std::size_t>(std::min<std::int64_t>(
                                          FLength - FPosition, static_cast<std::int64_t>(BufferSize)))));
    n = std::min(want, FBufferLength);
    std::memcpy(buffer.data(), FBuffer.data(), n);
  }
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

// Always 0: the stream never writes.
std::size_t TFileRangeStream::Write(std::span<const std::byte> /*buffer*/) {
  return 0;
}

// The comparisons run against FLength - base and -base instead of adding first, so extreme offsets
// cannot overflow. For example, -10 from soEnd with FLength 100 gives 90, and +50 from soCurrent
// at 80 is clamped to 100.
std::int64_t TFileRangeStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) {
    base = FPosition;
  } else if (origin == TSeekOrigin::soEnd) {
    base = FLength;
  }
  // Clamped to [0, length] without overflowing, as a view of a mapping is.
  if (offset >= 0) {
    FPosition = offset > FLength - base ? FLength : base + offset;
  } else {
    FPosition = offset < -base ? 0 : base + offset;
  }
  return FPosition;
}

std::unique_ptr<TStream> OpenPackageStream(const std::string &path) {
  sys::TFileHandle file = sys::TFileHandle::OpenRead(path);
  const std::uint64_t size = sys::RegularFileSize(file, path);
  std::uint64_t offset = 0;
  std::uint64_t length = size;
  {
    // The ELF headers are found through a mapping of the whole file, which
    // touches only the pages they lie in; it is released before any entry is read.
    const sys::TMappedFile whole(file, 0, size, path);
    // A file that is neither ELF nor PE keeps offset 0 and its full size, and is read as a plain
    // ZIP.
    if (IsElfImage(whole.Bytes())) {
      try {
        const auto range = FindElfSection(whole.Bytes(), ResourceSectionName(PackageResourceType, PackageResourceName));
        if (!range) {
          throw std::runtime_error(path + ": an executable without a site package (no section " +
                                   ResourceSectionName(PackageResourceType, PackageResourceName) + ")");
        }
        offset = range->Offset;
        length = range->Size;
      } catch (const EElfError &e) {
        throw std::runtime_error(path + ": " + e.what());
      }
    } else if (IsPeImage(whole.Bytes())) {
      try {
        const auto range = FindPeResource(whole.Bytes(), PeResourceTypeRcData, PackageResourceName);
        if (!range) {
          throw std::runtime_error(path + ": a Windows executable without a site package (no RCDATA resource " +
                                   std::string(PackageResourceName) + ")");
        }
        offset = range->Offset;
        length = range->Size;
      } catch (const EPeError &e) {
        throw std::runtime_error(path + ": " + e.what());
      }
    }
  }
  // The stream takes the file handle. The mapping was already released when the block above ended.
  return std::make_unique<TFileRangeStream>(std::move(file), offset, length, path);
}

} // namespace velmora::pack
