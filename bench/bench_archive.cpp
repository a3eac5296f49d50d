// Extraction throughput of the archive reader (into memory streams as the
// runtime does, and into a discarding stream as velmora-pack test does)
// against the bare work it must do (ZipCrypto decryption + zlib raw inflate),
// and opening a large package.
//
//   bench_archive [--read-package=PATH | --write-package=PATH] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "BenchData.h"
#include "archive/AbCrc32.h"
#include "archive/AbZipKit.h"

using namespace velmora;
using namespace velmora::archive;

namespace {

// An archive given with --read-package=PATH (an Info-ZIP corpus, say), read
// whole into memory; the generated site package otherwise.
std::string GivenPackagePath;

bench::TBenchPackage ReadPackage(const std::string &path) {
  bench::TBenchPackage package;
  std::ifstream in(path, std::ios::binary);
  package.Zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  TReadOnlyMemoryStream stream(std::as_bytes(std::span(package.Zip)));
  TAbZipKit kit;
  kit.SetStream(&stream);
  for (const auto &item : kit.Archive()->ItemList()) {
    if (!item.IsDirectory()) {
      package.Names.push_back(item.FileName());
      package.PlainBytes += static_cast<std::uint64_t>(item.UncompressedSize());
      package.CompressedBytes += static_cast<std::uint64_t>(item.CompressedSize());
    }
  }
  return package;
}

const bench::TBenchPackage &Package() {
  static const bench::TBenchPackage package =
      GivenPackagePath.empty() ? bench::MakeSitePackage(100u << 20) : ReadPackage(GivenPackagePath);
  return package;
}

// The reader, as the runtime uses it: one ExtractToStream per entry into a
// fresh memory stream.
void BM_ReaderExtractAll(benchmark::State &state) {
  const auto &package = Package();
  TReadOnlyMemoryStream stream(std::as_bytes(std::span(package.Zip)));
  TAbZipKit kit;
  kit.SetPassword(bench::PackagePassword);
  kit.SetStream(&stream);
  int failures = 0;
  kit.OnProcessItemFailure = [&](auto &&...) { ++failures; };
  for (auto _ : state) {
    for (const std::string &name : package.Names) {
      TMemoryStream out;
      kit.ExtractToStream(name, &out);
      benchmark::DoNotOptimize(out.Memory().data());
    }
  }
  if (failures != 0) {
    state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.PlainBytes));
}

// What velmora-pack test does: every entry decoded through the reader's fixed
// buffers into a stream that keeps nothing, with its CRC-32 and size checked.
void BM_ReaderTestAll(benchmark::State &state) {
  const auto &package = Package();
  TReadOnlyMemoryStream stream(std::as_bytes(std::span(package.Zip)));
  TAbZipKit kit;
  kit.SetPassword(bench::PackagePassword);
  kit.SetStream(&stream);
  TAbZipArchive &archive = *kit.Archive();
  int failures = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < archive.Count(); ++i) {
      TNullStream sink;
      failures += archive.ExtractItemTo(i, sink).has_value() ? 1 : 0;
    }
  }
  if (failures != 0) {
    state.SkipWithError("an entry failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.PlainBytes));
}

// The floor: for each entry, find its data through the local header, decrypt
// it with a bare ZipCrypto loop and inflate it with zlib in one call into a
// buffer of the right size. No streams, no CRC, no checks.
void BM_LimitDecryptInflate(benchmark::State &state) {
  const auto &package = Package();
  const auto *zip = reinterpret_cast<const unsigned char *>(package.Zip.data());
  struct TEntry {
    std::size_t DataOffset;
    std::size_t CompressedSize;
    std::size_t PlainSize;
    bool Stored; // Info-ZIP stores what Deflate cannot shrink
  };
  std::vector<TEntry> entries;
  {
    TReadOnlyMemoryStream stream(std::as_bytes(std::span(package.Zip)));
    TAbZipKit kit;
    kit.SetStream(&stream);
    for (const auto &item : kit.Archive()->ItemList()) {
      if (item.IsDirectory()) {
        continue;
      }
      const auto off = static_cast<std::size_t>(item.RelativeOffset());
      const std::size_t n = zip[off + 26] | (zip[off + 27] << 8);
      const std::size_t e = zip[off + 28] | (zip[off + 29] << 8);
      entries.push_back({off + 30 + n + e, static_cast<std::size_t>(item.CompressedSize()),
                         static_cast<std::size_t>(item.UncompressedSize()), item.CompressionMethod() == 0});
    }
  }
  std::vector<unsigned char> cipher;
  std::vector<unsigned char> plain;
  for (auto _ : state) {
    for (const TEntry &entry : entries) {
      cipher.assign(zip + entry.DataOffset, zip + entry.DataOffset + entry.CompressedSize);
      std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
      const auto update = [&](unsigned char b) {
        k0 = AbCrc32Step(k0, b);
        k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
        k2 = AbCrc32Step(k2, static_cast<std::uint8_t>(k1 >> 24));
      };
      for (const char c : std::string_view(bench::PackagePassword)) {
        update(static_cast<unsigned char>(c));
      }
      for (unsigned char &b : cipher) {
        const std::uint32_t t = (k2 | 2u) & 0xFFFFu;
        b = static_cast<unsigned char>(b ^ ((t * (t ^ 1u)) >> 8));
        update(b);
      }
      plain.resize(entry.PlainSize);
      if (entry.Stored) {
        std::memcpy(plain.data(), cipher.data() + 12, entry.PlainSize);
        benchmark::DoNotOptimize(plain.data());
        continue;
      }
      z_stream zs{};
      inflateInit2(&zs, -MAX_WBITS);
      zs.next_in = cipher.data() + 12;
      zs.avail_in = static_cast<uInt>(cipher.size() - 12);
      zs.next_out = plain.data();
      zs.avail_out = static_cast<uInt>(plain.size());
      if (inflate(&zs, Z_FINISH) != Z_STREAM_END) {
        state.SkipWithError("inflate failed");
      }
      inflateEnd(&zs);
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.PlainBytes));
}

// Opening a 10,000-entry package and one lookup.
void BM_Open10kAndFindFile(benchmark::State &state) {
  static const std::string zip = bench::MakeManyEntryPackage(10000);
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(std::as_bytes(std::span(zip)));
    TAbZipKit kit;
    kit.SetPassword(bench::PackagePassword);
    kit.SetStream(&stream);
    benchmark::DoNotOptimize(kit.FindFile("site/section7/page4957.html"));
  }
}

} // namespace

BENCHMARK(BM_ReaderExtractAll)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReaderTestAll)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LimitDecryptInflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Open10kAndFindFile)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--read-package=", 15) == 0) {
      GivenPackagePath = argv[i] + 15;
      std::copy(argv + i + 1, argv + argc + 1, argv + i); // not a flag of the benchmark library
      --argc;
      --i;
      continue;
    }
    if (std::strncmp(argv[i], "--write-package=", 16) == 0) {
      std::ofstream out(argv[i] + 16, std::ios::binary);
      out.write(Package().Zip.data(), static_cast<std::streamsize>(Package().Zip.size()));
      return out ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
