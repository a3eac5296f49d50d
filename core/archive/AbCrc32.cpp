#include "archive/AbCrc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_CRC_CLMUL 1
#endif

namespace velmora::archive {

namespace {

// zlib computes the same function several bytes at a time. It conditions its
// value itself: hand it the finished form and undo that afterwards.
std::uint32_t UpdateWithZlib(std::uint32_t running, const std::byte *data, std::size_t size) noexcept {
  uLong crc = running ^ 0xFFFFFFFFu;
  while (size > 0) {
    const auto chunk = static_cast<uInt>(size > 0x40000000u ? 0x40000000u : size);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data), chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu;
}

#ifdef VELMORA_CRC_CLMUL

// Carry-less multiplication folding (the method of Gopal, Ozturk et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ").
//
// A CRC is the remainder of the message polynomial, so any part of the
// message can be replaced by a shorter polynomial with the same remainder at
// the same distance from the end. Folding keeps four 128-bit accumulators; each
// step multiplies their two 64-bit halves by x^(512+64) mod P and x^512 mod P
// (bit-reflected, shifted to the register's alignment) and adds the next 64
// bytes. At the end the accumulators are folded into one 128-bit value that
// stands for everything read so far, and its 16 bytes finish through the
// table, together with the last bytes that do not fill a block.
//
// The initial register enters as the first 32 bits of the message (xor), which
// is what a table-driven CRC does with its starting value.

inline constexpr std::uint64_t Fold512Low = 0x154442BD4u;
inline constexpr std::uint64_t Fold512High = 0x1C6E41596u;
inline constexpr std::uint64_t Fold128Low = 0x1751997D0u;
inline constexpr std::uint64_t Fold128High = 0x0CCAA009Eu;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i acc, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(acc, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(acc, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// size >= 64
__attribute__((target("pclmul,sse2"))) std::uint32_t UpdateWithClmul(std::uint32_t running, const std::byte *data,
                                                                     std::size_t size) noexcept {
  const auto load = [](const std::byte *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
  __m128i a0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(running)));
  __m128i a1 = load(data + 16);
  __m128i a2 = load(data + 32);
  __m128i a3 = load(data + 48);
  data += 64;
  size -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(Fold512High), static_cast<long long>(Fold512Low));
  while (size >= 64) {
    a0 = Fold(a0, k512, load(data));
    a1 = Fold(a1, k512, load(data + 16));
    a2 = Fold(a2, k512, load(data + 32));
    a3 = Fold(a3, k512, load(data + 48));
    data += 64;
    size -= 64;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128High), static_cast<long long>(Fold128Low));
  __m128i acc = Fold(a0, k128, a1);
  acc = Fold(acc, k128, a2);
  acc = Fold(acc, k128, a3);
  while (size >= 16) {
    acc = Fold(acc, k128, load(data));
    data += 16;
    size -= 16;
  }
  alignas(16) std::byte rest[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(rest), acc);
  std::uint32_t crc = 0;
  for (const std::byte b : rest) {
    crc = AbCrc32Step(crc, std::to_integer<std::uint8_t>(b));
  }
  for (std::size_t i = 0; i < size; ++i) {
    crc = AbCrc32Step(crc, std::to_integer<std::uint8_t>(data[i]));
  }
  return crc;
}

bool HasClmul() noexcept {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif

} // namespace

std::uint32_t AbUpdateCrc32(std::uint32_t running, std::span<const std::byte> bytes) noexcept {
#ifdef VELMORA_CRC_CLMUL
  // Below a few blocks the set-up costs more than the table.
  if (bytes.size() >= 256 && HasClmul()) {
    return UpdateWithClmul(running, bytes.data(), bytes.size());
  }
#endif
  return UpdateWithZlib(running, bytes.data(), bytes.size());
}

std::uint32_t AbUpdateCrc32Portable(std::uint32_t running, std::span<const std::byte> bytes) noexcept {
  return UpdateWithZlib(running, bytes.data(), bytes.size());
}

std::uint32_t AbCrc32Of(std::span<const std::byte> bytes) noexcept {
  return AbUpdateCrc32(AbCrc32Init, bytes) ^ 0xFFFFFFFFu;
}

} // namespace velmora::archive
