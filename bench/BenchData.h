/*
 * Builds deterministic benchmark packages from a caller's Mersenne Twister. SiteText makes
 * compressible markup-like text and RandomBytes makes uniform bytes. MakeSitePackage and
 * MakeManyEntryPackage turn these into TTestZipEntry lists for MakeTestZip, each entry carrying
 * PackagePassword. The site package deflates its entries itself and records names and plain and
 * compressed byte totals, which the benchmarks use for throughput. Each generator is shared across
 * calls, so the order of draws decides the content.
 */
#pragma once

// Site-like packages for the benchmarks: HTML, CSS and JS text of 2 to 200 KB,
// some incompressible blobs and one large file, every entry encrypted and
// deflated as the packer writes them.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "support/TestZip.h"

namespace velmora::bench {

// Taken from the build configuration, so the generated packages and the benchmark readers use one
// password.
inline constexpr const char *PackagePassword = build::PackagePassword;

// Appends randomly picked fragments until at least size bytes exist, then cuts to exactly size;
// size 0 returns an empty string without drawing from rng.
inline std::string SiteText(std::size_t size, std::mt19937 &rng) {
  static const char *const words[] = {"<div class=\"menu\">",
                                      "</div>\n",
                                      "<p>",
                                      "</p>\n",
                                      "function ",
                                      "return ",
                                      "var ",
                                      "const ",
                                      "color: #336699;",
                                      "margin: 0 auto;",
                                      "velmora",
                                      "package",
                                      "window.external",
                                      "document",
                                      "{\n",
                                      "}\n",
                                      "if (x > 0) ",
                                      "else ",
                                      "<a href=\"page.html\">",
                                      "</a>",
                                      "Lorem ",
                                      "ipsum ",
                                      "dolor ",
                                      "sit ",
                                      "amet ",
                                      "0123456789",
                                      "\t",
                                      "  ",
                                      "<img src=\"logo.png\">",
                                      "<script src=\"app.js\"></script>\n"};
  std::string s;
  // The last fragment can overshoot by at most 35 bytes before the cut: the longest fragment is 31
  // characters and the number at most 5 digits. The extra 64 therefore avoids any reallocation.
  s.reserve(size + 64);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  while (s.size() < size) {
    s += words[pick(rng)];
    // About one fragment in seven is followed by a number below 100000, which takes further draws
    // from rng.
    if (rng() % 7 == 0) {
      s += std::to_string(rng() % 100000);
    }
  }
  s.resize(size);
  return s;
}

// Each byte is the low 8 bits of one 32-bit draw, so the result is practically incompressible.
inline std::string RandomBytes(std::size_t size, std::mt19937 &rng) {
  std::string s(size, '\0');
  for (char &c : s) {
    c = static_cast<char>(rng() & 0xFF);
  }
  return s;
}

// Names keeps insertion order. CompressedBytes counts each entry's deflated size plus the 12 bytes
// that precede the deflated data of an encrypted entry.
struct TBenchPackage {
  std::string Zip;
  std::vector<std::string> Names;
  std::uint64_t PlainBytes = 0;
  std::uint64_t CompressedBytes = 0;
};

// About totalBytes of plain content. Deterministic.
inline TBenchPackage MakeSitePackage(std::uint64_t totalBytes, int level = 6) {
  // A fixed seed gives the same content for the same totalBytes and level.
  std::mt19937 rng(2026);
  std::vector<velmora::testing::TTestZipEntry> entries;
  TBenchPackage package;
  const auto add = [&](std::string name, std::string data) {
    velmora::testing::TTestZipEntry e;
    e.Name = std::move(name);
    // Must run before data is moved into Data on the next line.
    e.RawData = velmora::testing::DeflateRaw(data, level);
    e.Data = std::move(data);
    e.Password = PackagePassword;
    e.ExtraFlags = 0x000A;
    e.VersionMadeBy = 21;
    e.VersionNeeded = 21;
    package.PlainBytes += e.Data.size();
    package.CompressedBytes += e.RawData->size() + 12;
    package.Names.push_back(e.Name);
    entries.push_back(std::move(e));
  };
  // The first entry is a fifth of the total.
  add("site/media/intro.bin", SiteText(totalBytes / 5, rng)); // one large file
  // Used for both page and blob sizes.
  std::uniform_int_distribution<std::size_t> textSize(2 * 1024, 200 * 1024);
  int n = 0;
  static const char *const kinds[] = {".html", ".css", ".js"};
  while (package.PlainBytes < totalBytes) {
    // Every tenth entry (n = 9, 19, …) is a random .png blob. The others take their kind from n %
    // 3, so n = 10 gives page10.css.
    if (n % 10 == 9) {
      add("site/img/blob" + std::to_string(n) + ".png", RandomBytes(textSize(rng), rng));
    } else {
      add("site/pages/page" + std::to_string(n) + kinds[n % 3], SiteText(textSize(rng), rng));
    }
    ++n;
  }
  package.Zip = velmora::testing::MakeTestZip(entries);
  return package;
}

// A package of many small entries, for opening and lookup.
inline std::string MakeManyEntryPackage(int count) {
  // No RawData or version fields are set here, so how these entries are stored is left to
  // MakeTestZip.
  std::vector<velmora::testing::TTestZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    velmora::testing::TTestZipEntry e;
    // i % 50 spreads entries over 50 folders; for example, i = 4957 gives
    // site/section7/page4957.html.
    e.Name = "site/section" + std::to_string(i % 50) + "/page" + std::to_string(i) + ".html";
    e.Data = "<p>" + std::to_string(i) + "</p>";
    e.Password = PackagePassword;
    e.ExtraFlags = 0x000A;
    entries.push_back(std::move(e));
  }
  return velmora::testing::MakeTestZip(entries);
}

} // namespace velmora::bench
