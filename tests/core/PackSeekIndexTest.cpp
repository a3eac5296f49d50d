// What velmora-pack build writes for readers beyond the page server: the
// UTF-8 flag on names that are not plain ASCII, and the seek index whose
// recorded keys let the media reader decrypt a large stored entry from any
// point. Apps are built by the real packer and read back through the
// runtime's archive reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "BuildConfig.h"
#include "archive/AbUnzipStreams.h"
#include "archive/AbZipKit.h"
#include "archive/AbZipTypes.h"
#include "site/ElfResources.h"
#include "site/PeResources.h"
#include "site/SeekIndex.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"
#include "util/Stream.h"

namespace velmora::testing {
namespace {

constexpr std::uint16_t Utf8NameFlag = 0x0800;

// Bytes no compressor shrinks, as in a real video.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// An app built from a folder of files (name, bytes), its package open.
class TBuiltPackage {
public:
  explicit TBuiltPackage(const std::vector<std::pair<std::string, std::string>> &files) {
    const std::string site = FDir / "site";
    for (const auto &[name, bytes] : files) {
      // The name is UTF-8 on both systems (Windows keeps paths in UTF-16).
      const std::string utf8 = site + "/" + name;
      const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
      std::filesystem::create_directories(path.parent_path());
      WriteFileBytes(site + "/" + name, bytes);
    }
    const std::string app = FDir / "app";
#ifdef _WIN32
    // No Windows runtime yet: the stub program of the resource tests stands in.
    const std::string runtime = " --runtime " + ShellQuote(velmora::testing::PeStubExe());
#else
    const std::string runtime;
#endif
    const auto built = RunCommand(ShellQuote(velmora::testing::PackExe()) + " build " + ShellQuote(site) + " -o " +
                                  ShellQuote(app) + runtime + " --set IndexPage=site/index.html 2>&1");
    Built = built.ExitCode == 0;
    Output = built.Out;
    if (!Built) {
      return;
    }
    const std::string image = ReadFileBytes(app);
#ifdef _WIN32
    const auto section = FindPeResource(AsBytes(image), PeResourceTypeRcData, "VELDATA");
#else
    const auto section = FindElfSection(AsBytes(image), ResourceSectionName(ResourceTypeRcData, "VELDATA"));
#endif
    if (!section) {
      Built = false;
      return;
    }
    FPackage = image.substr(static_cast<std::size_t>(section->Offset), static_cast<std::size_t>(section->Size));
    FStream = std::make_unique<TReadOnlyMemoryStream>(AsBytes(FPackage));
    Kit.SetPassword(build::PackagePassword);
    Kit.SetStream(FStream.get());
  }

  [[nodiscard]] const archive::TAbZipItem *Item(const std::string &name) {
    const int index = Kit.FindFile(name);
    return index < 0 ? nullptr : &Kit.Archive()->ItemList()[static_cast<std::size_t>(index)];
  }
  [[nodiscard]] std::string Extract(const std::string &name) {
    TMemoryStream out;
    Kit.ExtractToStream(name, &out);
    return std::string(AsText(out.Memory()));
  }
  // The entry's data as stored: encryption header, then the encrypted bytes.
  [[nodiscard]] std::string StoredData(const std::string &name) {
    const int index = Kit.FindFile(name);
    const auto range = Kit.Archive()->ItemRange(static_cast<std::size_t>(index));
    const archive::TAbZipItem &item = *Item(name);
    return FPackage.substr(static_cast<std::size_t>(range->End - item.CompressedSize()),
                           static_cast<std::size_t>(item.CompressedSize()));
  }

  bool Built = false;
  std::string Output;
  archive::TAbZipKit Kit;

private:
  TTempDir FDir;
  std::string FPackage;
  std::unique_ptr<TReadOnlyMemoryStream> FStream;
};

// Names outside ASCII are flagged as UTF-8 in both headers (the reader takes
// the central one); plain names are not. Stored and deflated entries alike.
TEST(PackSeekIndexTest, NonAsciiNamesCarryTheUtf8Flag) {
  struct TRow {
    const char *Name;
    bool Flagged;
  };
  const TRow rows[] = {
      {"index.html", false},
      {"gr\xC3\xBC\xC3\x9F"
       "e.html",
       true},
      {"\xE6\x97\xA5\xE6\x9C\xAC/clip.webm", true},
      {"plain/clip.webm", false},
      {"caf\xC3\xA9.png", true},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const TRow &row : rows) {
    files.emplace_back(row.Name, std::string("bytes of ") + row.Name);
  }
  TBuiltPackage package(files);
  ASSERT_TRUE(package.Built) << package.Output;
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = std::string("site/") + row.Name;
    const archive::TAbZipItem *item = package.Item(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FileName(), name);
    EXPECT_EQ((item->GeneralPurposeBitFlag() & Utf8NameFlag) != 0, row.Flagged);
    EXPECT_EQ(package.Extract(name), std::string("bytes of ") + row.Name);
  }
  const archive::TAbZipItem *config = package.Item("vel-config");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GeneralPurposeBitFlag() & Utf8NameFlag, 0);
}

// Large stored entries get a record of keys: the first set is the keys after
// the entry's encryption header, and from the set at each spacing the
// encrypted bytes there decrypt to the plain bytes. Small and deflated
// entries get none; a package without large stored entries has no index.
TEST(PackSeekIndexTest, LargeStoredEntriesGetKeysThatDecryptFromTheirPoint) {
  const std::size_t spacing = TSeekIndex::Spacing;
  const std::string large = Noise(4 * spacing + 1000, 7);
  const std::string exact = Noise(TSeekIndex::MinimumSize, 11);
  TBuiltPackage package({{"index.html", "<p>index</p>"},
                         {"media/large.webm", large},
                         {"media/exact.MP4", exact},
                         {"media/small.webm", Noise(TSeekIndex::MinimumSize - 1, 13)},
                         {"media/large.bin", large}});
  ASSERT_TRUE(package.Built) << package.Output;

  const archive::TAbZipItem *indexItem = package.Item(std::string(SeekIndexEntryName));
  ASSERT_NE(indexItem, nullptr);
  EXPECT_TRUE(indexItem->IsEncrypted());
  EXPECT_EQ(indexItem->CompressionMethod(), 8);
  const std::string indexBytes = package.Extract(std::string(SeekIndexEntryName));
  const std::optional<TSeekIndex> index = TSeekIndex::Parse(AsBytes(indexBytes));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->EntrySpacing(), spacing);
  EXPECT_EQ(index->Find("site/media/small.webm"), nullptr);
  EXPECT_EQ(index->Find("site/media/large.bin"), nullptr); // deflated
  EXPECT_EQ(index->Find("site/index.html"), nullptr);

  for (const auto &[name, plain] : {std::pair{"site/media/large.webm", &large}, {"site/media/exact.MP4", &exact}}) {
    SCOPED_TRACE(name);
    const TSeekIndex::TEntry *entry = index->Find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Size, plain->size());
    ASSERT_EQ(entry->Keys.size(), (plain->size() + spacing - 1) / spacing);

    const archive::TAbZipItem &item = *package.Item(name);
    std::string data = package.StoredData(name);
    ASSERT_EQ(data.size(), plain->size() + archive::TAbZipDecryptEngine::HeaderSize);
    auto bytes = std::as_writable_bytes(std::span(data));
    archive::TAbZipDecryptEngine start;
    const std::uint32_t checkValue = (item.GeneralPurposeBitFlag() & archive::AbFlagDataDescriptor) != 0
                                         ? static_cast<std::uint32_t>(item.LastModFileTime()) << 16
                                         : item.CRC32();
    ASSERT_TRUE(
        start.Decode(bytes.first<archive::TAbZipDecryptEngine::HeaderSize>(), build::PackagePassword, checkValue));
    EXPECT_EQ(start.Keys(), entry->Keys.front());
    for (std::size_t i = 0; i < entry->Keys.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t at = i * spacing;
      const std::size_t length = std::min<std::size_t>(500, plain->size() - at);
      archive::TAbZipDecryptEngine engine;
      engine.SetKeys(entry->Keys[i]);
      const auto piece = bytes.subspan(archive::TAbZipDecryptEngine::HeaderSize + at, length);
      engine.DecodeBuffer(piece);
      EXPECT_EQ(AsText(piece), plain->substr(at, length));
    }
  }

  TBuiltPackage without({{"index.html", "<p>index</p>"}, {"media/small.webm", Noise(1000, 3)}});
  ASSERT_TRUE(without.Built) << without.Output;
  EXPECT_EQ(without.Item(std::string(SeekIndexEntryName)), nullptr);
}

// Bytes that are not an index are refused whole, whatever was cut or inflated.
TEST(PackSeekIndexTest, DamagedIndexIsRefused) {
  TSeekIndex index;
  index.Add("site/a.webm", 3 * TSeekIndex::Spacing, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const std::string good = index.Bytes();
  ASSERT_TRUE(TSeekIndex::Parse(AsBytes(good)));
  const auto parsed = TSeekIndex::Parse(AsBytes(good));
  ASSERT_NE(parsed->Find("site/a.webm"), nullptr);
  EXPECT_EQ(parsed->Find("site/a.webm")->Keys.back(), (TSeekIndex::TKeys{7, 8, 9}));

  std::string tooManyKeys = good;
  tooManyKeys[8 + 2 + 11 + 4] = 9; // four sets claimed for three spacings' worth of bytes
  std::string zeroSpacing = good;
  std::fill_n(zeroSpacing.begin() + 4, 4, '\0');
  const std::string rows[] = {
      "",
      "VSK2" + good.substr(4),
      good.substr(0, 6),
      good.substr(0, good.size() - 1),
      good + "\x01",
      tooManyKeys,
      zeroSpacing,
  };
  for (const std::string &bytes : rows) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(TSeekIndex::Parse(AsBytes(bytes)));
  }
}

} // namespace
} // namespace velmora::testing
