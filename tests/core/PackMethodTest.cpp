// velmora-pack build stores files of compressed formats (method 0) and
// deflates the rest (method 8), all encrypted: the app's package is read back
// through the runtime's archive reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BuildConfig.h"
#include "archive/AbZipKit.h"
#include "site/ElfResources.h"
#include "site/PeResources.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"
#include "util/Stream.h"

namespace velmora::testing {
namespace {

struct TMethodRow {
  const char *Name;
  std::uint16_t Method;
};

constexpr TMethodRow MethodRows[] = {
    {"clip.webm", 0}, {"song.MP3", 0},        {"voice.opus", 0},     {"photo.JPG", 0},
    {"icon.png", 0},  {"font.woff2", 0},      {"data.zip", 0},       {"movie.mp4", 0},
    {"page.html", 8}, {"style.css", 8},       {"sound.wav", 8},      {"notes.txt", 8},
    {"noext", 8},     {"dir.webm/readme", 8}, {"archive.tar.gz", 0}, {"trailing.webm.txt", 8},
};

TEST(PackMethodTest, CompressedFormatsAreStoredAndStillEncrypted) {
  const TTempDir dir;
  const std::string site = dir / "site";
  std::filesystem::create_directories(site + "/dir.webm");
  // Bytes that Deflate would shrink a lot: a stored entry is told by its size.
  const std::string content(4096, 'a');
  for (const TMethodRow &row : MethodRows) {
    WriteFileBytes(site + "/" + row.Name, content + row.Name);
  }
  const std::string app = dir / "app";
#ifdef _WIN32
  // No Windows runtime yet: the stub program of the resource tests stands in.
  const std::string runtime = " --runtime " + ShellQuote(velmora::testing::PeStubExe());
#else
  const std::string runtime;
#endif
  const auto built = RunCommand(ShellQuote(velmora::testing::PackExe()) + " build " + ShellQuote(site) + " -o " +
                                ShellQuote(app) + runtime + " --set IndexPage=site/page.html 2>&1");
  ASSERT_EQ(built.ExitCode, 0) << built.Out;

  const std::string image = ReadFileBytes(app);
  const auto bytes = AsBytes(image);
#ifdef _WIN32
  const auto section = FindPeResource(bytes, PeResourceTypeRcData, "VELDATA");
#else
  const auto section = FindElfSection(bytes, ResourceSectionName(ResourceTypeRcData, "VELDATA"));
#endif
  ASSERT_TRUE(section);
  TReadOnlyMemoryStream package(
      bytes.subspan(static_cast<std::size_t>(section->Offset), static_cast<std::size_t>(section->Size)));
  archive::TAbZipKit kit;
  kit.SetPassword(build::PackagePassword);
  kit.SetStream(&package);
  for (const TMethodRow &row : MethodRows) {
    SCOPED_TRACE(row.Name);
    const int index = kit.FindFile(std::string("site/") + row.Name);
    ASSERT_GE(index, 0);
    const archive::TAbZipItem &item = kit.Archive()->ItemList()[static_cast<std::size_t>(index)];
    EXPECT_EQ(item.CompressionMethod(), row.Method);
    EXPECT_TRUE(item.IsEncrypted());
    if (row.Method == 0) {
      EXPECT_EQ(item.CompressedSize(), item.UncompressedSize() + 12); // the encryption header
    }
    TMemoryStream out;
    kit.ExtractToStream(std::string("site/") + row.Name, &out);
    EXPECT_EQ(AsText(out.Memory()), content + row.Name);
  }
}

} // namespace
} // namespace velmora::testing
