/*
 * Starts and stops the desktop helper processes that the end-to-end tests need: a private
 * dbus-daemon, the test's tray watcher, trayer and weston. Each constructor builds an argument
 * vector and launches it as a TProcess, with its log in a temporary folder of its own, and each
 * destructor stops it with SIGTERM and a bounded wait. The Ready methods poll with WaitUntil for a
 * sign that the service answers: a bus call, a log line, a visible window or a socket file. The
 * bus must exist before the watcher, whose constructor reads the bus address.
 */
#include "e2e/DesktopServices.h"
#include "support/TestPaths.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace velmora::e2e {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunCommand;

namespace {

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string &s) {
  std::string quoted = "'";
  for (const char c : s) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string Which(const std::string &program) {
  std::string path = RunCommand("command -v " + program).Out;
  // Keeps only the first line of the output of command -v. The result is empty when the program is
  // not found, which the Installed checks rely on.
  return path.substr(0, path.find('\n'));
}

void Stop(std::unique_ptr<TProcess> &process) {
  if (process && process->Running()) {
    process->Signal(SIGTERM);
    // Waits at most five seconds after SIGTERM, so a process that hangs cannot block a destructor
    // for longer.
    process->WaitExit(5s);
  }
  process.reset(); // killed by its pid if it is still there
}

} // namespace

// ---- the session bus ------------------------------------------------------------

TSessionBus::TSessionBus() : FAddress("unix:path=" + (FDir / "bus")) {
  // --nofork keeps the daemon in the foreground as the tracked process, so Stop signals the daemon
  // itself and not a parent that has already exited.
  FDaemon = std::make_unique<TProcess>(
      std::vector<std::string>{Which("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=" + FAddress},
      EnvironmentWith({}), FDir / "daemon.log");
}

TSessionBus::~TSessionBus() {
  Stop(FDaemon);
}

bool TSessionBus::Ready() const {
  return WaitUntil([&] {
    // Calls GetId on the bus driver. A zero exit code from gdbus means the daemon accepts
    // connections on FAddress.
    return Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId").ExitCode == 0;
  });
}

testing::TCommandResult TSessionBus::Call(const std::string &dest, const std::string &path, const std::string &method,
                                          const std::string &arguments) const {
  // arguments is appended unquoted, so callers can pass several gdbus arguments in one string. The
  // 2>&1 puts gdbus errors into Out as well.
  return RunCommand("gdbus call --address " + Quote(FAddress) + " --timeout 10 --dest " + Quote(dest) +
                    " --object-path " + Quote(path) + " --method " + Quote(method) + " " + arguments + " 2>&1");
}

// ---- the watcher ---------------------------------------------------------------

TTrayWatcher::TTrayWatcher(const TSessionBus &bus) {
  FProcess =
      std::make_unique<TProcess>(std::vector<std::string>{velmora::testing::SniWatcherExe()},
                                 EnvironmentWith({"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()}), FDir / "watcher.log");
}

TTrayWatcher::~TTrayWatcher() {
  Stop();
}

void TTrayWatcher::Stop() {
  velmora::e2e::Stop(FProcess);
}

std::string TTrayWatcher::Output() const {
  return ReadFileBytes(FDir / "watcher.log");
}

bool TTrayWatcher::Ready() const {
  // Requires the newline after ready, so the check only passes once the watcher has written the
  // whole line.
  return WaitUntil([&] { return Output().find("ready\n") != std::string::npos; });
}

std::vector<std::string> TTrayWatcher::Items() const {
  std::vector<std::string> items;
  std::istringstream in(Output());
  std::string line;
  const std::string prefix = "registered ";
  while (std::getline(in, line)) {
    // rfind from position 0 only checks whether the line begins with the prefix; for "registered
    // :1.5" the item stored is ":1.5".
    if (line.rfind(prefix, 0) == 0) {
      items.push_back(line.substr(prefix.size()));
    }
  }
  return items;
}

// ---- trayer --------------------------------------------------------------------

bool TXEmbedTray::Installed() {
  return !Which("trayer").empty();
}

TXEmbedTray::TXEmbedTray() {
  FProcess = std::make_unique<TProcess>(
      std::vector<std::string>{Which("trayer"), "--edge", "top", "--align", "right", "--widthtype", "request",
                               "--height", "32", "--SetDockType", "true", "--transparent", "false", "--expand", "true"},
      EnvironmentWith({}), FDir / "trayer.log");
}

TXEmbedTray::~TXEmbedTray() {
  Stop(FProcess);
}

bool TXEmbedTray::Ready() const {
  return WaitUntil([] { return !Xdotool("search --onlyvisible --class trayer").empty(); });
}

std::string TXEmbedTray::Log() const {
  return ReadFileBytes(FDir / "trayer.log");
}

// ---- weston --------------------------------------------------------------------

bool TWeston::Installed() {
  return !Which("weston").empty();
}

TWeston::TWeston(TBackEnd backEnd) {
  // The compositor's socket lives in its runtime folder, which must be
  // private to the user.
  fs::create_directories(FDir / "run");
  ::chmod((FDir / "run").c_str(), 0700);
  std::vector<std::string> argv{Which("weston"), "--socket=wayland-velmora", "--no-config", "--idle-time=0"};
  if (backEnd == TBackEnd::Headless) {
    argv.emplace_back("--backend=headless-backend.so");
  } else {
    // Drawn by the CPU: Xvfb has no GL. Newer westons name the renderer.
    const bool namesRenderer = RunCommand("weston --help 2>&1").Out.find("--renderer") != std::string::npos;
    argv.insert(argv.end(), {"--backend=x11-backend.so", namesRenderer ? "--renderer=pixman" : "--use-pixman",
                             "--width=800", "--height=600"});
  }
  FProcess =
      std::make_unique<TProcess>(argv, EnvironmentWith({"XDG_RUNTIME_DIR=" + (FDir / "run")}), FDir / "weston.log");
}

std::optional<std::string> TWeston::X11Window() const {
  // Found by its class ("weston-1"): it carries neither a process id nor a
  // name that xdotool reads.
  std::optional<std::string> found;
  WaitUntil([&] {
    // xdotool prints one window id per line; the first id found is kept.
    const std::string out = Xdotool("search --classname '^weston-[0-9]+$'");
    if (!out.empty()) {
      found = out.substr(0, out.find('\n'));
    }
    return found.has_value();
  });
  return found;
}

TWeston::~TWeston() {
  Stop(FProcess);
}

bool TWeston::Ready() const {
  // Waits up to ten seconds for the socket file that --socket names inside the private runtime
  // folder.
  return WaitUntil([&] { return fs::exists(FDir / "run/wayland-velmora"); }, 10s);
}

std::string TWeston::Log() const {
  return ReadFileBytes(FDir / "weston.log");
}

std::vector<std::string> TWeston::Environment() const {
  // An absolute WAYLAND_DISPLAY needs no runtime folder of the compositor's.
  return {"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + (FDir / "run/wayland-velmora")};
}

} // namespace velmora::e2e
