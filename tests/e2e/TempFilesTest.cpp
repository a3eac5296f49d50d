// Temporary copies as users meet them: the run's private folder, programs
// started from a copy, runs that end without their normal shutdown, and
// captions an author made far too long.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/E2eHarness.h"
#include "util/Captions.h"
#include "util/RunFolder.h"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

std::string Page(const std::string &body, const std::string &script) {
  return "<!doctype html><html><head><title>The page's own title</title><script>" + script + "</script></head><body>" +
         body + "</body></html>";
}

std::string FirstLine(const std::string &text) {
  return text.substr(0, text.find('\n'));
}

unsigned ModeOf(const std::string &path) {
  struct stat info = {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

pid_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

void CloseWithEscape(TApp &app, const std::string &title) {
  const std::optional<std::string> window = app.MainWindow(title);
  ASSERT_TRUE(window) << app.Err();
  Xdotool("windowactivate --sync " + *window);
  Xdotool("key Escape");
}

struct TWaitEnding {
  const char *Name;
  int Signal; // 0: the program ends by itself
};

class ProgramFromACopy : public ::testing::TestWithParam<TWaitEnding> {};

// A packaged program that a link started runs in the run's private folder.
// When the main window closes while it still runs, the process stays, with
// no window, until the program ends; then the copy and the folder go and the
// process ends with 0. A signal during that wait ends the process at once the
// same way, and the program runs on without its file.
TEST_P(ProgramFromACopy, KeepsTheProcessAfterTheWindowClosesUntilItEnds) {
  TApp app;
  const std::string markers = app.Path("markers");
  fs::create_directories(markers);
  app.AddSiteFile("index.html", Page("<p>runner</p>", "window.onload = function () {"
                                                      "  location.href = 'vel://site/run.exe';"
                                                      "};"));
  app.AddSiteFile("run.exe", "#!/bin/sh\n"
                             "pwd > '" +
                                 markers + "/cwd.part' && mv '" + markers + "/cwd.part' '" + markers +
                                 "/cwd'\n"
                                 "while [ ! -e '" +
                                 markers +
                                 "/release' ]; do sleep 0.05; done\n"
                                 "echo ended > '" +
                                 markers + "/ended'\n");
  app.Build("AppTitle=Runner\nAppEscapeClose=1\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(markers + "/cwd"); })) << app.Err();

  const std::string cwd = FirstLine(ReadFileBytes(markers + "/cwd"));
  const std::vector<std::string> copies = app.TemporaryCopies(".exe");
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(fs::path(copies[0]).parent_path().string(), cwd) << "the program runs in its copy's folder";
  EXPECT_EQ(app.RunFolders(), std::vector<std::string>{cwd});
  EXPECT_EQ(fs::path(cwd).parent_path().string(), app.TemporalDir());
  const std::optional<TRunIdentity> run = TRunFolder::ParseName(fs::path(cwd).filename().string());
  ASSERT_TRUE(run) << cwd;
  EXPECT_EQ(run->Pid, app.Process().Pid());
  EXPECT_EQ(ModeOf(cwd), 0700U);

  CloseWithEscape(app, "Runner");
  ASSERT_TRUE(app.WaitForEvent("closed")) << app.Err();
  EXPECT_TRUE(WaitUntil([&] { return FindWindows(app.Process().Pid(), ".*").empty(); }))
      << "a window is still shown while the process waits";
  EXPECT_TRUE(app.Process().Running()) << app.Err();
  EXPECT_TRUE(fs::exists(copies[0])) << "the copy of a running program stays";

  if (GetParam().Signal == 0) {
    WriteFileBytes(markers + "/release", "");
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
    EXPECT_EQ(ReadFileBytes(markers + "/ended"), "ended\n");
  } else {
    app.Process().Signal(GetParam().Signal);
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
    EXPECT_FALSE(fs::exists(markers + "/ended"));
    WriteFileBytes(markers + "/release", "");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(markers + "/ended"); })) << "the program ran on";
  }
  EXPECT_TRUE(app.TemporaryCopies(".exe").empty());
  EXPECT_TRUE(app.RunFolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramFromACopy,
                         ::testing::Values(TWaitEnding{"ProgramEnds", 0}, TWaitEnding{"SigtermDuringTheWait", SIGTERM}),
                         [](const ::testing::TestParamInfo<TWaitEnding> &param) { return param.param.Name; });

// SIGKILL leaves the run's folder behind with its copy; the next start
// removes it before the window shows, and leaves alone what is not a folder
// of an ended run of this user.
TEST(TemporaryFolder, AKilledRunLeavesItsFolderToTheNextStart) {
  TApp app;
  app.InstallDocumentRecorder();
  app.AddSiteFile("index.html", Page("<p>open</p>", "window.onload = function () {"
                                                    "  window.external.appOpenFile('docs/readme.txt');"
                                                    "};"));
  app.AddSiteFile("docs/readme.txt", "packaged text\n");
  app.Build("AppTitle=Opener\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app.RecordFile()); })) << app.Err();
  const std::vector<std::string> killed = app.RunFolders();
  ASSERT_EQ(killed.size(), 1U);
  app.Process().Signal(SIGKILL);
  EXPECT_EQ(app.Process().WaitExit(), 128 + SIGKILL);
  EXPECT_EQ(app.RunFolders(), killed);
  ASSERT_EQ(app.TemporaryCopies(".txt").size(), 1U);

  const TRunIdentity self = TRunFolder::ThisRun();
  const pid_t ended = EndedProcessId();
  const std::string others =
      app.TemporalDir() + "/" + TRunFolder::NameOf({self.Uid + 1, ended, 1, self.PidNamespace}, "others");
  const std::string link =
      app.TemporalDir() + "/" + TRunFolder::NameOf({self.Uid, ended, 1, self.PidNamespace}, "linked");
  const std::string target = app.Path("target");
  fs::create_directories(others);
  fs::create_directories(target);
  WriteFileBytes(target + "/kept.txt", "x");
  fs::create_symlink(target, link);
  fs::remove(app.RecordFile());

  // Both runs write to the same output: the second run's page has loaded
  // when one more page load is reported.
  const int loadsBefore = app.CountEvents("loaded ");
  app.Start();
  ASSERT_TRUE(WaitUntil([&] { return app.CountEvents("loaded ") > loadsBefore; })) << app.Err();
  EXPECT_FALSE(fs::exists(killed[0]));
  EXPECT_TRUE(fs::is_directory(others));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target + "/kept.txt"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app.RecordFile()); })) << app.Err();
  const std::vector<std::string> second = app.RunFolders();
  ASSERT_EQ(second.size(), 1U);
  EXPECT_NE(second, killed);
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  EXPECT_TRUE(app.RunFolders().empty());
  EXPECT_TRUE(app.TemporaryCopies(".txt").empty());
}

// A title of 64 MiB is cut where it is shown: the password prompt and the
// main window carry its first characters and an ellipsis, and the program
// runs and ends normally.
TEST(Captions, AHugeTitleIsCutWhereItIsShown) {
  const std::string title(std::size_t{64} << 20, 'T');
  const std::string cut = CutCaption(title);
  ASSERT_EQ(cut, std::string(MaxCaptionChars - 1, 'T') + "\xE2\x80\xA6");
  TApp app;
  app.AddSiteFile("index.html", Page("<p>big</p>", ""));
  app.Build("AppTitle=" + title + "\nAppPassword=x\n");
  app.Start();
  const std::optional<std::string> prompt = WaitForWindow(app.Process().Pid(), ExactName(cut));
  ASSERT_TRUE(prompt) << app.Err();
  EXPECT_EQ(WindowName(*prompt), cut);
  Xdotool("windowactivate --sync " + *prompt);
  Xdotool("type x");
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  EXPECT_TRUE(app.WaitForEvent("shown " + cut)) << app.Err();
  const std::optional<std::string> window = app.MainWindow(cut);
  ASSERT_TRUE(window);
  EXPECT_EQ(WindowName(*window), cut);
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
}

} // namespace
} // namespace velmora::e2e
