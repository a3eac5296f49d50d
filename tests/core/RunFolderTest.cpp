/*
 * Tests for run folders. A folder's name encodes the user id, pid namespace, pid, process start
 * time and a six-letter suffix. The folder is created 0700 under a given parent and is removed
 * with everything in it when the object goes, without following links. A start-up sweep removes
 * only folders of this user's runs that have ended. Helpers make a reaped child process, an
 * outside target that planted links point at, and a folder filled the way a run would fill it. On
 * Windows a single skipped test is all that compiles.
 */
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestZip.h"
#include "util/RunFolder.h"
#include "util/SysExceptions.h"

namespace fs = std::filesystem;
using namespace velmora;
using velmora::testing::TTempDir;
using velmora::testing::WriteFileBytes;

namespace {

// lstat reports the path itself rather than a link's target. Masking with 07777 keeps the
// permission and special bits. A missing path gives 0.
unsigned ModeOf(const std::string &path) {
  struct stat info = {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

// Sorting makes comparisons with the expected name lists independent of directory order.
std::vector<std::string> NamesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended and been reaped.
// This run's identity with another user, process and start time.
TRunIdentity Other(uid_t uid, pid_t pid, std::uint64_t startTime) {
  // Starting from ThisRun keeps the pid namespace equal to ours, so only the three given fields
  // differ.
  TRunIdentity run = TRunFolder::ThisRun();
  run.Uid = uid;
  run.Pid = pid;
  run.StartTime = startTime;
  return run;
}

pid_t EndedProcessId() {
  // The child calls _exit, so it runs no atexit handlers and does not flush the test's buffered
  // output a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has reaped the child before its id is returned, so the id no longer names a waiting
  // zombie.
  return child;
}

// Something outside a folder that links inside it point at: must survive.
struct TOutside {
  // Intact requires the folder to still hold exactly one entry. A removal that followed a link
  // into the folder would show there.
  TOutside() {
    fs::create_directories(Folder);
    WriteFileBytes(File, "not ours to remove");
    WriteFileBytes(Folder + "/inner.txt", "not ours either");
  }
  [[nodiscard]] bool Intact() const {
    return fs::exists(File) && fs::exists(Folder + "/inner.txt") && NamesIn(Folder).size() == 1;
  }
  // The pid suffix keeps concurrent test processes apart. Base, Folder and File are initialised in
  // declaration order before the constructor body runs, so the body can use them.
  const std::string Base = fs::temp_directory_path() / ("velmora-outside-" + std::to_string(::getpid()));
  const std::string Folder = Base + "/folder";
  const std::string File = Base + "/file.txt";
  ~TOutside() {
    // The error_code overload keeps the destructor from throwing during cleanup.
    std::error_code ec;
    fs::remove_all(Base, ec);
  }
};

// A folder of some run with a file, a nested folder and links that lead out.
void FillLikeARun(const std::string &folder, const TOutside &outside) {
  // Links sit at two depths and lead to the outside file and folder. "nested" is made 0500 last,
  // so a removal must cope with a folder it cannot write into.
  fs::create_directories(folder + "/nested/deeper");
  WriteFileBytes(folder + "/AbCdEfGhIj.pdf", "copy");
  WriteFileBytes(folder + "/nested/deeper/log.txt", "written by a started program");
  fs::create_symlink(outside.File, folder + "/link-to-file");
  fs::create_symlink(outside.Folder, folder + "/nested/link-to-folder");
  ::chmod((folder + "/nested").c_str(), 0500);
}

} // namespace

TEST(RunFolder, NamesTellTheRunAndNothingElseParses) {
  // The fields are given as {Uid, Pid, StartTime, PidNamespace}. The name orders them differently:
  // uid, namespace, pid, start time, then the suffix.
  const TRunIdentity run{1000, 4242, 987654, 4026531836};
  EXPECT_EQ(TRunFolder::NameOf(run, "AbCdEf"), "velmora-1000-4026531836-4242-987654-AbCdEf");
  EXPECT_EQ(TRunFolder::ParseName("velmora-1000-4026531836-4242-987654-AbCdEf"), run);
  // Zero is accepted for the uid, start time and namespace. Pid 0 is rejected, as the "-0-5-"
  // entry below shows.
  EXPECT_EQ(TRunFolder::ParseName("velmora-0-0-1-0-zzzzzz"), (TRunIdentity{0, 1, 0, 0}));
  for (const char *name :
       {"velmora-1000-7-4242-987654-AbCdE", "velmora-1000-7-4242-987654-AbCdEfG", "velmora-1000-7-4242-987654-AbC1Ef",
        "velmora-1000-4242-987654-AbCdEf", "velmora-1000-7-4242-AbCdEf", "velmora-1000-7-0-5-AbCdEf",
        "velmora--1-7-4242-5-AbCdEf", "velmora-1000-7-+42-5-AbCdEf", "velmora-1000-7-042-5-AbCdEf",
        "velmora-1000-7-99999999999999999999-5-AbCdEf", "Velmora-1000-7-4242-5-AbCdEf", "velmora-1000-7-4242-5-AbCdEf/",
        "velmora-temporal-AbCdEf", "", "velmora-"}) {
    // The rejected names cover: a five- or seven-letter suffix, a digit in the suffix, a missing
    // field, pid 0, a sign or leading zero, a value past 64 bits, a capitalised prefix, a trailing
    // slash, another form, and an empty or bare prefix.
    EXPECT_EQ(TRunFolder::ParseName(name), std::nullopt) << name;
  }
}

TEST(RunFolder, ThisRunIsAliveAndAnEndedOrReusedOneIsNot) {
  const TRunIdentity self = TRunFolder::ThisRun();
  EXPECT_EQ(self.Uid, ::geteuid());
  EXPECT_EQ(self.Pid, ::getpid());
  EXPECT_GT(self.StartTime, 0U);
  EXPECT_GT(self.PidNamespace, 0U);
  struct TCase {
    const char *Name;
    TRunIdentity Run;
    bool Alive;
  };
  for (const TCase &c : {
           TCase{"this run", self, true},
           TCase{"start time unknown", Other(self.Uid, self.Pid, 0), true},
           TCase{"id reused by a later process", Other(self.Uid, self.Pid, self.StartTime + 1), false},
           TCase{"ended", Other(self.Uid, EndedProcessId(), self.StartTime), false},
       }) {
    // A start time of 0 means unknown, so only the pid decides and the run counts as alive. The
    // same pid with a different start time means the id was reused, so that run has ended.
    EXPECT_EQ(TRunFolder::IsRunAlive(c.Run), c.Alive) << c.Name;
  }
}

// Made 0700 whatever the umask, named for this run, and removed with all it
// holds, never through a link.
TEST(RunFolder, IsPrivateAndGoesWithEverythingInIt) {
  const TTempDir dir;
  const TOutside outside;
  // With 0277 a plain mkdir would lose the owner's write and search bits. With 0 it would give
  // group and others access. The folder must be 0700 under each mask.
  for (const mode_t mask : {mode_t{022}, mode_t{0277}, mode_t{0}}) {
    const mode_t old = ::umask(mask);
    std::string path;
    {
      TRunFolder folder(dir.Path());
      ::umask(old);
      path = folder.Path();
      ASSERT_TRUE(path.ends_with("/"));
      // The path ends in "/", so the first parent_path only drops the empty last part. The run
      // folder therefore sits directly in dir.
      EXPECT_EQ(fs::path(path).parent_path().parent_path(), dir.Path());
      const std::string name = fs::path(path).parent_path().filename().string();
      const std::optional<TRunIdentity> run = TRunFolder::ParseName(name);
      ASSERT_TRUE(run) << name;
      EXPECT_EQ(*run, TRunFolder::ThisRun());
      EXPECT_EQ(ModeOf(path), 0700U) << "umask " << mask;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
      FillLikeARun(path, outside);
    }
    // symlink_status makes a leftover dangling link count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(outside.Intact());
  }
  // Each of the three folders has been removed.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// A name that is taken (a link planted to redirect the folder, a folder of
// someone else) is never used: a fresh suffix is drawn and what was there is
// left as it was.
TEST(RunFolder, NeverTakesANameThatExists) {
  const TTempDir dir;
  const TOutside outside;
  const TRunIdentity self = TRunFolder::ThisRun();
  // These names carry our own identity with the first two suffixes the generator will hand out, so
  // both draws collide.
  const std::string planted = (dir / TRunFolder::NameOf(self, "planta"));
  const std::string foreign = (dir / TRunFolder::NameOf(self, "foreig"));
  fs::create_symlink(outside.Folder, planted);
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0777);
  const bool root = ::geteuid() == 0;
  if (root) {
    // As root the folder is handed to uid 65534, so it belongs to someone else. Otherwise it is
    // ours but still already exists.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  const std::vector<std::string> suffixes{"planta", "foreig", "freshy"};
  std::size_t next = 0;
  {
    // Each draw takes the next suffix. A fourth draw would make at() throw, which bounds the
    // attempts here.
    const TRunFolder folder(dir.Path(), [&] { return suffixes.at(next++); });
    EXPECT_EQ(folder.Path(), (dir / TRunFolder::NameOf(self, "freshy")) + "/");
  }
  EXPECT_TRUE(outside.Intact());
  EXPECT_TRUE(fs::is_symlink(planted));
  // The unchanged 0777 mode shows that an existing folder was not taken over and chmod'ed.
  EXPECT_EQ(ModeOf(foreign), 0777U);
  EXPECT_TRUE(fs::is_empty(foreign));
  EXPECT_EQ(NamesIn(dir.Path()),
            (std::vector<std::string>{fs::path(foreign).filename().string(), fs::path(planted).filename().string()}));
  // A missing parent is not created: construction throws EFCreateError instead.
  EXPECT_THROW(TRunFolder((dir / "missing")), EFCreateError);
}

// The sweep at start-up: folders of this user's runs that have ended go,
// with their contents (links removed, never followed). A live run, another
// user's run, anything that is not a folder owned by us, and names of
// another form stay.
TEST(RunFolder, SweepRemovesOnlyOurEndedRuns) {
  const TTempDir dir;
  const TOutside outside;
  const TRunIdentity self = TRunFolder::ThisRun();
  const pid_t ended = EndedProcessId();
  const bool root = ::geteuid() == 0;

  enum class TKind { Folder, FolderOfOtherOwner, LinkToFolder, File };
  struct TCase {
    std::string Name;
    TKind Kind;
    bool Removed;
  };
  // Removed: a pid that has ended, and our own pid with a later start time. Kept: our identity,
  // start time 0, another uid, a link, a plain file, the five-letter "short" suffix that fails to
  // parse, another pid namespace, another name form, and a folder owned by someone else.
  const std::vector<TCase> cases{
      {TRunFolder::NameOf(Other(self.Uid, ended, self.StartTime), "endedA"), TKind::Folder, true},
      {TRunFolder::NameOf(Other(self.Uid, self.Pid, self.StartTime + 7), "reused"), TKind::Folder, true},
      {TRunFolder::NameOf(self, "aliveA"), TKind::Folder, false},
      {TRunFolder::NameOf(Other(self.Uid, self.Pid, 0), "aliveB"), TKind::Folder, false},
      {TRunFolder::NameOf(Other(self.Uid + 1, ended, self.StartTime), "others"), TKind::Folder, false},
      {TRunFolder::NameOf(Other(self.Uid, ended, self.StartTime), "linked"), TKind::LinkToFolder, false},
      {TRunFolder::NameOf(Other(self.Uid, ended, self.StartTime), "afileA"), TKind::File, false},
      {TRunFolder::NameOf(Other(self.Uid, ended, self.StartTime), "short"), TKind::Folder, false},
      {TRunFolder::NameOf({self.Uid, ended, self.StartTime, self.PidNamespace + 1}, "inside"), TKind::Folder, false},
      {"velmora-temporal-AbCdEf", TKind::Folder, false},
      {TRunFolder::NameOf(Other(self.Uid, ended, self.StartTime), "owners"), TKind::FolderOfOtherOwner, false},
  };
  std::vector<std::string> expectedRemoved;
  std::vector<std::string> expectedLeft;
  for (const TCase &c : cases) {
    const std::string path = (dir / c.Name);
    switch (c.Kind) {
    case TKind::Folder:
      fs::create_directory(path);
      FillLikeARun(path, outside);
      break;
    case TKind::FolderOfOtherOwner:
      if (!root) {
        // Skipping here also keeps the name out of both expected lists. Without root, the table
        // therefore has one case fewer.
        continue; // only root can give a folder away
      }
      fs::create_directory(path);
      WriteFileBytes(path + "/kept.txt", "x");
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      break;
    case TKind::LinkToFolder:
      fs::create_symlink(outside.Folder, path);
      break;
    case TKind::File:
      WriteFileBytes(path, "a file, not a run folder");
      break;
    }
    (c.Removed ? expectedRemoved : expectedLeft).push_back(c.Name);
  }
  std::sort(expectedRemoved.begin(), expectedRemoved.end());
  std::sort(expectedLeft.begin(), expectedLeft.end());

  // SweepStale returns the names it removed. Their order is not relied on, hence the sort.
  std::vector<std::string> removed = TRunFolder::SweepStale(dir.Path());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expectedRemoved);
  EXPECT_EQ(NamesIn(dir.Path()), expectedLeft);
  EXPECT_TRUE(outside.Intact());
  for (const TCase &c : cases) {
    if (c.Kind == TKind::Folder && !c.Removed) {
      // A kept folder must still hold its file, so the sweep did not empty it before deciding to
      // keep it.
      EXPECT_TRUE(fs::exists((dir / c.Name) + "/AbCdEfGhIj.pdf")) << c.Name << " was emptied";
    }
    if (c.Kind == TKind::FolderOfOtherOwner && root) {
      EXPECT_TRUE(fs::exists((dir / c.Name) + "/kept.txt")) << c.Name << " was emptied";
    }
  }
  // Folders left by FillLikeARun are read-only inside; make them removable.
  for (const std::string &name : expectedLeft) {
    ::chmod((dir / name + "/nested").c_str(), 0700);
  }
  // A missing or unreadable parent sweeps nothing.
  EXPECT_TRUE(TRunFolder::SweepStale((dir / "missing")).empty());
}

// The sweep asks whether a run is alive only for our own folders.
TEST(RunFolder, SweepAsksAboutOurRunsOnly) {
  const TTempDir dir;
  const TRunIdentity self = TRunFolder::ThisRun();
  // Pid 77 with start time 5 stands for one of our runs. The liveness callback replaces the real
  // check.
  const TRunIdentity mine = Other(self.Uid, 77, 5);
  fs::create_directory((dir / TRunFolder::NameOf(mine, "mineAa")));
  fs::create_directory((dir / TRunFolder::NameOf(Other(self.Uid + 1, 78, 5), "theirs")));
  fs::create_directory((dir / TRunFolder::NameOf({self.Uid, 79, 5, self.PidNamespace + 1}, "nsnsns")));
  std::vector<TRunIdentity> asked;
  for (const bool alive : {true, false}) {
    asked.clear();
    const auto removed = TRunFolder::SweepStale(dir.Path(), [&](const TRunIdentity &run) {
      asked.push_back(run);
      return alive;
    });
    // Only our run is asked about. The other uid and the other pid namespace are filtered out
    // before the callback.
    EXPECT_EQ(asked, std::vector<TRunIdentity>{mine});
    // When the callback says alive, nothing goes. When it says ended, exactly our one folder goes.
    EXPECT_EQ(removed.size(), alive ? 0U : 1U);
  }
}

#else

TEST(RunFolder, PosixOnly) {
  GTEST_SKIP() << "these rows use fork, POSIX modes and /proc; see RunFolderWindows";
}

#endif
