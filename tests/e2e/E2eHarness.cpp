/*
 * Runs the end-to-end tests' processes and watches them from outside. TProcess forks and execs a
 * child with standard input from /dev/null and both output streams appended to one file, reaping
 * it on demand or killing it when destroyed. TApp lays out a private folder tree, builds the app
 * with the packer or objcopy, starts it through TProcess with an environment pointed at those
 * folders, then reads its trace lines back from stderr.txt. Free functions query the X server
 * through xdotool, xwininfo, xprop and ImageMagick's import. TDesktop checks the display and
 * starts openbox when no window manager runs.
 */
#include "e2e/E2eHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/TestPaths.h"
#include "util/RunFolder.h"

// Declared here because EnvironmentWith walks the test process's own environment through it.
extern char **environ;

namespace velmora::e2e {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::WriteFileBytes;

namespace {

// A word for the shell, quoted.
std::string Quote(const std::string &s) {
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s' and the shell sees one word.
  std::string quoted = "'";
  for (const char c : s) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines are dropped, so output ending in a newline adds no empty entry.
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The integer after "name" in text ("Width: 798"), or -1.
int NumberAfter(const std::string &text, const std::string &name) {
  const std::size_t at = text.find(name);
  if (at == std::string::npos) {
    return -1;
  }
  // atoi skips the blanks after the first occurrence of name and stops at the first non-digit, so
  // "Width: 798\n" gives 798; a name followed by no digits gives 0, not -1.
  return std::atoi(text.c_str() + at + name.size());
}

} // namespace

// ---- processes ----------------------------------------------------------------

TProcess::TProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                   const std::string &outputFile, const std::string &workDir) {
  // Everything the child needs is made before the fork: a child of a
  // threaded process may only make async-signal-safe calls before exec.
  std::vector<char *> args;
  for (const std::string &a : argv) {
    // execve takes char pointers; these point into the caller's strings, which outlive the call
    // since the constructor does not return before exec.
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char *> env;
  for (const std::string &e : environment) {
    env.push_back(const_cast<char *>(e.c_str()));
  }
  env.push_back(nullptr);
  // O_APPEND lets stdout and stderr share the descriptor without overwriting each other, and a
  // second run appends to the same file; O_CLOEXEC closes these originals at exec while the dup2
  // copies stay open.
  const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (output < 0 || input < 0) {
    throw std::runtime_error("cannot open the output of " + argv[0]);
  }
  FPid = ::fork();
  if (FPid == 0) {
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    // 126 for a failed chdir and 127 for a failed execve let WaitExit tell the two apart from the
    // program's own codes.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(output);
  ::close(input);
  // The parent's copies are closed before this check, so they are released whether or not the fork
  // succeeded.
  if (FPid < 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

TProcess::~TProcess() {
  // Running reaps a child that has already ended, so only a live child gets SIGKILL, and the wait
  // reaps it.
  if (Running()) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
}

bool TProcess::Running() {
  // Once reaped, the pid must not be waited on again; the cached code, 0 included since only its
  // presence is tested, answers every later call.
  if (FExitCode) {
    return false;
  }
  int status = 0;
  // WNOHANG returns 0 while the child runs; any return other than the pid counts as still running.
  const pid_t done = ::waitpid(FPid, &status, WNOHANG);
  if (done != FPid) {
    return true;
  }
  // A child ended by SIGKILL (9) gives 137.
  FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> TProcess::WaitExit(std::chrono::milliseconds bound) {
  // WaitUntil's result is dropped; FExitCode stays empty when the bound passes first.
  WaitUntil([&] { return !Running(); }, bound);
  return FExitCode;
}

void TProcess::Signal(int signal) const {
  ::kill(FPid, signal);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string> &overrides) {
  std::vector<std::string> result;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &o : overrides) {
      // Entries are matched by the text before '=', so HOME=/x drops the inherited HOME while PATH
      // is kept.
      replaced = replaced || o.substr(0, o.find('=')) == name;
    }
    if (!replaced) {
      result.push_back(entry);
    }
  }
  // Overrides come last, in their given order.
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

void ExpectNoSanitizerReport(const std::string &output, const std::string &who) {
  // Each sanitizer ends its report with one "SUMMARY: <name>Sanitizer: ..."
  // line; the report starts at its "==<pid>==ERROR:" line (UBSan's at the
  // "runtime error:" line before it).
  static const std::regex summary(R"(SUMMARY: [A-Za-z]+Sanitizer)");
  // Output without a summary line costs only this search.
  if (!std::regex_search(output, summary)) {
    return;
  }
  // The earliest match of either form starts the report; without one the whole output is shown.
  static const std::regex start(R"(==[0-9]+==ERROR:|[^\n]*runtime error:)");
  std::smatch found;
  const std::string report =
      std::regex_search(output, found, start) ? output.substr(static_cast<std::size_t>(found.position(0))) : output;
  // ADD_FAILURE is non-fatal, so the TApp destructor can call this.
  ADD_FAILURE() << who << " stopped on a sanitizer report:\n" << report;
}

// ---- apps ---------------------------------------------------------------------

TApp::TApp() {
  // These are the folders that Start points TMPDIR, HOME, the XDG variables and the working folder
  // at.
  for (const char *folder :
       {"site", "program", "tmp", "home/.config", "home/.local/share/applications", "home/.cache", "run"}) {
    fs::create_directories(FDir / folder);
  }
  // XDG_RUNTIME_DIR must be owned by the user with mode 0700.
  fs::permissions(FDir / "run", fs::perms::owner_all);
}

TApp::~TApp() {
  // Destroying the process first kills and reaps a still-running app, so stderr.txt is complete
  // before it is read.
  FProcess.reset();
  try {
    ExpectNoSanitizerReport(Err(), "the app");
  } catch (...) {
    // No memory left to read the output with: the test ends either way.
  }
}

void TApp::AddSiteFile(const std::string &path, const std::string &content) const {
  const fs::path file = fs::path(FDir / "site") / path;
  fs::create_directories(file.parent_path());
  WriteFileBytes(file.string(), content);
}

void TApp::AddProgramFile(const std::string &name, const std::string &content, bool executable) const {
  WriteFileBytes(ProgramDir() + "/" + name, content);
  if (executable) {
    fs::permissions(ProgramDir() + "/" + name, fs::perms::owner_exec, fs::perm_options::add);
  }
}

void TApp::Build(const std::string &keys) {
  // For keys "AppId=x" this gives "[Velmora]\nAppId=x\n", then the default IndexPage line.
  std::string config = "[Velmora]\n" + keys;
  if (!config.empty() && config.back() != '\n') {
    config += '\n';
  }
  // Any occurrence of IndexPage= in the keys suppresses the default.
  if (keys.find("IndexPage=") == std::string::npos) {
    config += "IndexPage=site/index.html\n";
  }
  WriteFileBytes(FDir / "vel-config", config);
  // The runtime keeps its symbols, so that a sanitizer's report from the app
  // names our functions (and the suppressions can match them).
  const testing::TCommandResult r =
      RunCommand(Quote(velmora::testing::PackExe()) + " build " + Quote(FDir / "site") + " -o " + Quote(Executable()) +
                 " --config " + Quote(FDir / "vel-config") + " --runtime " + Quote(velmora::testing::AppRuntimeExe()) +
                 " --no-strip");
  // ASSERT_EQ returns from Build only; the caller goes on unless it checks for fatal failures.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
}

void TApp::BuildWithSection(const std::optional<std::string> &section) {
  if (!section) {
    // Without a section the app is the bare runtime, with no package at all.
    fs::copy_file(velmora::testing::AppRuntimeExe(), Executable());
    return;
  }
  WriteFileBytes(FDir / "section.bin", *section);
  const testing::TCommandResult r =
      RunCommand("objcopy --add-section .rsrc.RCDATA.VELDATA=" + Quote(FDir / "section.bin") +
                 " --set-section-flags .rsrc.RCDATA.VELDATA=noload,readonly " +
                 Quote(velmora::testing::AppRuntimeExe()) + " " + Quote(Executable()));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
}

void TApp::InstallDocumentRecorder() const {
  const std::string recorder = FDir / "record.sh";
  // Writing to a .part file and renaming it in the same folder means a reader of RecordFile never
  // sees half a line.
  WriteFileBytes(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" > " + Quote(RecordFile() + ".part") + " && mv " +
                               Quote(RecordFile() + ".part") + " " + Quote(RecordFile()) + "\n");
  fs::permissions(recorder, fs::perms::owner_exec, fs::perm_options::add);
  // The entry and mimeapps.list lie under the XDG data and config homes that Start sets, so
  // opening a text/plain file runs the recorder with the path as %f.
  WriteFileBytes(FDir / "home/.local/share/applications/velmora-e2e-recorder.desktop",
                 "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder +
                     " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  WriteFileBytes(FDir / "home/.config/mimeapps.list",
                 "[Default Applications]\ntext/plain=velmora-e2e-recorder.desktop\n");
}

TProcess &TApp::Start(const std::vector<std::string> &arguments) {
  std::vector<std::string> overrides{
      "TMPDIR=" + TemporalDir(),
      "HOME=" + (FDir / "home"),
      "XDG_CONFIG_HOME=" + (FDir / "home/.config"),
      "XDG_DATA_HOME=" + (FDir / "home/.local/share"),
      "XDG_CACHE_HOME=" + (FDir / "home/.cache"),
      "XDG_RUNTIME_DIR=" + (FDir / "run"),
      "VELMORA_TRACE=1",
      "VELMORA_AUDIO_SINK=fakesink sync=true",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "NO_AT_BRIDGE=1",
      "GDK_BACKEND=x11",
  };
  for (const std::string &o : FEnvironment) {
    // The name keeps its '=', so "HOME=" does not match "HOMEDIR=..."; an entry without '=' gives
    // an empty name, which matches and removes every default.
    const std::string name = o.substr(0, o.find('=') + 1);
    std::erase_if(overrides, [&](const std::string &d) { return d.rfind(name, 0) == 0; });
    overrides.push_back(o);
  }
  std::vector<std::string> argv{Executable()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Replacing FProcess kills an earlier run; stderr.txt is appended to, so Events sees the events
  // of every run of this TApp.
  FProcess = std::make_unique<TProcess>(argv, EnvironmentWith(overrides), FDir / "stderr.txt", ProgramDir());
  return *FProcess;
}

std::string TApp::Err() const {
  return ReadFileBytes(FDir / "stderr.txt");
}

std::vector<std::string> TApp::Events() const {
  static const std::string prefix = "velmora-trace: ";
  std::vector<std::string> events;
  for (const std::string &line : Lines(Err())) {
    if (line.rfind(prefix, 0) == 0) {
      events.push_back(line.substr(prefix.size()));
    }
  }
  return events;
}

bool TApp::WaitForEvent(const std::string &event, bool prefix, std::chrono::milliseconds bound) const {
  // Each poll rereads the whole of stderr.txt.
  return WaitUntil(
      [&] {
        for (const std::string &e : Events()) {
          if (prefix ? e.rfind(event, 0) == 0 : e == event) {
            return true;
          }
        }
        return false;
      },
      bound);
}

int TApp::CountEvents(const std::string &prefix) const {
  int count = 0;
  for (const std::string &e : Events()) {
    count += e.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return count;
}

bool TApp::WaitUntilReady() const {
  // Each wait has its own Patience bound, so the total may reach twice that.
  return WaitForEvent("shown ", true) && WaitForEvent("loaded ", true);
}

std::optional<std::string> TApp::MainWindow(const std::string &title) const {
  std::optional<std::string> found;
  // Shown by the program is not yet viewable on the screen: the window
  // manager maps its frame a moment later.
  WaitUntil([&] {
    // Start must have been called; the name must equal title exactly, and only visible windows
    // count.
    for (const std::string &window : FindWindows(FProcess->Pid(), ExactName(title))) {
      // The notification icon carries the title too, in a window of icon size.
      const TGeometry g = ClientGeometry(window);
      // Any window larger than 64 in either direction qualifies; with several, the last one listed
      // is kept.
      if (g.Width > 64 || g.Height > 64) {
        found = window;
      }
    }
    return found.has_value();
  });
  return found;
}

std::vector<std::string> TApp::TemporaryCopies(const std::string &extension) const {
  static const std::regex letters("[A-Za-z]{10}");
  std::vector<std::string> copies;
  for (auto it = fs::recursive_directory_iterator(TemporalDir()); it != fs::recursive_directory_iterator(); ++it) {
    // Copies lie in a run's folder directly inside the temporary folder.
    if (it.depth() >= 1) {
      it.disable_recursion_pending();
    }
    const std::string name = it->path().filename().string();
    // For ".pdf", "AbCdEfGhIj.pdf" passes: 14 characters, ".pdf" from index 10, ten letters before
    // it.
    if (name.size() == 10 + extension.size() && name.substr(10) == extension &&
        std::regex_match(name.substr(0, 10), letters)) {
      copies.push_back(it->path().string());
    }
  }
  return copies;
}

std::vector<std::string> TApp::RunFolders() const {
  std::vector<std::string> folders;
  for (const auto &entry : fs::directory_iterator(TemporalDir())) {
    const std::optional<TRunIdentity> run = TRunFolder::ParseName(entry.path().filename().string());
    // is_directory follows links, so the is_symlink check keeps out links to folders.
    if (run && run->Uid == ::geteuid() && entry.is_directory() && !entry.is_symlink()) {
      folders.push_back(entry.path().string());
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// ---- the X server -------------------------------------------------------------

std::string Xdotool(const std::string &arguments) {
  return RunCommand("xdotool " + arguments).Out;
}

std::vector<std::string> FindWindows(pid_t pid, const std::string &nameRegex, bool onlyVisible) {
  // With --all a window must match both the pid and the name; xdotool prints one window id per
  // line.
  return Lines(Xdotool("search --all --pid " + std::to_string(pid) + (onlyVisible ? " --onlyvisible" : "") +
                       " --name " + Quote(nameRegex)));
}

std::optional<std::string> WaitForWindow(pid_t pid, const std::string &nameRegex, std::chrono::milliseconds bound) {
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        const std::vector<std::string> windows = FindWindows(pid, nameRegex);
        if (!windows.empty()) {
          found = windows.front();
        }
        return found.has_value();
      },
      bound);
  return found;
}

std::string WindowName(const std::string &window) {
  std::string name = Xdotool("getwindowname " + window);
  // Trailing newlines are stripped; any other characters stay.
  while (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return name;
}

TGeometry ClientGeometry(const std::string &window) {
  // xwininfo gives the client's absolute position exactly under a
  // reparenting window manager.
  const std::string info = RunCommand("xwininfo -id " + window).Out;
  // A field missing from the output gives -1.
  return {NumberAfter(info, "Absolute upper-left X:"), NumberAfter(info, "Absolute upper-left Y:"),
          NumberAfter(info, "Width:"), NumberAfter(info, "Height:")};
}

TFrame FrameExtents(const std::string &window) {
  const std::string text = RunCommand("xprop -id " + window + " _NET_FRAME_EXTENTS").Out;
  TFrame frame;
  // Without the property xprop prints no " = ", and the frame stays all zero.
  const std::size_t at = text.find(" = ");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, " = %d, %d, %d, %d", &frame.Left, &frame.Right, &frame.Top, &frame.Bottom) != 4) {
    // sscanf may have filled some fields before stopping, so a partial parse is reset to zero.
    frame = TFrame{};
  }
  return frame;
}

TGeometry OuterGeometry(const std::string &window) {
  const TGeometry client = ClientGeometry(window);
  const TFrame frame = FrameExtents(window);
  // A client at (100, 80), 800x600, with extents 2, 2, 24, 2 gives (98, 56), 804x626.
  return {client.X - frame.Left, client.Y - frame.Top, client.Width + frame.Left + frame.Right,
          client.Height + frame.Top + frame.Bottom};
}

std::string WindowState(const std::string &window) {
  return RunCommand("xprop -id " + window + " _NET_WM_STATE").Out;
}

std::string ScreenPixel(int x, int y) {
  const std::string text = RunCommand("import -silent -window root -crop 1x1+" + std::to_string(x) + "+" +
                                      std::to_string(y) + " +repage -depth 8 txt:-")
                               .Out;
  // "# ImageMagick pixel enumeration: ..." then "0,0: (200,30,40)  #C81E28  srgb(...)".
  const std::size_t line = text.find('\n');
  // The header line also holds '#', so the search starts after it; with no second line the raw
  // output is returned.
  const std::size_t at = line == std::string::npos ? line : text.find('#', line);
  return at == std::string::npos ? text : text.substr(at, 7);
}

std::string ExactName(const std::string &name) {
  std::string regex = "^";
  for (const char c : name) {
    // Metacharacters are escaped, so "a.b" becomes "^a\.b$".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      regex += '\\';
    }
    regex += c;
  }
  return regex + "$";
}

// ---- the desktop --------------------------------------------------------------

bool TDesktop::HasWindowManager() {
  // xprop prints "window id #" only when the root carries a window manager's check window.
  return RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK").Out.find("window id #") != std::string::npos;
}

void TDesktop::SetUp() {
  // A new X server may show its socket a moment before it answers.
  if (!WaitUntil([] { return RunCommand("xdpyinfo >/dev/null 2>&1").ExitCode == 0; }, 10s)) {
    // main adds this environment only when DISPLAY is set, so getenv here is not null.
    ADD_FAILURE() << "the display " << std::getenv("DISPLAY") << " does not answer";
    return;
  }
  // Without openbox nothing is started; the tests needing a window manager then skip through
  // VELMORA_REQUIRE_WINDOW_MANAGER.
  if (HasWindowManager() || RunCommand("command -v openbox").ExitCode != 0) {
    return;
  }
  // A home of its own, so that no user configuration changes its behaviour.
  FHome = std::make_unique<testing::TTempDir>();
  // execve does no PATH search, so the full path that command -v prints is used.
  const std::string openbox = Lines(RunCommand("command -v openbox").Out).front();
  FWindowManager = std::make_unique<TProcess>(std::vector<std::string>{openbox, "--sm-disable"},
                                              EnvironmentWith({"HOME=" + FHome->Path()}), *FHome / "openbox.log");
  if (!WaitUntil([] { return HasWindowManager(); }, 10s)) {
    // Installed but not running: the cases that need it would only be skipped.
    ADD_FAILURE() << "openbox did not start: " << ReadFileBytes(*FHome / "openbox.log");
  }
}

void TDesktop::TearDown() {
  if (FWindowManager) {
    // SIGTERM gives openbox up to 5 s to end; reset then sends SIGKILL if it still runs.
    FWindowManager->Signal(SIGTERM);
    FWindowManager->WaitExit(5s);
    FWindowManager.reset();
  }
  // The home is removed only after openbox has ended.
  FHome.reset();
}

} // namespace velmora::e2e
