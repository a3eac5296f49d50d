// Where apps keep their web data: apps made with velmora-pack, run one after
// the other against one user's data and cache folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2eHarness.h"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// The start page reports the mark that an earlier run left in local storage
// (through the URL it goes to, which the trace shows), leaves its own, and
// the next page ends the app once it has loaded.
void AddMarkingSite(TApp &app, const std::string &mark) {
  app.AddSiteFile("index.html", "<!doctype html><html><body><script>"
                                "var found = localStorage.getItem('mark') || 'none';"
                                "localStorage.setItem('mark', '" +
                                    mark +
                                    "');"
                                    "location.replace('vel://site/found.html?' + found);"
                                    "</script></body></html>");
  app.AddSiteFile("found.html", "<!doctype html><html><body><script>addEventListener('load', function () {"
                                "setTimeout(function () { window.close(); }, 100); });</script></body></html>");
}

class Storage : public ::testing::Test {
protected:
  // Runs the app file at path until it ends by itself: the mark its page
  // found ("" when it never said).
  std::string RunOnce(const std::string &path, const std::string &workDir) {
    const std::string log = (Home / ("run" + std::to_string(++FRuns) + ".txt")).string();
    {
      TProcess process(
          {path},
          EnvironmentWith({"HOME=" + Home.string(), "XDG_DATA_HOME=" + Data().string(),
                           "XDG_CACHE_HOME=" + Cache().string(), "XDG_CONFIG_HOME=" + (Home / "config").string(),
                           "TMPDIR=" + (Home / "tmp").string(), "VELMORA_TRACE=1",
                           "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"}),
          log, workDir);
      EXPECT_EQ(process.WaitExit(), 0) << ReadFileBytes(log);
    }
    const std::string prefix = "velmora-trace: loaded vel://site/found.html?";
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) {
        return line.substr(prefix.size());
      }
    }
    ADD_FAILURE() << "the page reported nothing: " << ReadFileBytes(log);
    return "";
  }
  [[nodiscard]] fs::path Data() const { return Home / "data"; }
  [[nodiscard]] fs::path Cache() const { return Home / "cache"; }

  testing::TTempDir HomeDir;
  fs::path Home = fs::path(HomeDir.Path());

private:
  int FRuns = 0;
};

// Two apps of the same file name and root folder, told apart by their AppId
// only; the first is renamed between its runs.
TEST_F(Storage, KeptPerAppIdWhateverTheFileIsCalled) {
  fs::create_directories(Home / "tmp");
  TApp first;
  AddMarkingSite(first, "first");
  first.Build("AppId=app.one-1\n");
  TApp second;
  AddMarkingSite(second, "second");
  second.Build("AppId=app_two\n");

  EXPECT_EQ(RunOnce(first.Executable(), first.ProgramDir()), "none");
  const std::string renamed = first.ProgramDir() + "/renamed-app";
  fs::rename(first.Executable(), renamed);
  EXPECT_EQ(RunOnce(renamed, first.ProgramDir()), "first");
  EXPECT_EQ(RunOnce(second.Executable(), second.ProgramDir()), "none");
  EXPECT_EQ(RunOnce(second.Executable(), second.ProgramDir()), "second");
  EXPECT_EQ(RunOnce(renamed, first.ProgramDir()), "first");

  // Each in folders of its own; nothing in the place named after the file.
  for (const char *id : {"app.one-1", "app_two"}) {
    EXPECT_TRUE(fs::is_directory(Data() / "velmora" / id / "localstorage")) << id;
    EXPECT_TRUE(fs::is_directory(Cache() / "velmora" / id)) << id;
  }
  EXPECT_FALSE(fs::exists(Data() / "app"));
  EXPECT_FALSE(fs::exists(Data() / "renamed-app"));
}

// An app without an AppId keeps the place named after its file, as apps
// always did; rebuilt with one, it takes its data along.
TEST_F(Storage, AnAppGivenAnAppIdKeepsItsEarlierData) {
  fs::create_directories(Home / "tmp");
  TApp app;
  AddMarkingSite(app, "earlier");
  app.Build("AppId=\n"); // none in force: an empty one names no folder
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "none");
  EXPECT_TRUE(fs::is_directory(Data() / "app" / "localstorage"));
  EXPECT_FALSE(fs::exists(Data() / "velmora"));

  AddMarkingSite(app, "later");
  app.Build("AppId=given\n");
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "earlier");
  EXPECT_EQ(RunOnce(app.Executable(), app.ProgramDir()), "later");
  EXPECT_TRUE(fs::is_directory(Data() / "velmora/given/localstorage"));
  // The earlier place is left as it was for whoever else reads it.
  EXPECT_TRUE(fs::is_directory(Data() / "app" / "localstorage"));
}

} // namespace
} // namespace velmora::e2e
