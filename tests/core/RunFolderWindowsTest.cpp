// Run folders and temporary copies on Windows: UTF-16 paths with non-ASCII
// names, backslashes, the user's temporary folder.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/RunFolder.h"
#include "util/SysExceptions.h"
#include "util/TempCopies.h"
#include "util/TemporalFiles.h"
#include "util/WinPaths.h"
#include "util/WinText.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A scratch folder with letters outside every ANSI code page in its name.
class TWideScratch {
public:
  TWideScratch()
      : FPath(fs::temp_directory_path() /
              (L"velmora-w\u00FCrfel-\u65E5\u672C-" + std::to_wstring(::GetCurrentProcessId()))) {
    // Anything left by an earlier run of the same process id is cleared first.
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  TWideScratch(const TWideScratch &) = delete;
  TWideScratch &operator=(const TWideScratch &) = delete;
  ~TWideScratch() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  [[nodiscard]] const fs::path &Path() const noexcept { return FPath; }
  // Converting to UTF-8 gives the path in the form the run-folder and copy functions take.
  [[nodiscard]] std::string Utf8() const { return WideToUtf8(FPath.wstring()); }

private:
  fs::path FPath;
};

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span views the caller's bytes without copying, so the string must outlive it.
std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

} // namespace

TEST(RunFolderWindows, FolderAndCopiesUnderANonAsciiPathGoWithTheRun) {
  const TWideScratch scratch;
  std::string copy;
  fs::path folder;
  {
    TRunFolder run(scratch.Utf8());
    // Path() is UTF-8 and ends in a backslash. Converting it to wide text gives a std::filesystem
    // path.
    folder = fs::path(Utf8ToWide(run.Path()));
    ASSERT_TRUE(run.Path().ends_with("\\")) << run.Path();
    EXPECT_TRUE(fs::is_directory(folder));
    const std::optional<TRunIdentity> parsed =
        TRunFolder::ParseName(WideToUtf8(folder.parent_path().filename().wstring()));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, TRunFolder::ThisRun());
    EXPECT_TRUE(TRunFolder::IsRunAlive(*parsed));

    // The copy goes into the run folder.
    copy = CreateTemporaryCopy(run.Path(), ".txt", Bytes("caf\xC3\xA9\r\n"), false);
    const fs::path copyPath(Utf8ToWide(copy));
    // The folder path ends in a separator, so its parent_path is the folder itself. The copy lies
    // directly inside it.
    EXPECT_EQ(copyPath.parent_path(), folder.parent_path());
    // 10 for the drawn name plus 4 for ".txt" makes 14 UTF-16 units.
    EXPECT_EQ(copyPath.filename().wstring().size(), 10U + 4U);
    EXPECT_EQ(ReadAll(copyPath), "caf\xC3\xA9\r\n");
  }
  // Destroying the run removes the copy together with its folder.
  EXPECT_FALSE(fs::exists(fs::path(Utf8ToWide(copy))));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(RunFolderWindows, SweepRemovesEndedRunsOnly) {
  const TWideScratch scratch;
  const TRunIdentity self = TRunFolder::ThisRun();
  TRunIdentity reused = self; // same id, another start: an ended run
  reused.StartTime += 1;
  const std::string ended = TRunFolder::NameOf(reused, "abcdef");
  const std::string alive = TRunFolder::NameOf(self, "ghijkl");
  const std::string other = "velmora-not-a-run";
  for (const std::string &name : {ended, alive, other}) {
    fs::create_directories(scratch.Path() / Utf8ToWide(name) / L"inner");
    // Each folder holds a nested folder with a non-ASCII file, so removal must walk wide names.
    std::ofstream(scratch.Path() / Utf8ToWide(name) / L"inner" / L"f\u00E9.txt") << "x";
  }
  EXPECT_FALSE(TRunFolder::IsRunAlive(reused));
  // Only the ended run's name comes back. "velmora-not-a-run" fails to parse and the live run
  // stays.
  EXPECT_EQ(TRunFolder::SweepStale(scratch.Utf8()), std::vector<std::string>{ended});
  EXPECT_FALSE(fs::exists(scratch.Path() / Utf8ToWide(ended)));
  EXPECT_TRUE(fs::exists(scratch.Path() / Utf8ToWide(alive)));
  EXPECT_TRUE(fs::exists(scratch.Path() / Utf8ToWide(other)));
}

TEST(RunFolderWindows, CopiesNeverTakeANameThatExistsNorLeaveTheFolder) {
  const TWideScratch scratch;
  const fs::path taken = scratch.Path() / L"takenname1.txt";
  std::ofstream(taken, std::ios::binary) << "keep";
  std::vector<std::string> names{"takenname1", "freshname1"};
  std::size_t draw = 0;
  // The first drawn name collides with the existing file, so the second is used and the existing
  // file keeps its bytes.
  const std::string copy =
      CreateTemporaryCopy(scratch.Utf8(), ".txt", Bytes("new"), false, [&] { return names.at(draw++); });
  EXPECT_EQ(fs::path(Utf8ToWide(copy)).filename().wstring(), L"freshname1.txt");
  EXPECT_EQ(ReadAll(taken), "keep");

  // Separators and a stream name would put the copy elsewhere.
  const std::string_view extensions[] = {".a\\b", ".a/b", ".txt:stream", std::string_view(".a\0b", 4)};
  for (const std::string_view extension : extensions) {
    // The message is cut at the NUL so the printed case stays readable.
    EXPECT_THROW(CreateTemporaryCopy(scratch.Utf8(), extension, Bytes("x"), false), EFCreateError)
        << std::string(extension.substr(0, extension.find('\0')));
  }
}

TEST(RunFolderWindows, ListedCopiesWithNonAsciiNamesAreDeleted) {
  const TWideScratch scratch;
  const fs::path file = scratch.Path() / L"r\u00E9sum\u00E9-\u65E5.txt";
  std::ofstream(file, std::ios::binary) << "x";
  ASSERT_TRUE(fs::exists(file));
  {
    TTemporalFiles files(std::chrono::milliseconds(0), {}, {});
    // The list takes the UTF-8 form of a name that holds non-ASCII letters.
    files.Add(WideToUtf8(file.wstring()));
  } // the list deletes its files as it goes
  EXPECT_FALSE(fs::exists(file));
}

TEST(RunFolderWindows, TemporaryFolderAndExecutableAreWholeWindowsPaths) {
  const std::string exe = WindowsExecutablePath();
  EXPECT_TRUE(fs::path(Utf8ToWide(exe)).is_absolute()) << exe;
  // The path ends with the test executable's own file name.
  EXPECT_TRUE(exe.ends_with("\\velmora_core_tests.exe")) << exe;
  EXPECT_TRUE(fs::is_regular_file(fs::path(Utf8ToWide(exe)))) << exe;

  // TMP names the folder, non-ASCII letters included.
  const TWideScratch scratch;
  // The old TMP value is kept so it can be restored after the call.
  const std::wstring previous = _wgetenv(L"TMP") != nullptr ? _wgetenv(L"TMP") : L"";
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", scratch.Path().wstring().c_str()));
  const std::string temp = WindowsTempFolder();
  // A null value deletes the variable, which is used when TMP was unset or empty.
  SetEnvironmentVariableW(L"TMP", previous.empty() ? nullptr : previous.c_str());
  // The folder comes back as UTF-8 with a trailing backslash.
  EXPECT_EQ(temp, scratch.Utf8() + "\\");
  ASSERT_GE(temp.size(), 3U);
  // The result is a full drive path: a letter followed by ":\".
  EXPECT_EQ(temp.substr(1, 2), ":\\") << temp;
}

#endif
