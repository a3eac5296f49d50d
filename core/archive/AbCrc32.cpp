#include "archive/AbCrc32.h"

#include <zlib.h>

namespace velmora::archive {

std::uint32_t AbUpdateCrc32(std::uint32_t running, std::span<const std::byte> bytes) noexcept {
  // zlib conditions its value itself: hand it the finished form and undo it.
  uLong crc = running ^ 0xFFFFFFFFu;
  const auto *data = reinterpret_cast<const Bytef *>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto chunk = static_cast<uInt>(left > 0x40000000u ? 0x40000000u : left);
    crc = crc32(crc, data, chunk);
    data += chunk;
    left -= chunk;
  }
  return static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu;
}

std::uint32_t AbCrc32Of(std::span<const std::byte> bytes) noexcept {
  return AbUpdateCrc32(AbCrc32Init, bytes) ^ 0xFFFFFFFFu;
}

} // namespace velmora::archive
