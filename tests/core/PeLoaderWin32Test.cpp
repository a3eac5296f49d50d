// Apps that velmora-pack build writes from a Windows program, read back
// through the system's own loader (Wine's under the tests): the RCDATA
// resource VELDATA that FindResourceW, LoadResource, LockResource and
// SizeofResource give is the package byte for byte, the same bytes our PE
// reader finds in the file and the program itself prints when it runs, and
// the package holds the site. A build from that app replaces its package.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "site/PeResources.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"
#include "util/WinText.h"

using velmora::testing::ReadFileBytes;
using velmora::testing::RunCommand;
using velmora::testing::ShellQuote;
using velmora::testing::TTempDir;

namespace {

namespace fs = std::filesystem;

// A file under a UTF-8 name, folders made as needed.
void WriteSiteFile(const std::string &path, const std::string &content) {
  const fs::path name(velmora::Utf8ToWide(path));
  fs::create_directories(name.parent_path());
  std::ofstream out(name, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * seed + i / 253) & 0xFF);
  }
  return bytes;
}

class TLoadedImage {
public:
  explicit TLoadedImage(const std::string &path)
      : FModule(LoadLibraryExW(velmora::Utf8ToWide(path).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  TLoadedImage(const TLoadedImage &) = delete;
  TLoadedImage &operator=(const TLoadedImage &) = delete;
  ~TLoadedImage() {
    if (FModule != nullptr) {
      FreeLibrary(FModule);
    }
  }
  [[nodiscard]] HMODULE Get() const noexcept { return FModule; }

private:
  HMODULE FModule;
};

struct TLoaded {
  bool Found = false;
  std::string Bytes;
};

// VELDATA as the loader gives it.
TLoaded LoadPackage(const std::string &app) {
  TLoaded loaded;
  const TLoadedImage image(app);
  if (image.Get() == nullptr) {
    ADD_FAILURE() << "the loader refuses " << app << " (error " << GetLastError() << ")";
    return loaded;
  }
  HRSRC found = FindResourceW(image.Get(), L"VELDATA", MAKEINTRESOURCEW(10));
  if (found == nullptr) {
    return loaded;
  }
  const DWORD size = SizeofResource(image.Get(), found);
  const void *bytes = LockResource(LoadResource(image.Get(), found));
  loaded.Found = bytes != nullptr || size == 0;
  if (bytes != nullptr) {
    loaded.Bytes.assign(static_cast<const char *>(bytes), size);
  }
  return loaded;
}

// VELDATA as our PE reader finds it in the file.
std::string ReadPackage(const std::string &app) {
  const std::string file = ReadFileBytes(app);
  const auto found = velmora::FindPeResource(std::as_bytes(std::span(file.data(), file.size())),
                                             velmora::PeResourceTypeRcData, "VELDATA");
  if (!found) {
    return {};
  }
  return file.substr(static_cast<std::size_t>(found->Offset), static_cast<std::size_t>(found->Size));
}

std::string Pack(const std::string &args) {
  return ShellQuote(velmora::testing::PackExe()) + " " + args;
}

TEST(PeLoader, PackageOfABuiltAppReadsBackThroughTheLoader) {
  if (std::string_view(velmora::testing::PeStubExe()).empty()) {
    GTEST_SKIP() << "no mingw-w64 compiler and windres on this machine to build the stub";
  }
  const TTempDir dir;
  const std::string blob = Pattern(1'500'000, 131);
  WriteSiteFile(dir / "www/index.html", "<p>start</p><!--template:parts/head.html-->");
  WriteSiteFile(dir / "www/parts/head.html", "<h1>Head</h1>");
  WriteSiteFile(dir / "www/data.bin", blob);
  WriteSiteFile(dir / "www/caf\xC3\xA9.txt", "caf\xC3\xA9");

  struct TBuild {
    const char *Name;
    std::string Runtime;
    std::string Site;
    std::string App;
    std::string Entry;
    std::string Content;
  };
  WriteSiteFile(dir / "other/index.html", "<p>other</p>");
  // The second build takes the first app as its runtime: its package is
  // replaced, not added to.
  const TBuild builds[] = {
      {"FromTheStub", velmora::testing::PeStubExe(), dir / "www", dir / "app.exe", "www/data.bin", blob},
      {"FromAnApp", dir / "app.exe", dir / "other", dir / "app2.exe", "other/index.html", "<p>other</p>"},
  };
  for (const TBuild &b : builds) {
    SCOPED_TRACE(b.Name);
    const auto built = RunCommand(
        Pack("build " + ShellQuote(b.Site) + " -o " + ShellQuote(b.App) + " --runtime " + ShellQuote(b.Runtime)));
    ASSERT_EQ(built.ExitCode, 0) << built.Err;

    const TLoaded loaded = LoadPackage(b.App);
    ASSERT_TRUE(loaded.Found);
    EXPECT_GT(loaded.Bytes.size(), 100u);
    EXPECT_TRUE(loaded.Bytes == ReadPackage(b.App));

    // The program reads the same bytes through the same calls on itself.
    const auto run = RunCommand(ShellQuote(b.App));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out.size(), loaded.Bytes.size());
    EXPECT_TRUE(run.Out == loaded.Bytes);

    // And the package is the site.
    const auto entry = RunCommand(Pack("cat " + ShellQuote(b.App) + " " + b.Entry));
    EXPECT_EQ(entry.ExitCode, 0) << entry.Err;
    EXPECT_TRUE(entry.Out == b.Content) << entry.Out.size() << " bytes";
  }
  const auto listed = RunCommand(Pack("list " + ShellQuote(dir / "app.exe")));
  EXPECT_NE(listed.Out.find("www/caf\xC3\xA9.txt"), std::string::npos) << listed.Out;
  EXPECT_EQ(RunCommand(Pack("list " + ShellQuote(dir / "app2.exe"))).Out.find("www/"), std::string::npos);
}

} // namespace

#endif
