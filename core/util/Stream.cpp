/*
 * Builds TStream's shared helpers on its three virtual calls and implements the two memory
 * streams. Size saves the position, seeks to the end and seeks back. ReadBuffer and WriteBuffer
 * loop over Read and Write until the whole span has moved. SeekTarget computes seek targets for
 * both memory streams: the read-only one stops at its end, while the growable one may sit past its
 * end until a write fills the gap with zeros.
 */
#include "util/Stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "util/SysExceptions.h"

namespace velmora {

void TStream::SetSize(std::int64_t /*newSize*/) {
  throw EStreamError("Stream does not support SetSize");
}

// The result is whatever Seek returns for soEnd, so a stream without a real end (TNullStream
// returns its byte count) overrides Size.
std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t n = Read(buffer.subspan(done));
    // A zero count means no progress; without the throw the loop would spin forever on an
    // exhausted source or a full sink.
    if (n == 0) {
      throw EReadError();
    }
    done += n;
  }
}

void TStream::WriteBuffer(std::span<const std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t n = Write(buffer.subspan(done));
    if (n == 0) {
      throw EWriteError();
    }
    done += n;
  }
}

std::int64_t TStream::CopyFrom(TStream &source, std::int64_t count) {
  // A count of 0 rewinds source to 0 and copies its whole size, not only what follows its current
  // position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::array<std::byte, 64 * 1024> buffer{};
  std::int64_t left = count;
  while (left > 0) {
    // Chunks of at most 64 KiB: a count of 100000 copies 65536, then 34464.
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
    source.ReadBuffer(std::span(buffer).first(chunk));
    WriteBuffer(std::span(buffer).first(chunk));
    left -= static_cast<std::int64_t>(chunk);
  }
  return count;
}

namespace {
// Clamps a seek target to [0, size] for read-only views, or to [0, max] for
// growable streams where a position past the end is allowed.
std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::size_t position, std::size_t size) {
  std::int64_t base = 0;
  switch (origin) {
  case TSeekOrigin::soBeginning:
    base = 0;
    break;
  case TSeekOrigin::soCurrent:
    base = static_cast<std::int64_t>(position);
    break;
  case TSeekOrigin::soEnd:
    base = static_cast<std::int64_t>(size);
    break;
  }
  // Clamps to the largest int64 instead of overflowing; a negative sum becomes 0 below.
  if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return std::max<std::int64_t>(0, base + offset);
}
} // namespace

std::size_t TReadOnlyMemoryStream::Read(std::span<std::byte> buffer) {
  if (FPosition >= FMemory.size()) {
    return 0;
  }
  const std::size_t n = std::min(buffer.size(), FMemory.size() - FPosition);
  std::memcpy(buffer.data(), FMemory.data() + FPosition, n);
  FPosition += n;
  return n;
}

std::size_t TReadOnlyMemoryStream::Write(std::span<const std::byte> /*buffer*/) {
  return 0;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t target = SeekTarget(offset, origin, FPosition, FMemory.size());
  // Seeking past the end of the view stops at its size, so Read then returns 0.
  FPosition = static_cast<std::size_t>(std::min<std::int64_t>(target, static_cast<std::int64_t>(FMemory.size())));
  return static_cast<std::int64_t>(FPosition);
}

std::size_t TMemoryStream::Read(std::span<std::byte> buffer) {
  if (FPosition >= FSize) {
    return 0;
  }
  const std::size_t n = std::min(buffer.size(), FSize - FPosition);
  std::memcpy(buffer.data(), FData.get() + FPosition, n);
  FPosition += n;
  return n;
}

void TMemoryStream::SetCapacity(std::size_t capacity) {
  // Capacity never shrinks; only the FSize used bytes are copied and the rest stays uninitialised.
  if (capacity <= FCapacity) {
    return;
  }
  auto data = std::make_unique_for_overwrite<std::byte[]>(capacity);
  if (FSize > 0) {
    std::memcpy(data.get(), FData.get(), FSize);
  }
  FData = std::move(data);
  FCapacity = capacity;
}

std::size_t TMemoryStream::Write(std::span<const std::byte> buffer) {
  if (buffer.empty()) {
    return 0;
  }
  const std::size_t end = FPosition + buffer.size();
  if (end > FCapacity) {
    // Grows to the largest of the needed end, double the capacity and 256: capacity 256 with end
    // 300 becomes 512.
    SetCapacity(std::max({end, FCapacity * 2, std::size_t{256}}));
  }
  // Seek may have left the position past the size.
  if (FPosition > FSize) {
    // Like the platform's memory stream, a write past the end fills the gap with zeros.
    std::memset(FData.get() + FSize, 0, FPosition - FSize);
  }
  std::memcpy(FData.get() + FPosition, buffer.data(), buffer.size());
  FPosition = end;
  FSize = std::max(FSize, end);
  return buffer.size();
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t target = SeekTarget(offset, origin, FPosition, FSize);
  // No upper clamp here: the position may lie beyond FSize.
  FPosition = static_cast<std::size_t>(target);
  return static_cast<std::int64_t>(FPosition);
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(0, newSize));
  SetCapacity(size);
  // Bytes added by growing are zeroed; shrinking keeps the capacity and pulls the position back to
  // the new size.
  if (size > FSize) {
    std::memset(FData.get() + FSize, 0, size - FSize);
  }
  FSize = size;
  FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::ExpectWrite(std::int64_t count) {
  if (count <= 0) {
    return;
  }
  // Only a hint: sizes from a damaged archive can be absurd, so the room is
  // bounded and a failure to get it is ignored.
  constexpr std::int64_t MaxHint = std::int64_t{1} << 30;
  try {
    // A hint of 5 GiB reserves only position plus 1 GiB; a failed allocation leaves the stream as
    // it was.
    SetCapacity(FPosition + static_cast<std::size_t>(std::min(count, MaxHint)));
  } catch (const std::bad_alloc &) {
  }
}

// With capacity 0, the next write allocates afresh.
void TMemoryStream::Clear() noexcept {
  FData.reset();
  FSize = 0;
  FCapacity = 0;
  FPosition = 0;
}

} // namespace velmora
