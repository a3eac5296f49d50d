#pragma once

// SHA-256 (FIPS 180-4). The package password check of a runtime stores a
// salted SHA-256 of its password; velmora-pack hashes a candidate password the
// same way to tell whether an app it writes could read its own package. Only
// that small use, so a plain implementation rather than a crypto library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

class TSha256 {
public:
  using TDigest = std::array<std::uint8_t, 32>;

  TSha256() noexcept;
  void Update(std::span<const std::byte> data) noexcept;
  void Update(std::string_view text) noexcept;
  // The digest of everything given; the object is spent afterwards.
  [[nodiscard]] TDigest Finish() noexcept;

  // The digest of text as 64 lower-case hexadecimal digits.
  [[nodiscard]] static std::string HexDigest(std::string_view text);

private:
  void Block(const std::uint8_t *block) noexcept;

  std::array<std::uint32_t, 8> FState;
  std::array<std::uint8_t, 64> FBuffer{};
  std::size_t FBuffered = 0;
  std::uint64_t FLength = 0; // bytes given so far
};

} // namespace velmora
