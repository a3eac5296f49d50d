#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::archive {

// The CRC-32 of ZIP and zlib: reflected polynomial 0xEDB88320, running value
// starting at 0xFFFFFFFF, result xor 0xFFFFFFFF.
inline constexpr std::uint32_t AbCrc32Init = 0xFFFFFFFFu;

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}
} // namespace detail

// The 256-entry table; entry n is the CRC of the single byte n without the
// pre- and post-conditioning. The decryption keys step through it.
inline constexpr std::array<std::uint32_t, 256> AbCrc32Table = detail::MakeCrc32Table();

// Folds bytes into a running value (not conditioned: start from AbCrc32Init
// and xor the end result with 0xFFFFFFFF). Uses carry-less multiplication
// where the processor has it, zlib's CRC code otherwise.
std::uint32_t AbUpdateCrc32(std::uint32_t running, std::span<const std::byte> bytes) noexcept;

// The same without the processor's carry-less multiplication (for tests).
std::uint32_t AbUpdateCrc32Portable(std::uint32_t running, std::span<const std::byte> bytes) noexcept;

// The finished CRC-32 of a byte string.
std::uint32_t AbCrc32Of(std::span<const std::byte> bytes) noexcept;

// One step of the byte-wise update: the form the key schedule uses.
[[nodiscard]] inline std::uint32_t AbCrc32Step(std::uint32_t running, std::uint8_t byte) noexcept {
  return AbCrc32Table[(running ^ byte) & 0xFFu] ^ (running >> 8);
}

} // namespace velmora::archive
