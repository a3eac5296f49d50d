// Deflate decoding speed: ours against zlib's raw inflate on about 10 MB of
// text-like data (zlib level 6). Reported as bytes of output per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/AbDfInflate.h"
#include "util/Stream.h"

namespace {

using velmora::TReadOnlyMemoryStream;
using velmora::TSeekOrigin;
using velmora::TStream;

// Markup-like text: words of a skewed vocabulary, tags and line breaks.
std::vector<std::uint8_t> MakeText(std::size_t size) {
  // A fixed seed makes every run decode the same corpus.
  std::mt19937_64 rng(2024);
  std::vector<std::string> vocabulary;
  // 2000 random lowercase words of 2 to 10 letters (2 + rng() % 9).
  for (int i = 0; i < 2000; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < length; ++k) {
      word += static_cast<char>('a' + rng() % 26);
    }
    vocabulary.push_back(word);
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  // Small indices are drawn far more often. Draws of 2000 or more wrap around through the modulo
  // below.
  std::geometric_distribution<int> pick(0.01);
  while (out.size() < size) {
    const std::string &w = vocabulary[static_cast<std::size_t>(pick(rng)) % vocabulary.size()];
    out.insert(out.end(), w.begin(), w.end());
    const auto r = rng() % 40;
    // r ranges over 0..39: 0 gives a paragraph break, 1–2 a sentence end, 3–5 a comma, and
    // anything else a space.
    const char *sep = r == 0 ? "</p>\n<p class=\"body\">" : r < 3 ? ".\n" : r < 6 ? ", " : " ";
    out.insert(out.end(), sep, sep + std::char_traits<char>::length(sep));
  }
  // Trims the overshoot of the last word and separator.
  out.resize(size);
  return out;
}

// Raw deflate (negative window bits, no header) at level 6 in a single Z_FINISH call. The output
// buffer is sized by deflateBound so that one call can finish.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t> &data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef *>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("deflate failed");
  }
  // Shrinks the bound-sized buffer to the bytes actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Packed is built from Plain, so Plain must stay declared first.
struct TCorpus {
  std::vector<std::uint8_t> Plain = MakeText(10 * 1024 * 1024);
  std::vector<std::uint8_t> Packed = Compress(Plain);
};

// Built on the first call, which each benchmark makes before its timed loop.
const TCorpus &Corpus() {
  static const TCorpus corpus;
  return corpus;
}

// Counts what it is given and keeps nothing, so that only decoding is timed.
class TNullTarget final : public TStream {
public:
  // Reading yields nothing. Seek ignores its arguments and reports the count as the position.
  std::size_t Read(std::span<std::byte> /*buffer*/) override { return 0; }
  std::size_t Write(std::span<const std::byte> buffer) override {
    FCount += buffer.size();
    return buffer.size();
  }
  std::int64_t Seek(std::int64_t /*offset*/, TSeekOrigin /*origin*/) override {
    return static_cast<std::int64_t>(FCount);
  }
  std::size_t FCount = 0;
};

void BM_InflateOurs(benchmark::State &state) {
  const TCorpus &corpus = Corpus();
  for (auto _ : state) {
    // A fresh source each round, since decoding consumes it.
    TReadOnlyMemoryStream source(std::as_bytes(std::span(corpus.Packed)));
    TNullTarget target;
    velmora::archive::Inflate(source, target, false);
    // The byte count is the only correctness check on the output.
    if (target.FCount != corpus.Plain.size()) {
      state.SkipWithError("wrong output size");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.Plain.size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State &state) {
  const TCorpus &corpus = Corpus();
  // One 64 KiB chunk is reused each round and its contents discarded, so zlib is not charged for
  // growing a buffer.
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef *>(corpus.Packed.data());
    z.avail_in = static_cast<uInt>(corpus.Packed.size());
    int rc = Z_OK;
    // Z_OK means more output is pending. The loop ends on Z_STREAM_END or on any error code, which
    // the check below reports.
    while (rc == Z_OK) {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&z, Z_NO_FLUSH);
    }
    if (rc != Z_STREAM_END || z.total_out != corpus.Plain.size()) {
      state.SkipWithError("zlib failed");
    }
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.Plain.size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
