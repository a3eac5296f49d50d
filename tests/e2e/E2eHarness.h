#pragma once

// What the end-to-end tests drive the real runtime with: apps made by
// velmora-pack from sites written at test time, each run as its own process
// with a private temporary folder and home, observed through its event trace
// (VELMORA_TRACE, see app/EventTrace.h) and through the X server (xdotool,
// xprop, ImageMagick's import), on the display that run-headless.sh provides
// and under a window manager that the suite starts itself.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestZip.h"

namespace velmora::e2e {

using namespace std::chrono_literals;

// How long anything the tests wait for may take: a bound against hangs, not
// a measure (web engine start-up on a loaded machine takes seconds).
inline constexpr std::chrono::milliseconds Patience = 30s;
// How long the tests watch to see that something does not happen.
inline constexpr std::chrono::milliseconds Watch = 1500ms;

// Polls done() every 50 ms until it holds or bound has passed.
template <typename TDone> bool WaitUntil(TDone done, std::chrono::milliseconds bound = Patience) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    ::usleep(50'000);
  }
  return true;
}

// A child process whose standard output and error go to files; killed by its
// own pid when the object goes while it still runs.
class TProcess {
public:
  // argv[0] is the program's path; environment holds "NAME=value" strings;
  // workDir "" keeps the test's own folder.
  TProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
           const std::string &outputFile, const std::string &workDir = "");
  TProcess(const TProcess &) = delete;
  TProcess &operator=(const TProcess &) = delete;
  ~TProcess();

  [[nodiscard]] pid_t Pid() const noexcept { return FPid; }
  [[nodiscard]] bool Running();
  // The exit code once the process has ended within bound (128 + the signal
  // when a signal ended it); nullopt when it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds bound = Patience);
  void Signal(int signal) const;

private:
  pid_t FPid = -1;
  std::optional<int> FExitCode;
};

// The environment of the test process with the given variables replaced or
// added ("NAME=value").
[[nodiscard]] std::vector<std::string> EnvironmentWith(const std::vector<std::string> &overrides);

// Fails the running test when output (a program's standard error) holds a
// report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer:
// in a sanitizer build an app that ends on one fails the test that ran it,
// whatever else the test checks.
void ExpectNoSanitizerReport(const std::string &output, const std::string &who);

// One app for one test: the site folder, the app built from it, the app's
// private folders, and the running app.
class TApp {
public:
  static constexpr const char *RootName = "site";

  TApp();
  TApp(const TApp &) = delete;
  TApp &operator=(const TApp &) = delete;
  ~TApp();

  // A file of the site (path relative to the site's root folder).
  void AddSiteFile(const std::string &path, const std::string &content) const;
  // A file beside the app's executable.
  void AddProgramFile(const std::string &name, const std::string &content, bool executable) const;
  // Builds the app with this configuration text (the keys of section
  // [Velmora], one "KEY=value" per line); IndexPage defaults to
  // site/index.html.
  void Build(const std::string &keys);
  // Makes the app by hand: the runtime with section as its package.
  void BuildWithSection(const std::optional<std::string> &section);
  // Opening documents: text files go to a recorder that writes the path it
  // was given into RecordFile().
  void InstallDocumentRecorder() const;

  // Variables ("NAME=value") that replace what Start gives the app (another
  // display back-end, a session bus, a scale).
  void SetEnvironment(std::vector<std::string> overrides) { FEnvironment = std::move(overrides); }
  // Starts the app with these command-line arguments.
  TProcess &Start(const std::vector<std::string> &arguments = {});
  [[nodiscard]] TProcess &Process() { return *FProcess; }

  // Standard error of the app so far, and its trace events in order (each
  // line "velmora-trace: EVENT" without the prefix).
  [[nodiscard]] std::string Err() const;
  [[nodiscard]] std::vector<std::string> Events() const;
  // Waits for an event equal to event (or beginning with it when prefix).
  bool WaitForEvent(const std::string &event, bool prefix = false, std::chrono::milliseconds bound = Patience) const;
  [[nodiscard]] int CountEvents(const std::string &prefix) const;
  // Waits until the main window has been shown and its page loaded.
  bool WaitUntilReady() const;
  // The app's visible main window: a visible window of the app named title
  // that is not its notification icon; waits for it.
  [[nodiscard]] std::optional<std::string> MainWindow(const std::string &title) const;

  [[nodiscard]] std::string Path(const std::string &relative) const { return FDir / relative; }
  [[nodiscard]] std::string ProgramDir() const { return FDir / "program"; }
  [[nodiscard]] std::string Executable() const { return FDir / "program/app"; }
  [[nodiscard]] std::string TemporalDir() const { return FDir / "tmp"; }
  [[nodiscard]] std::string RecordFile() const { return FDir / "opened.txt"; }
  // The files in the app's temporary folder, or in a folder directly inside
  // it, whose names are 10 letters and the extension (a temporary copy's
  // form).
  [[nodiscard]] std::vector<std::string> TemporaryCopies(const std::string &extension) const;
  // The private folders of runs of this user in the app's temporary folder
  // (folders, not links), as full paths, sorted.
  [[nodiscard]] std::vector<std::string> RunFolders() const;

private:
  testing::TTempDir FDir;
  std::unique_ptr<TProcess> FProcess;
  std::vector<std::string> FEnvironment;
};

// ---- the X server ------------------------------------------------------------

struct TGeometry {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

struct TFrame {
  int Left = 0;
  int Right = 0;
  int Top = 0;
  int Bottom = 0;
};

// Runs xdotool with these arguments; its standard output.
std::string Xdotool(const std::string &arguments);
// The windows of process pid whose name matches the regular expression
// nameRegex (xdotool's syntax), the visible ones only when onlyVisible.
[[nodiscard]] std::vector<std::string> FindWindows(pid_t pid, const std::string &nameRegex, bool onlyVisible = true);
std::optional<std::string> WaitForWindow(pid_t pid, const std::string &nameRegex,
                                         std::chrono::milliseconds bound = Patience);
[[nodiscard]] std::string WindowName(const std::string &window);
// The client area on the screen.
[[nodiscard]] TGeometry ClientGeometry(const std::string &window);
// The frame the window manager draws around the window.
[[nodiscard]] TFrame FrameExtents(const std::string &window);
// The window's outer size: client area and frame.
[[nodiscard]] TGeometry OuterGeometry(const std::string &window);
// The atoms of the window's _NET_WM_STATE, as xprop names them.
[[nodiscard]] std::string WindowState(const std::string &window);
// The colour of a pixel of the screen as "#RRGGBB".
[[nodiscard]] std::string ScreenPixel(int x, int y);
// An exact regular expression for a window name.
[[nodiscard]] std::string ExactName(const std::string &name);

// ---- the desktop -------------------------------------------------------------

// The window manager of the suite: one that runs already, or openbox started
// for the suite and stopped by its pid at the end.
class TDesktop : public ::testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] static bool HasWindowManager();

private:
  std::unique_ptr<testing::TTempDir> FHome;
  std::unique_ptr<TProcess> FWindowManager;
};

// Skips the test when no window manager runs (frames, stacking, maximising
// and the close command are the window manager's).
#define VELMORA_REQUIRE_WINDOW_MANAGER()                                                                               \
  do {                                                                                                                 \
    if (!::velmora::e2e::TDesktop::HasWindowManager()) {                                                               \
      GTEST_SKIP() << "no window manager (install openbox)";                                                           \
    }                                                                                                                  \
  } while (false)

} // namespace velmora::e2e
