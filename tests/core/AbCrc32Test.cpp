#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/AbCrc32.h"

using namespace velmora::archive;

// The folding path and the table path give the same CRC for every length and
// alignment, and both match the published check value.
TEST(AbCrc32, FoldingAgreesWithTheTableAtEveryLengthAndAlignment) {
  const std::string check = "123456789";
  EXPECT_EQ(AbCrc32Of(std::as_bytes(std::span(check))), 0xCBF43926u);

  std::mt19937 rng(42);
  std::vector<std::byte> data(70000);
  for (auto &b : data) {
    b = static_cast<std::byte>(rng());
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; ++n) {
    lengths.push_back(n);
  }
  for (const std::size_t n : {1023u, 1024u, 4095u, 65536u, 69983u}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    for (std::size_t offset = 0; offset < 16; offset += (n > 600 ? 5 : 1)) {
      const auto span = std::span(data).subspan(offset, n);
      for (const std::uint32_t start : {AbCrc32Init, 0u, 0x12345678u}) {
        ASSERT_EQ(AbUpdateCrc32(start, span), AbUpdateCrc32Portable(start, span)) << n << " at " << offset;
      }
    }
  }
}
