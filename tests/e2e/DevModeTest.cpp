// The author's development mode: velmora-pack run shows a site folder in the
// runtime, reloads it when a file changes, writes the pages' console lines to
// standard error and opens the web inspector; apps offer none of it unless
// built with DevTools=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/E2eHarness.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;

std::string Page(const std::string &body) {
  return "<!doctype html><html><head><title>Dev page</title></head><body>" + body + "</body></html>";
}

std::string ConsolePage(const std::string &mark) {
  return Page("<p>" + mark + "</p><script>console.log('console-" + mark + "')</script>");
}

// "velmora-pack run" on a folder of its own, with standard output and
// standard error in separate files; trace events on standard error.
class TDevRun {
public:
  TDevRun() {
    for (const char *folder : {"site", "tmp", "home/.config", "home/.local/share", "home/.cache", "run"}) {
      fs::create_directories(FDir / folder);
    }
    fs::permissions(FDir / "run", fs::perms::owner_all);
  }

  void AddSiteFile(const std::string &path, const std::string &content) const {
    const fs::path file = fs::path(FDir / "site") / path;
    fs::create_directories(file.parent_path());
    testing::WriteFileBytes(file.string(), content);
  }
  [[nodiscard]] std::string SitePath(const std::string &path) const { return FDir / ("site/" + path); }

  // Variables the runtime gets besides the test's own.
  std::vector<std::string> Environment;

  void Start(const std::string &extra = "") {
    const std::string command =
        "exec " + testing::ShellQuote(velmora::testing::PackExe()) + " run " + testing::ShellQuote(FDir / "site") +
        " --runtime " + testing::ShellQuote(velmora::testing::AppRuntimeExe()) + " --set AppTitle=Dev " + extra + " >" +
        testing::ShellQuote(FDir / "stdout.txt") + " 2>" + testing::ShellQuote(FDir / "stderr.txt");
    FProcess = std::make_unique<TProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                          EnvironmentWith(WithOwn({
                                              "TMPDIR=" + (FDir / "tmp"),
                                              "HOME=" + (FDir / "home"),
                                              "XDG_CONFIG_HOME=" + (FDir / "home/.config"),
                                              "XDG_DATA_HOME=" + (FDir / "home/.local/share"),
                                              "XDG_CACHE_HOME=" + (FDir / "home/.cache"),
                                              "XDG_RUNTIME_DIR=" + (FDir / "run"),
                                              "VELMORA_TRACE=1",
                                              "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                              "NO_AT_BRIDGE=1",
                                              "GDK_BACKEND=x11",
                                          })),
                                          FDir / "sh.txt");
  }
  [[nodiscard]] TProcess &Process() { return *FProcess; }
  [[nodiscard]] std::vector<std::string> WithOwn(std::vector<std::string> variables) const {
    variables.insert(variables.end(), Environment.begin(), Environment.end());
    return variables;
  }

  [[nodiscard]] std::string Err() const { return testing::ReadFileBytes(FDir / "stderr.txt"); }
  [[nodiscard]] std::string Out() const { return testing::ReadFileBytes(FDir / "stdout.txt"); }
  [[nodiscard]] int Count(const std::string &linePrefix) const {
    int count = 0;
    const std::string err = Err();
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = std::min(err.find('\n', at), err.size());
      count += err.compare(at, linePrefix.size(), linePrefix) == 0 ? 1 : 0;
      at = end + 1;
    }
    return count;
  }
  bool WaitForCount(const std::string &linePrefix, int count) const {
    return WaitUntil([&] { return Count(linePrefix) >= count; });
  }

private:
  testing::TTempDir FDir;
  std::unique_ptr<TProcess> FProcess;
};

// The first child of process pid.
std::optional<pid_t> ChildOf(pid_t pid) {
  const std::string children =
      testing::ReadFileBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  if (children.empty()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(children));
}

constexpr const char *Loaded = "velmora-trace: loaded ";
constexpr const char *Reload = "velmora-trace: reload ";

TEST(DevelopmentMode, EditsReloadConsoleGoesToStandardErrorAndF12OpensTheInspector) {
  TDevRun run;
  run.AddSiteFile("index.html", ConsolePage("first"));
  run.AddSiteFile("css/style.css", "p { color: red }");
  run.AddSiteFile("parts/head.htm", "<b>head</b>");
  run.Start();
  ASSERT_TRUE(run.WaitForCount(Loaded, 1)) << run.Err();
  // The configuration rules of a build: ROOT/index.html is the start page.
  EXPECT_NE(run.Err().find("velmora-trace: loaded vel://site/index.html"), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("velmora-trace: watching 3 folders"), std::string::npos) << run.Err();

  // The page's console line is on standard error, nothing on standard output.
  EXPECT_TRUE(WaitUntil([&] { return run.Err().find("console-first") != std::string::npos; })) << run.Err();
  EXPECT_EQ(run.Out().find("console-"), std::string::npos) << run.Out();

  // Each change of the folder reloads the page once it is quiet; the reload
  // names the last changed file.
  struct TEdit {
    const char *What;
    std::function<void()> Do;
    const char *Named;
  };
  const std::vector<TEdit> edits{
      {"the page rewritten", [&] { run.AddSiteFile("index.html", ConsolePage("second")); }, "index.html"},
      {"a file in a folder", [&] { run.AddSiteFile("css/style.css", "p { color: blue }"); }, "css/style.css"},
      {"a file saved through a renamed temporary file",
       [&] {
         testing::WriteFileBytes(run.SitePath("parts/.head.htm.tmp"), "<b>new head</b>");
         fs::rename(run.SitePath("parts/.head.htm.tmp"), run.SitePath("parts/head.htm"));
       },
       "parts/head.htm"},
      {"a folder made after the start", [&] { fs::create_directories(run.SitePath("later")); }, "later"},
      {"a file in that folder", [&] { run.AddSiteFile("later/page.html", Page("later")); }, "later/page.html"},
  };
  for (const TEdit &edit : edits) {
    SCOPED_TRACE(edit.What);
    const int reloads = run.Count(Reload);
    const int loads = run.Count(Loaded);
    edit.Do();
    ASSERT_TRUE(run.WaitForCount(Reload, reloads + 1)) << run.Err();
    ASSERT_TRUE(run.WaitForCount(Loaded, loads + 1)) << run.Err();
    const std::string err = run.Err();
    const std::size_t lastReload = err.rfind(Reload);
    ASSERT_NE(lastReload, std::string::npos) << err;
    EXPECT_EQ(err.substr(lastReload + std::string(Reload).size(), std::string(edit.Named).size()), edit.Named) << err;
  }
  // What is served is what was saved.
  EXPECT_TRUE(WaitUntil([&] { return run.Err().find("console-second") != std::string::npos; })) << run.Err();

  // Hidden files (an editor's swap file) are not the site's: no reload.
  const int reloads = run.Count(Reload);
  run.AddSiteFile(".index.html.swp", "swap");
  ::usleep(static_cast<useconds_t>(std::chrono::microseconds(Watch).count()));
  EXPECT_EQ(run.Count(Reload), reloads) << run.Err();

  // F5 reloads; F12 opens the inspector.
  // The window belongs to the runtime, the tool's child.
  const std::optional<pid_t> runtime = ChildOf(run.Process().Pid());
  ASSERT_TRUE(runtime);
  const std::optional<std::string> window = WaitForWindow(*runtime, ExactName("Dev"));
  ASSERT_TRUE(window) << run.Err();
  Xdotool("windowactivate --sync " + *window);
  const int before = run.Count(Loaded);
  Xdotool("key F5");
  EXPECT_TRUE(run.WaitForCount(Loaded, before + 1)) << run.Err();
  Xdotool("key F12");
  EXPECT_TRUE(run.WaitForCount("velmora-trace: inspector window", 1) ||
              run.Count("velmora-trace: inspector attached") > 0)
      << run.Err();

  run.Process().Signal(SIGTERM);
  EXPECT_EQ(run.Process().WaitExit(), 0) << run.Err();
}

// run takes build's rules for what is left out: with the same options, what a
// page can fetch is what the package would hold, and an excluded file's
// change reloads nothing.
TEST(DevelopmentMode, ServesWhatBuildWouldPackWithTheSameOptions) {
  TDevRun run;
  run.AddSiteFile("index.html",
                  Page("<script>Promise.all(['drafts/a.html', 'keep.html', 'src/app.js.map', '.secret'].map("
                       "u => fetch(u).then(r => u + '=' + r.status, () => u + '=failed'))).then("
                       "a => console.log('statuses ' + a.join(' ')))</script>"));
  for (const char *file : {"drafts/a.html", "keep.html", "src/app.js.map", ".secret"}) {
    run.AddSiteFile(file, Page(file));
  }
  run.Start("--exclude drafts/ --exclude '*.map'");
  ASSERT_TRUE(run.WaitForCount(Loaded, 1)) << run.Err();
  EXPECT_TRUE(WaitUntil([&] { return run.Err().find("statuses ") != std::string::npos; })) << run.Err();
  EXPECT_NE(run.Err().find("statuses drafts/a.html=404 keep.html=200 src/app.js.map=404 .secret=404"),
            std::string::npos)
      << run.Err();
  // Only the folders served are watched: the top, src (drafts is left out).
  EXPECT_NE(run.Err().find("velmora-trace: watching 2 folders"), std::string::npos) << run.Err();

  // An excluded file changes: no reload; a served one: a reload naming it.
  const int reloads = run.Count(Reload);
  run.AddSiteFile("src/app.js.map", "{}");
  run.AddSiteFile("keep.html", Page("kept"));
  ASSERT_TRUE(run.WaitForCount(Reload, reloads + 1)) << run.Err();
  const std::string err = run.Err();
  EXPECT_EQ(err.find(std::string(Reload) + "src/app.js.map"), std::string::npos) << err;
  EXPECT_NE(err.find(std::string(Reload) + "keep.html"), std::string::npos) << err;

  run.Process().Signal(SIGTERM);
  EXPECT_EQ(run.Process().WaitExit(), 0) << run.Err();
}

// Packaged <audio> is read from the folder as from a package (the media
// source of the web process reads the file), and what a build would leave out
// does not load.
TEST(DevelopmentMode, MediaPlaysFromTheFolder) {
  TDevRun run;
  run.AddSiteFile("media/tone.wav",
                  testing::ReadFileBytes(std::string(velmora::testing::TestDataDir()) + "/media/tone.wav"));
  run.AddSiteFile("drafts/tone.wav",
                  testing::ReadFileBytes(std::string(velmora::testing::TestDataDir()) + "/media/tone.wav"));
  run.AddSiteFile("index.html",
                  Page("<script>for (const src of ['media/tone.wav', 'drafts/tone.wav', 'media/none.wav']) {"
                       "const a = new Audio();"
                       "a.onloadedmetadata = () => console.log('media ' + src + ' lasts ' + a.duration.toFixed(1));"
                       "a.onerror = () => console.log('media ' + src + ' error ' + a.error.code);"
                       "a.src = src; a.load(); }</script>"));
  // No sound device here: GStreamer falls back to a sink that plays nowhere.
  run.Environment.emplace_back("GST_PLUGIN_FEATURE_RANK=pulsesink:NONE,alsasink:NONE,jackaudiosink:NONE,"
                               "oss4sink:NONE,osssink:NONE,pipewiresink:NONE,openalsink:NONE");
  run.Start("--exclude drafts/");
  ASSERT_TRUE(run.WaitForCount(Loaded, 1)) << run.Err();
  EXPECT_TRUE(WaitUntil([&] {
    const std::string err = run.Err();
    return err.find("media media/tone.wav ") != std::string::npos &&
           err.find("media drafts/tone.wav ") != std::string::npos &&
           err.find("media media/none.wav ") != std::string::npos;
  })) << run.Err();
  const std::string err = run.Err();
  EXPECT_NE(err.find("media media/tone.wav lasts 1.0"), std::string::npos) << err;
  // Read by the web process itself, not answered by the app's request handler.
  EXPECT_EQ(err.find("velmora-trace: request //site/media/tone.wav"), std::string::npos) << err;
  EXPECT_NE(err.find("media drafts/tone.wav error"), std::string::npos) << err;
  EXPECT_NE(err.find("media media/none.wav error"), std::string::npos) << err;

  run.Process().Signal(SIGTERM);
  EXPECT_EQ(run.Process().WaitExit(), 0) << run.Err();
}

// An app serves its package whatever the development variables say, and
// offers the inspector only when built with DevTools=1.
TEST(DevelopmentMode, AppsIgnoreTheVariablesAndOfferTheInspectorOnlyWhenBuiltWithIt) {
  struct TRow {
    const char *Keys;
    bool Tools;
  };
  for (const TRow &row : {TRow{"AppTitle=Shipped\n", false}, TRow{"AppTitle=Shipped\nDevTools=1\n", true}}) {
    SCOPED_TRACE(row.Keys);
    TApp app;
    app.AddSiteFile("index.html", ConsolePage("packed"));
    app.Build(row.Keys);
    const testing::TTempDir other;
    testing::WriteFileBytes(other / "index.html", Page("folder"));
    app.SetEnvironment({"VELMORA_DEV_SITE=" + other.Path(), "VELMORA_DEV_ROOT=site",
                        "VELMORA_DEV_CONFIG=[Velmora]\nIndexPage=site/index.html\n"});
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
    EXPECT_EQ(app.CountEvents("devtools"), row.Tools ? 1 : 0) << app.Err();
    EXPECT_EQ(app.CountEvents("watching"), 0) << app.Err();
    const std::optional<std::string> window = app.MainWindow("Shipped");
    ASSERT_TRUE(window);
    Xdotool("windowactivate --sync " + *window);
    Xdotool("key F12");
    if (row.Tools) {
      EXPECT_TRUE(app.WaitForEvent("inspector show")) << app.Err();
    } else {
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(Watch).count()));
      EXPECT_EQ(app.CountEvents("inspector"), 0) << app.Err();
    }
    app.Process().Signal(SIGTERM);
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  }
}

} // namespace
} // namespace velmora::e2e
