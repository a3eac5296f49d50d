#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestZip.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"
#include "util/TempCopies.h"
#include "util/TemporalFiles.h"

namespace fs = std::filesystem;
using namespace velmora;
using velmora::testing::ReadFileBytes;
using velmora::testing::TTempDir;
using velmora::testing::WriteFileBytes;

namespace {

// A folder whose entries cannot be deleted: without its write bit for an
// ordinary user; for root, who ignores permissions, with the immutable
// attribute (needs a file system and a capability that allow it).
class TUndeletableFolder {
public:
  explicit TUndeletableFolder(fs::path path) : FPath(std::move(path)) { fs::create_directory(FPath); }
  TUndeletableFolder(const TUndeletableFolder &) = delete;
  TUndeletableFolder &operator=(const TUndeletableFolder &) = delete;
  ~TUndeletableFolder() { Release(); }

  // False when this system offers no way to protect the folder.
  bool Protect() {
    if (::geteuid() != 0) {
      FProtected = ::chmod(FPath.c_str(), 0500) == 0;
    } else {
      FProtected = SetImmutable(true);
    }
    return FProtected;
  }
  void Release() {
    if (FProtected) {
      FProtected = false;
      if (::geteuid() != 0) {
        ::chmod(FPath.c_str(), 0700);
      } else {
        SetImmutable(false);
      }
    }
  }

private:
  bool SetImmutable(bool on) const {
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  fs::path FPath;
  bool FProtected = false;
};

// A steady clock that only the pauses move, so no test sleeps.
class TFakeTime {
public:
  [[nodiscard]] TTemporalFiles::TClock Clock() {
    return [this] { return FNow; };
  }
  // onWait runs at each pause, with the pause's number (from 1).
  [[nodiscard]] TTemporalFiles::TWait Wait(std::function<void(int)> onWait = {}) {
    return [this, onWait = std::move(onWait)](std::chrono::milliseconds pause) {
      FNow += pause;
      ++FWaits;
      if (onWait) {
        onWait(FWaits);
      }
    };
  }
  [[nodiscard]] int Waits() const noexcept { return FWaits; }
  [[nodiscard]] std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FNow - std::chrono::steady_clock::time_point());
  }

private:
  std::chrono::steady_clock::time_point FNow{};
  int FWaits = 0;
};

constexpr std::chrono::milliseconds Delay = TTemporalFiles::RetryDelay;

} // namespace

TEST(TemporalFiles, KeepsOneEntryPerPathWithoutRegardToCase) {
  TFakeTime time;
  TTemporalFiles list(Delay, time.Clock(), time.Wait());
  for (const char *path : {"/tmp/AbCdEfGhIj.pdf", "/tmp/abcdefghij.PDF", "/tmp/Other.txt", "/tmp/ABCDEFGHIJ.pdf",
                           "/tmp/other.txt", "/tmp/Other.txt2"}) {
    list.Add(path);
  }
  EXPECT_EQ(list.Files(), (std::vector<std::string>{"/tmp/AbCdEfGhIj.pdf", "/tmp/Other.txt", "/tmp/Other.txt2"}));
}

// Every listed copy goes; one removed by hand, one never written, and a run
// that listed nothing cost no pause.
TEST(TemporalFiles, DeletesListedFilesAndSkipsMissingOnesWithoutWaiting) {
  const TTempDir dir;
  TFakeTime time;
  std::make_unique<TTemporalFiles>(5 * Delay, time.Clock(), time.Wait()).reset();
  const std::vector<std::string> files{(dir / "a.pdf"), (dir / "gone.txt"), (dir / "b.exe")};
  {
    TTemporalFiles list(5 * Delay, time.Clock(), time.Wait());
    for (const auto &f : files) {
      WriteFileBytes(f, "x");
      list.Add(f);
    }
    list.Add((dir / "never-written.doc"));
    fs::remove(files[1]);
  }
  EXPECT_EQ(time.Waits(), 0);
  for (const auto &f : files) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
}

// A file that cannot be deleted is retried until the deadline and then left;
// the files after it are still deleted. One that becomes deletable while it
// is retried goes at the next attempt.
TEST(TemporalFiles, RetriesAFileThatResistsUntilTheDeadline) {
  const TTempDir dir;
  TUndeletableFolder folder(fs::path(dir.Path()) / "locked");
  const std::string stuck = (fs::path(dir.Path()) / "locked" / "held.exe").string();
  WriteFileBytes(stuck, "x");
  if (!folder.Protect() || ::unlink(stuck.c_str()) == 0) {
    GTEST_SKIP() << "no way to make a file undeletable here (no write-protected folder, no immutable attribute)";
  }
  const std::string after = (dir / "after.pdf");
  WriteFileBytes(after, "x");

  struct TCase {
    int releaseAtWait; // 0: never
    int expectedWaits;
    bool expectedGone;
  };
  constexpr int rounds = 4;
  for (const TCase c : {TCase{0, rounds - 1, false}, TCase{2, 2, true}}) {
    TFakeTime time;
    {
      TTemporalFiles list((rounds - 1) * Delay, time.Clock(), time.Wait([&](int wait) {
        if (wait == c.releaseAtWait) {
          folder.Release();
        }
      }));
      list.Add(stuck);
      list.Add(after);
    }
    EXPECT_EQ(time.Waits(), c.expectedWaits) << "release at wait " << c.releaseAtWait;
    EXPECT_EQ(!fs::exists(stuck), c.expectedGone) << "release at wait " << c.releaseAtWait;
    EXPECT_FALSE(fs::exists(after));
    WriteFileBytes(after, "x");
  }
}

// Files of /proc cannot be deleted, not even by root. However many resist,
// the list waits for one deadline in all, not one per file, and a deletable
// file listed among them still goes at once.
TEST(TemporalFiles, OneDeadlineForEveryFileThatResists) {
  const TTempDir dir;
  const std::vector<std::string> undeletable{"/proc/version", "/proc/cpuinfo", "/proc/meminfo", "/proc/uptime"};
  for (const auto &path : undeletable) {
    ASSERT_TRUE(fs::exists(path)) << path;
  }
  const std::chrono::milliseconds deadline = TTemporalFiles::DefaultDeadline;
  for (const std::size_t count : {std::size_t{1}, undeletable.size()}) {
    const std::string deletable = (dir / "copy.pdf");
    WriteFileBytes(deletable, "x");
    TFakeTime time;
    {
      TTemporalFiles list(deadline, time.Clock(), time.Wait());
      for (std::size_t i = 0; i < count; ++i) {
        list.Add(undeletable[i]);
        if (i == 0) {
          list.Add(deletable);
        }
      }
    }
    EXPECT_EQ(time.Elapsed(), deadline) << count << " files that resist";
    EXPECT_EQ(time.Waits(), deadline / Delay) << count << " files that resist";
    EXPECT_FALSE(fs::exists(deletable));
  }
}

// The run folder is made at the first request only, inside the folder given
// then; the list's end deletes the copies and then the folder with whatever
// else was left in it.
TEST(TemporalFiles, RunFolderIsMadeOnDemandAndGoesLast) {
  const TTempDir dir;
  TFakeTime time;
  std::string folder;
  {
    TTemporalFiles list(Delay, time.Clock(), time.Wait());
    EXPECT_EQ(list.RunFolderPath(), "");
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    folder = list.RunFolder(dir.Path());
    EXPECT_EQ(list.RunFolder((dir / "elsewhere")), folder);
    EXPECT_EQ(list.RunFolderPath(), folder);
    EXPECT_EQ(fs::path(folder).parent_path().parent_path(), dir.Path());
    const std::string copy = CreateTemporaryCopy(folder, ".pdf", AsBytes("x"), false);
    list.Add(copy);
    WriteFileBytes(folder + "left-by-a-program.log", "y");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(TemporaryCopy, CreatesAnOwnerOnlyFileWithRandomName) {
  const TTempDir dir;
  struct TCase {
    const char *extension;
    bool executable;
    fs::perms expected;
  };
  const mode_t oldMask = ::umask(0);
  for (const TCase c :
       {TCase{".pdf", false, fs::perms::owner_read | fs::perms::owner_write}, TCase{".exe", true, fs::perms::owner_all},
        TCase{"", false, fs::perms::owner_read | fs::perms::owner_write}}) {
    const std::string bytes = std::string("payload\0with nul ", 17) + c.extension;
    const std::string path = CreateTemporaryCopy(dir.Path(), c.extension, AsBytes(bytes), c.executable);
    const fs::path p(path);
    EXPECT_EQ(p.parent_path(), dir.Path());
    const std::string name = p.filename().string();
    ASSERT_EQ(name.size(), 10 + std::string(c.extension).size()) << name;
    for (char ch : name.substr(0, 10)) {
      EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) << name;
    }
    EXPECT_EQ(name.substr(10), c.extension);
    EXPECT_EQ(fs::status(p).permissions(), c.expected) << c.extension;
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
  ::umask(oldMask);
}

// A name that is taken (by a file, or by a link planted to redirect the write)
// is never opened: a fresh name is drawn, and the planted target is untouched.
TEST(TemporaryCopy, NeverWritesThroughATakenName) {
  const TTempDir dir;
  const std::string outside = (dir / "outside.txt");
  WriteFileBytes((dir / "takenfile0.txt"), "mine");
  fs::create_symlink(outside, (dir / "plantedlnk.txt"));
  fs::create_symlink((dir / "nowhere/x"), (dir / "danglinglk.txt"));
  const std::vector<std::string> names{"takenfile0", "plantedlnk", "danglinglk", "freshname0"};
  std::size_t next = 0;
  const std::string path =
      CreateTemporaryCopy(dir.Path() + "/", ".txt", AsBytes("new"), false, [&] { return names.at(next++); });
  EXPECT_EQ(path, (dir / "freshname0.txt"));
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(ReadFileBytes((dir / "takenfile0.txt")), "mine");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists((dir / "nowhere")));
}

TEST(TemporaryCopy, RefusesWhatWouldLeaveTheFolder) {
  const TTempDir dir;
  fs::create_directory(fs::path(dir.Path()) / "sub");
  for (const std::string &extension :
       {std::string("/../escaped"), std::string(".v2/sub"), std::string(".a\0/b", 5), std::string(".a\0b", 4)}) {
    EXPECT_THROW(CreateTemporaryCopy(dir.Path(), extension, AsBytes("x"), false), EFCreateError) << extension;
  }
  EXPECT_THROW(CreateTemporaryCopy((dir / "missing-folder"), ".txt", AsBytes("x"), false), EFCreateError);
  // A folder full of the drawn name gives up instead of looping.
  WriteFileBytes((dir / "samesame00.txt"), "");
  EXPECT_THROW(CreateTemporaryCopy(dir.Path(), ".txt", AsBytes("x"), false, [] { return "samesame00"; }),
               EFCreateError);
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(dir.Path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"samesame00.txt", "sub"}));
}

#else

TEST(TemporalFiles, PosixOnly) {
  GTEST_SKIP() << "these rows set POSIX modes and file flags; Windows copies are covered by RunFolderWindows";
}

#endif
