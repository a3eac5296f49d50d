// Tests of the Deflate / Deflate64 decoder.
//
// Method 8 is checked against zlib's raw inflate, which the archive reader may
// use in its place: for streams zlib makes with every level and strategy, and
// for the same streams damaged or cut short, both must accept the same input
// and produce the same bytes. Deflate64 is checked with hand-made streams and
// with archives made by 7-Zip. Every decode reads its input through sources
// of several read sizes.

#include "archive/AbDfInflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "archive/AbCrc32.h"
#include "archive/AbExceptions.h"
#include "archive/AbZipExtract.h"
#include "core/InflateHexCases.h"
#include "support/TestPaths.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"

namespace velmora::archive {
namespace {

using TBytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

// The read sizes every decode is tried with: byte by byte, odd small sizes and
// large blocks. None may change the result.
constexpr std::array<std::size_t, 4> ReadSizes = {1, 7, 31, 65536};

// A source that hands out at most a fixed count of bytes per Read call.
class TChunkedSource final : public TStream {
public:
  TChunkedSource(const TBytes &bytes, std::size_t chunk) : FBytes(bytes), FChunk(chunk) {}
  std::size_t Read(std::span<std::byte> buffer) override {
    const std::size_t n = std::min({buffer.size(), FChunk, FBytes.size() - FPosition});
    std::copy_n(reinterpret_cast<const std::byte *>(FBytes.data()) + FPosition, n, buffer.data());
    FPosition += n;
    return n;
  }
  std::size_t Write(std::span<const std::byte> /*buffer*/) override { return 0; }
  [[nodiscard]] std::size_t Consumed() const noexcept { return FPosition; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soCurrent && offset == 0) {
      return static_cast<std::int64_t>(FPosition);
    }
    throw EStreamError("seek not supported");
  }

private:
  const TBytes &FBytes;
  std::size_t FChunk;
  std::size_t FPosition = 0;
};

struct TOutcome {
  bool Ok = false;
  std::string Error; // the message when not Ok
  TBytes Output;     // on failure: what was written before it
};

TOutcome OursInflate(const TBytes &input, bool deflate64, std::size_t readSize = 65536) {
  TChunkedSource source(input, readSize);
  TMemoryStream target;
  TOutcome outcome;
  try {
    Inflate(source, target, deflate64);
    outcome.Ok = true;
  } catch (const EAbInflateError &e) {
    outcome.Error = e.what();
  }
  const auto bytes = target.Memory();
  outcome.Output.assign(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                        reinterpret_cast<const std::uint8_t *>(bytes.data()) + bytes.size());
  return outcome;
}

// zlib's raw inflate, fed as the archive reader feeds it: the input followed
// by zero bytes up to a multiple of 4. Accepted means the final block ended.
TOutcome ZlibInflate(const TBytes &input) {
  TBytes padded = input;
  padded.resize((input.size() + 3) / 4 * 4, 0);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = padded.data();
  z.avail_in = static_cast<uInt>(padded.size());
  TOutcome outcome;
  std::array<std::uint8_t, 1 << 16> chunk{};
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    outcome.Output.insert(outcome.Output.end(), chunk.data(), z.next_out);
    if (rc == Z_STREAM_END) {
      outcome.Ok = true;
      break;
    }
    if (rc != Z_OK) {
      outcome.Error = z.msg != nullptr ? z.msg : "zlib error";
      break;
    }
  }
  inflateEnd(&z);
  return outcome;
}

struct TDeflateSettings {
  int Level = Z_DEFAULT_COMPRESSION;
  int Strategy = Z_DEFAULT_STRATEGY;
  int WindowBits = 15;
  int MemLevel = 8;
};

// Raw Deflate by zlib. flushEvery > 0 feeds the data in pieces of that size,
// each ended with the given flush, which puts empty stored blocks, empty fixed
// blocks and block ends at odd bit positions into the stream.
TBytes ZlibDeflate(const TBytes &data, const TDeflateSettings &settings, std::size_t flushEvery = 0,
                   int flush = Z_NO_FLUSH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, settings.Level, Z_DEFLATED, -settings.WindowBits, settings.MemLevel, settings.Strategy),
            Z_OK);
  TBytes out(deflateBound(&z, static_cast<uLong>(data.size())) +
             64 * (data.size() / std::max<std::size_t>(flushEvery, 1) + 1));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t done = 0;
  const std::size_t piece = flushEvery > 0 ? flushEvery : std::max<std::size_t>(data.size(), 1);
  do {
    const std::size_t n = std::min(piece, data.size() - done);
    z.next_in = const_cast<Bytef *>(data.data() + done);
    z.avail_in = static_cast<uInt>(n);
    done += n;
    const int mode = done == data.size() ? Z_FINISH : flush;
    const int rc = deflate(&z, mode);
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR);
  } while (done < data.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ---------------------------------------------------------------------------
// Test data: text, random bytes, runs and a mix, from a seeded generator.
// ---------------------------------------------------------------------------

enum class TDataKind { Text, Random, Runs, Mixed };
constexpr std::array<TDataKind, 4> DataKinds = {TDataKind::Text, TDataKind::Random, TDataKind::Runs, TDataKind::Mixed};

void AppendText(TBytes &out, std::size_t size, std::mt19937_64 &rng) {
  static constexpr std::array<const char *, 16> words = {"the ",  "deflate ", "window ",  "of ",    "and ",    "block ",
                                                         "code ", "length ",  "\n",       "bits ",  "symbol ", "a ",
                                                         "<p>",   "</p>\n",   "huffman ", "stream "};
  while (out.size() < size) {
    const char *w = words[rng() % words.size()];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
}

TBytes MakeData(TDataKind kind, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  TBytes out;
  out.reserve(size);
  switch (kind) {
  case TDataKind::Text:
    AppendText(out, size, rng);
    break;
  case TDataKind::Random:
    while (out.size() < size) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    }
    break;
  case TDataKind::Runs:
    while (out.size() < size) {
      const std::size_t run = std::array<std::size_t, 5>{1, 3, 17, 300, 5000}[rng() % 5];
      out.insert(out.end(), std::min(run, size - out.size()), static_cast<std::uint8_t>(rng() % 4));
    }
    break;
  case TDataKind::Mixed:
    while (out.size() < size) {
      const auto part = static_cast<TDataKind>(rng() % 3);
      const std::size_t n = std::min<std::size_t>(1 + rng() % 40000, size - out.size());
      const TBytes piece = MakeData(part, n, rng());
      out.insert(out.end(), piece.begin(), piece.end());
      // Repeat something from far back now and then.
      if (out.size() > 40000 && rng() % 2 == 0) {
        const std::size_t from = rng() % (out.size() - 30000);
        const std::size_t len = std::min<std::size_t>(rng() % 3000, size - out.size());
        for (std::size_t i = 0; i < len; ++i) {
          out.push_back(out[from + i]);
        }
      }
    }
    break;
  }
  return out;
}

void ExpectSameAsZlib(const TBytes &stream, const std::string &what) {
  const TOutcome ours = OursInflate(stream, false);
  const TOutcome zlib = ZlibInflate(stream);
  ASSERT_EQ(ours.Ok, zlib.Ok) << what << ": ours \"" << ours.Error << "\", zlib \"" << zlib.Error << "\"";
  // Also on failure: both write out everything decoded before it.
  ASSERT_TRUE(ours.Output == zlib.Output)
      << what << ": " << ours.Output.size() << " vs " << zlib.Output.size() << " bytes (" << ours.Error << ")";
}

// ---------------------------------------------------------------------------
// Streams made by zlib decode to their data.
// ---------------------------------------------------------------------------

struct TStrategyCase {
  const char *Name;
  int Strategy;
};
constexpr std::array<TStrategyCase, 5> Strategies = {{{"Default", Z_DEFAULT_STRATEGY},
                                                      {"Filtered", Z_FILTERED},
                                                      {"HuffmanOnly", Z_HUFFMAN_ONLY},
                                                      {"Rle", Z_RLE},
                                                      {"Fixed", Z_FIXED}}};

class InflateZlibStreams : public ::testing::TestWithParam<TStrategyCase> {};

TEST_P(InflateZlibStreams, EveryLevelAndDataKindDecodesAsZlibDoes) {
  std::mt19937_64 rng(0x1951u + static_cast<unsigned>(GetParam().Strategy));
  for (int level = 0; level <= 9; ++level) {
    for (const TDataKind kind : DataKinds) {
      // Sizes from empty to past two window slides.
      for (const std::size_t size :
           {std::size_t{0}, std::size_t{1}, 1 + rng() % 1000, 1000 + rng() % 70000, 100000 + rng() % 100000}) {
        const TBytes data = MakeData(kind, size, rng());
        TDeflateSettings settings;
        settings.Level = level;
        settings.Strategy = GetParam().Strategy;
        const TBytes stream = ZlibDeflate(data, settings);
        const TOutcome ours = OursInflate(stream, false);
        ASSERT_TRUE(ours.Ok) << "level " << level << " size " << size << ": " << ours.Error;
        ASSERT_TRUE(ours.Output == data) << "level " << level << " kind " << static_cast<int>(kind) << " size " << size;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, InflateZlibStreams, ::testing::ValuesIn(Strategies),
                         [](const auto &testInfo) { return std::string(testInfo.param.Name); });

TEST(InflateZlib, WindowSizesAndMemoryLevels) {
  std::mt19937_64 rng(15);
  for (int windowBits = 9; windowBits <= 15; ++windowBits) {
    for (const int memLevel : {1, 5, 9}) {
      const TBytes data = MakeData(TDataKind::Mixed, 50000 + rng() % 150000, rng());
      const TDeflateSettings settings{static_cast<int>(rng() % 10), Z_DEFAULT_STRATEGY, windowBits, memLevel};
      const TOutcome ours = OursInflate(ZlibDeflate(data, settings), false);
      ASSERT_TRUE(ours.Ok) << windowBits << "/" << memLevel << ": " << ours.Error;
      ASSERT_TRUE(ours.Output == data) << windowBits << "/" << memLevel;
    }
  }
}

TEST(InflateZlib, FlushPointsLeaveBlocksAtOddBitPositions) {
  // Sync and full flushes end in empty stored blocks, partial flushes in empty
  // fixed blocks, Z_BLOCK ends blocks wherever the bits are.
  std::mt19937_64 rng(77);
  for (const int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
    for (const std::size_t every : {std::size_t{1}, std::size_t{13}, std::size_t{4099}}) {
      for (const int level : {0, 1, 6, 9}) {
        const TBytes data = MakeData(TDataKind::Mixed, every == 1 ? 3000 : 90000, rng());
        const TBytes stream = ZlibDeflate(data, {level, Z_DEFAULT_STRATEGY, 15, 8}, every, flush);
        for (const std::size_t readSize : ReadSizes) {
          const TOutcome ours = OursInflate(stream, false, readSize);
          ASSERT_TRUE(ours.Ok) << flush << "/" << every << "/" << level << ": " << ours.Error;
          ASSERT_TRUE(ours.Output == data) << flush << "/" << every << "/" << level << " read " << readSize;
        }
      }
    }
  }
}

TEST(InflateZlib, LargeStreams) {
  std::uint64_t seed = 3;
  for (const TDataKind kind : DataKinds) {
    for (const int level : {1, 6, 9}) {
      ++seed;
      const TBytes data = MakeData(kind, 2'500'000 + seed * 1000, seed);
      const TOutcome ours = OursInflate(ZlibDeflate(data, {level, Z_DEFAULT_STRATEGY, 15, 8}), false);
      ASSERT_TRUE(ours.Ok) << ours.Error;
      ASSERT_TRUE(ours.Output == data) << "kind " << static_cast<int>(kind) << " level " << level;
    }
  }
}

TEST(InflateZlib, ReadSizesDoNotChangeTheResult) {
  std::mt19937_64 rng(31);
  for (const int level : {0, 1, 9}) {
    for (const TDataKind kind : DataKinds) {
      const TBytes data = MakeData(kind, 20000 + rng() % 90000, rng());
      const TBytes stream = ZlibDeflate(data, {level, Z_DEFAULT_STRATEGY, 15, 8});
      for (const std::size_t readSize : ReadSizes) {
        const TOutcome ours = OursInflate(stream, false, readSize);
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ASSERT_TRUE(ours.Output == data) << "level " << level << " read size " << readSize;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged and truncated streams: accepted and rejected exactly as zlib does.
// ---------------------------------------------------------------------------

TBytes RandomSmallStream(std::mt19937_64 &rng) {
  const auto kind = DataKinds[rng() % DataKinds.size()];
  const TBytes data = MakeData(kind, rng() % 3000, rng());
  TDeflateSettings settings;
  settings.Level = static_cast<int>(rng() % 10);
  settings.Strategy = Strategies[rng() % Strategies.size()].Strategy;
  return ZlibDeflate(data, settings);
}

TEST(InflateDamaged, FlippedBitsAgreeWithZlib) {
  std::mt19937_64 rng(404);
  for (int round = 0; round < 3000; ++round) {
    TBytes stream = RandomSmallStream(rng);
    if (stream.empty()) {
      continue;
    }
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      // Damage near the start (block headers) more often than elsewhere.
      const std::size_t limit = rng() % 2 == 0 ? std::min<std::size_t>(stream.size(), 40) : stream.size();
      stream[rng() % limit] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    ExpectSameAsZlib(stream, "round " + std::to_string(round));
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(InflateDamaged, EveryTruncationAgreesWithZlib) {
  std::mt19937_64 rng(505);
  for (const int level : {0, 1, 6}) {
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      const TBytes data = MakeData(TDataKind::Text, 700, rng());
      const TBytes stream = ZlibDeflate(data, {level, strategy, 15, 8});
      for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        ExpectSameAsZlib(TBytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                         "level " + std::to_string(level) + " cut " + std::to_string(cut));
        if (::testing::Test::HasFatalFailure()) {
          return;
        }
      }
    }
  }
}

TEST(InflateDamaged, RandomBytesAgreeWithZlib) {
  std::mt19937_64 rng(606);
  for (int round = 0; round < 5000; ++round) {
    TBytes input(rng() % 64);
    for (auto &b : input) {
      b = static_cast<std::uint8_t>(rng());
    }
    // Steer a share of inputs to each block type.
    if (!input.empty() && round % 2 == 0) {
      input[0] = static_cast<std::uint8_t>((input[0] & ~6u) | ((round / 2 % 3) << 1));
    }
    ExpectSameAsZlib(input, "round " + std::to_string(round));
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(InflateDamaged, DamagedDeflate64InputStaysInBounds) {
  // No reference decoder here: the point is that nothing crashes or reads out
  // of bounds (the sanitizer build watches), whatever the damage.
  std::mt19937_64 rng(6464);
  const TBytes seedStream = {0x4b, 0x1c, 0x2d, 0x1f, 0x00, 0x00};
  for (int round = 0; round < 3000; ++round) {
    // Assigned rather than chosen by ?: so GCC 14 sees one owner of the buffer
    // (its -Wfree-nonheap-object misreads the conditional copy).
    TBytes stream = seedStream;
    if (round % 2 == 0) {
      stream = RandomSmallStream(rng);
    }
    if (stream.empty()) {
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    const TOutcome ours = OursInflate(stream, true, ReadSizes[rng() % ReadSizes.size()]);
    EXPECT_TRUE(ours.Ok || ours.Error.starts_with("Inflate error: "));
  }
}

// ---------------------------------------------------------------------------
// Hand-made streams for each rule of the format.
// ---------------------------------------------------------------------------

using inflatecases::HexCases;
using inflatecases::THexCase;

TBytes FromHex(std::string_view hex) {
  TBytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

class InflateHexCases : public ::testing::TestWithParam<THexCase> {};

TEST_P(InflateHexCases, DecodeAsExpected) {
  const THexCase &c = GetParam();
  const TBytes input = FromHex(c.Hex);
  const std::string_view piece = c.Output;
  TBytes expected;
  for (int i = 0; i < c.Times; ++i) {
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  for (const std::size_t readSize : ReadSizes) {
    const TOutcome ours = OursInflate(input, c.Deflate64, readSize);
    EXPECT_TRUE(ours.Output == expected) << "read size " << readSize << ": " << ours.Output.size() << " bytes";
    if (c.Error == nullptr) {
      EXPECT_TRUE(ours.Ok) << ours.Error;
    } else {
      EXPECT_FALSE(ours.Ok);
      EXPECT_NE(ours.Error.find(c.Error), std::string::npos) << ours.Error;
    }
  }
  if (!c.Deflate64) {
    const TOutcome zlib = ZlibInflate(input);
    EXPECT_EQ(zlib.Ok, c.Error == nullptr) << "zlib: " << zlib.Error;
    EXPECT_TRUE(zlib.Output == expected) << "zlib wrote " << zlib.Output.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, InflateHexCases, ::testing::ValuesIn(HexCases),
                         [](const auto &testInfo) { return std::string(testInfo.param.Name); });

// ---------------------------------------------------------------------------
// Deflate64 streams that need long history, written bit by bit.
// ---------------------------------------------------------------------------

// Writes Deflate bits and keeps, beside them, the output they stand for.
class TDeflateWriter {
public:
  void Put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      PutBit((value >> i) & 1u);
    }
  }
  // Huffman codes go out most significant bit first.
  void PutCode(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) {
      PutBit((code >> i) & 1u);
    }
  }
  void Stored(const TBytes &data, bool final) {
    Put(final ? 1 : 0, 1);
    Put(0, 2);
    FBitCount = (FBitCount + 7) / 8 * 8;
    Put(static_cast<std::uint32_t>(data.size()), 16);
    Put(static_cast<std::uint32_t>(data.size()) ^ 0xFFFFu, 16);
    for (const std::uint8_t b : data) {
      Put(b, 8);
    }
    FOutput.insert(FOutput.end(), data.begin(), data.end());
  }
  void BeginFixed(bool final) {
    Put(final ? 1 : 0, 1);
    Put(1, 2);
  }
  void FixedSymbol(unsigned symbol) {
    if (symbol < 144) {
      PutCode(0x30 + symbol, 8);
    } else if (symbol < 256) {
      PutCode(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
      PutCode(symbol - 256, 7);
    } else {
      PutCode(0xC0 + symbol - 280, 8);
    }
  }
  void Literal(std::uint8_t value) {
    FixedSymbol(value);
    FOutput.push_back(value);
  }
  // A match given by its symbols and extra values, with the length and
  // distance they mean.
  void Match(unsigned lengthSymbol, std::uint32_t lengthExtra, unsigned lengthExtraBits, unsigned distanceSymbol,
             std::uint32_t distanceExtra, unsigned distanceExtraBits, std::size_t length, std::size_t distance) {
    FixedSymbol(lengthSymbol);
    Put(lengthExtra, lengthExtraBits);
    PutCode(distanceSymbol, 5);
    Put(distanceExtra, distanceExtraBits);
    for (std::size_t i = 0; i < length && distance <= FOutput.size(); ++i) {
      FOutput.push_back(FOutput[FOutput.size() - distance]);
    }
  }
  void EndFixed() { FixedSymbol(256); }
  [[nodiscard]] const TBytes &Bytes() const { return FBytes; }
  [[nodiscard]] const TBytes &Output() const { return FOutput; }

private:
  void PutBit(std::uint32_t bit) {
    if (FBitCount % 8 == 0) {
      FBytes.push_back(0);
    }
    FBytes.back() = static_cast<std::uint8_t>(FBytes.back() | (bit << (FBitCount % 8)));
    ++FBitCount;
  }
  TBytes FBytes;
  std::size_t FBitCount = 0;
  TBytes FOutput;
};

TBytes RandomBytes(std::size_t size, std::uint64_t seed) {
  return MakeData(TDataKind::Random, size, seed);
}

TEST(InflateDeflate64, DistanceSymbols30And31ReachBack64KiB) {
  TDeflateWriter w;
  w.Stored(RandomBytes(65535, 1), false);
  w.Stored(RandomBytes(10000, 2), false);
  w.BeginFixed(true);
  // Symbol 30: 32769 + 14-bit extra; symbol 31: 49153 + extra.
  w.Match(257, 0, 0, 30, 0, 14, 3, 32769);
  w.Match(260, 0, 0, 30, 16383, 14, 6, 49152);
  w.Match(258, 0, 0, 31, 0, 14, 4, 49153);
  w.Match(285, 40000, 16, 31, 16383, 14, 40003, 65536);
  w.Literal('z');
  w.EndFixed();
  for (const std::size_t readSize : ReadSizes) {
    const TOutcome ours = OursInflate(w.Bytes(), true, readSize);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    ASSERT_TRUE(ours.Output == w.Output());
  }
  // Plain Deflate has no such symbols: it fails at the first, after writing
  // out the stored block.
  const TOutcome plain = OursInflate(w.Bytes(), false);
  EXPECT_FALSE(plain.Ok);
  EXPECT_NE(plain.Error.find("invalid distance symbol"), std::string::npos) << plain.Error;
  EXPECT_TRUE(plain.Output == TBytes(w.Output().begin(), w.Output().begin() + 75535));
}

TEST(InflateDeflate64, LongestMatchesAtTheEndOfTheWindow) {
  // Output just short of the point where the window slides, then matches of
  // the longest length (65538): the buffer must have room for all of it.
  for (const std::size_t before : {std::size_t{98303}, std::size_t{98304 - 3}, std::size_t{65536}}) {
    TDeflateWriter w;
    w.Stored(RandomBytes(65535, before), false);
    w.Stored(RandomBytes(before - 65535, before + 1), false);
    w.BeginFixed(true);
    w.Match(285, 65535, 16, 0, 0, 0, 65538, 1);
    w.Match(285, 65535, 16, 31, 16383, 14, 65538, 65536);
    w.Match(285, 65535, 16, 30, 12345, 14, 65538, 32769 + 12345);
    w.Literal('!');
    w.EndFixed();
    const TOutcome ours = OursInflate(w.Bytes(), true);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    ASSERT_TRUE(ours.Output == w.Output()) << "after " << before << " bytes";
  }
}

TEST(InflateDeflate64, DistanceBeforeTheFirstByteFails) {
  TDeflateWriter w;
  w.Stored(RandomBytes(40000, 9), false);
  w.BeginFixed(true);
  w.Match(257, 0, 0, 30, 7231, 14, 3, 40000); // back to the first byte: fine
  w.Match(257, 0, 0, 30, 7235, 14, 3, 40004); // one before it
  w.EndFixed();
  const TOutcome ours = OursInflate(w.Bytes(), true);
  EXPECT_FALSE(ours.Ok);
  EXPECT_NE(ours.Error.find("distance too far back"), std::string::npos) << ours.Error;
  EXPECT_EQ(ours.Output.size(), 40003u);
}

// ---------------------------------------------------------------------------
// Deflate64 archives made by 7-Zip (see tests/data/deflate64/README.md).
// ---------------------------------------------------------------------------

std::uint32_t Le(const TBytes &b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) {
    v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  }
  return v;
}

struct TFixtureEntry {
  std::string Name;
  std::uint32_t Method;
  std::uint32_t Crc;
  std::uint32_t Size;
  TBytes Raw;
};

// Walks the central directory and takes each entry's data from behind its
// local header (30 bytes, name and extra field).
std::vector<TFixtureEntry> ReadFixture(const std::string &name) {
  std::ifstream in(std::string(velmora::testing::TestDataDir()) + "/deflate64/" + name, std::ios::binary);
  const TBytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(zip.size(), 22u) << name;
  std::size_t eocd = zip.size() - 22;
  while (eocd > 0 && Le(zip, eocd, 4) != 0x06054b50u) {
    --eocd;
  }
  std::vector<TFixtureEntry> entries;
  std::size_t at = Le(zip, eocd + 16, 4);
  const std::uint32_t count = Le(zip, eocd + 10, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(Le(zip, at, 4), 0x02014b50u);
    TFixtureEntry e;
    e.Method = Le(zip, at + 10, 2);
    e.Crc = Le(zip, at + 16, 4);
    const std::uint32_t packed = Le(zip, at + 20, 4);
    e.Size = Le(zip, at + 24, 4);
    const std::uint32_t nameLen = Le(zip, at + 28, 2);
    const std::uint32_t local = Le(zip, at + 42, 4);
    e.Name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                  zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLen));
    at += 46 + nameLen + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    EXPECT_EQ(Le(zip, local, 4), 0x04034b50u);
    const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    e.Raw.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                 zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
    entries.push_back(std::move(e));
  }
  return entries;
}

class InflateDeflate64Fixtures : public ::testing::TestWithParam<const char *> {};

TEST_P(InflateDeflate64Fixtures, EntriesDecodeToTheirCrcAndSize) {
  const auto entries = ReadFixture(GetParam());
  int deflate64Entries = 0;
  for (const TFixtureEntry &e : entries) {
    if (e.Method != 9) {
      continue; // 7-Zip stores what does not shrink
    }
    ++deflate64Entries;
    for (const std::size_t readSize : ReadSizes) {
      const TOutcome ours = OursInflate(e.Raw, true, readSize);
      ASSERT_TRUE(ours.Ok) << e.Name << ": " << ours.Error;
      EXPECT_EQ(ours.Output.size(), e.Size) << e.Name;
      EXPECT_EQ(AbCrc32Of(std::as_bytes(std::span(ours.Output))), e.Crc) << e.Name;
    }
  }
  EXPECT_GT(deflate64Entries, 0);
}

INSTANTIATE_TEST_SUITE_P(SevenZip, InflateDeflate64Fixtures,
                         ::testing::Values("d64-long-text.zip", "d64-mixed.zip", "d64-fast.zip"),
                         [](const auto &testInfo) {
                           std::string n = testInfo.param;
                           const auto other = [](char ch) { return !std::isalnum(ch); };
                           std::replace_if(n.begin(), n.end(), other, '_');
                           return n;
                         });

TEST(InflateDeflate64, LongTextFixtureUsesDeflate64Features) {
  // Its repeats lie further back than 32 KiB and run longer than 258 bytes, so
  // read as plain Deflate it must fail or decode to something else.
  for (const TFixtureEntry &e : ReadFixture("d64-long-text.zip")) {
    const TOutcome plain = OursInflate(e.Raw, false);
    EXPECT_FALSE(plain.Ok && AbCrc32Of(std::as_bytes(std::span(plain.Output))) == e.Crc);
  }
}

// ---------------------------------------------------------------------------
// The target.
// ---------------------------------------------------------------------------

// Accepts a fixed number of bytes, then refuses.
class TShortTarget final : public TStream {
public:
  explicit TShortTarget(std::size_t room) : FRoom(room) {}
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    const std::size_t n = std::min(buffer.size(), FRoom);
    FRoom -= n;
    FWritten += n;
    return n;
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override { return 0; }
  std::size_t FRoom;
  std::size_t FWritten = 0;
};

TEST(InflateTarget, AFailingTargetRaisesTheWriteErrorOnce) {
  const TBytes data = MakeData(TDataKind::Text, 200000, 5);
  const TBytes stream = ZlibDeflate(data, {});
  TChunkedSource source(stream, 65536);
  TShortTarget target(40000);
  EXPECT_THROW(Inflate(source, target, false), EWriteError);
  EXPECT_EQ(target.FWritten, 40000u);
}

TEST(InflateTarget, OutputIsWrittenFromTheTargetsPosition) {
  TMemoryStream target;
  target.WriteBuffer(AsBytes("head:"));
  const TBytes stream = FromHex("010300fcff616263");
  TChunkedSource source(stream, 7);
  Inflate(source, target, false);
  EXPECT_EQ(AsText(target.Memory()), "head:abc");
}

// Both decoders stop as soon as their output passes a limit: the first
// limit bytes reach the target, nothing after them, and the input is read
// little further than the point where the limit fell.
TEST(InflateLimit, OutputStopsAtTheLimitInEveryDecoder) {
  const TBytes data = MakeData(TDataKind::Text, 300000, 9);
  const TBytes deflated = ZlibDeflate(data, {});
  TBytes stored64; // Deflate64 of stored blocks
  for (std::size_t at = 0; at < data.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const std::uint8_t head[5] = {static_cast<std::uint8_t>(at + n >= data.size() ? 1 : 0),
                                  static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
    stored64.insert(stored64.end(), head, head + 5);
    stored64.insert(stored64.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  struct TDecoder {
    const char *Name;
    const TBytes *Input;
    void (*Run)(TStream &source, TStream &target, std::int64_t limit);
  };
  const TDecoder decoders[] = {
      {"ours", &deflated, [](TStream &s, TStream &t, std::int64_t limit) { Inflate(s, t, false, limit); }},
      {"ours, Deflate64", &stored64, [](TStream &s, TStream &t, std::int64_t limit) { Inflate(s, t, true, limit); }},
      {"zlib", &deflated, [](TStream &s, TStream &t, std::int64_t limit) { AbInflateWithZlib(s, t, limit); }},
  };
  const auto size = static_cast<std::int64_t>(data.size());
  for (const TDecoder &d : decoders) {
    for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{1000},
                                     std::int64_t{65536}, std::int64_t{98305}, size - 1, size, size + 5}) {
      SCOPED_TRACE(std::string(d.Name) + ", limit " + std::to_string(limit));
      TChunkedSource source(*d.Input, 4096);
      TMemoryStream target;
      std::string error;
      try {
        d.Run(source, target, limit);
      } catch (const EAbZipBadSize &e) {
        error = e.what();
      }
      const auto delivered = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, size));
      const auto out = target.Memory();
      ASSERT_EQ(out.size(), delivered);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const std::byte *>(data.data())));
      if (limit >= size) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(error, "Entry is larger than its declared size of " + std::to_string(limit) + " bytes");
      }
      if (limit <= 1000) {
        // The input buffers of the decoders (16 and 64 KiB) and one read.
        EXPECT_LE(source.Consumed(), std::size_t{64 * 1024 + 4096});
      }
    }
  }
}

} // namespace
} // namespace velmora::archive
