// The runtime on Wayland: apps run on a headless weston that the tests start,
// observed through their event trace and through what GTK asks of the
// compositor (WAYLAND_DEBUG=client on standard error). Without a seat on the
// headless compositor nothing can be typed or clicked here; keyboard and
// mouse are the X11 tests' part.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/DesktopServices.h"
#include "e2e/E2eHarness.h"

namespace velmora::e2e {
namespace {

std::string Page(const std::string &body) {
  return "<!doctype html><html><head><title>The page's own title</title></head><body>" + body + "</body></html>";
}

struct TSize {
  int Width = -1;
  int Height = -1;
  bool operator==(const TSize &) const = default;
};

void PrintTo(const TSize &size, std::ostream *out) {
  *out << size.Width << "x" << size.Height;
}

// What the app last asked of the compositor for its toplevel titled title.
struct TToplevelRequests {
  std::optional<std::string> Toplevel; // "xdg_toplevel@N" of the last such window
  TSize Geometry;                      // set_window_geometry, width and height
  TSize MinSize;
  TSize MaxSize;
  int Destroyed = 0; // how often a toplevel of that title was unmapped
  int Created = 0;   // how often one was made
};

// Reads the client side of the Wayland protocol as libwayland writes it:
// "[  1234.567]  -> xdg_surface@18.set_window_geometry(26, 23, 900, 700)";
// libwayland 1.22 and later write "xdg_surface#18" and may name the queue
// ("{Default Queue}") before the arrow.
TToplevelRequests RequestsFor(const std::string &log, const std::string &title) {
  static const std::regex getToplevel(R"(-> (xdg_surface[@#]\d+)\.get_toplevel\(new id (xdg_toplevel[@#]\d+)\))");
  static const std::regex call(R"(-> ((?:xdg_surface|xdg_toplevel)[@#]\d+)\.(\w+)\((.*)\)$)");
  TToplevelRequests result;
  std::string surface;  // of the toplevel being made or shown
  std::string toplevel; // likewise
  std::string titled;   // "" until the current toplevel got the title
  std::string titledSurface;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, getToplevel)) {
      surface = m[1];
      toplevel = m[2];
      continue;
    }
    if (!std::regex_search(line, m, call)) {
      continue;
    }
    const std::string object = m[1];
    const std::string request = m[2];
    const std::string args = m[3];
    if (object == toplevel && request == "set_title") {
      if (args == "\"" + title + "\"" && titled != toplevel) {
        titled = toplevel;
        titledSurface = surface;
        result.Toplevel = toplevel;
        ++result.Created;
      }
      continue;
    }
    if (titled.empty()) {
      continue;
    }
    int a = 0, b = 0, c = 0, d = 0;
    if (object == titledSurface && request == "set_window_geometry" &&
        std::sscanf(args.c_str(), "%d, %d, %d, %d", &a, &b, &c, &d) == 4) {
      result.Geometry = {c, d};
    } else if (object == titled && request == "set_min_size" && std::sscanf(args.c_str(), "%d, %d", &a, &b) == 2) {
      result.MinSize = {a, b};
    } else if (object == titled && request == "set_max_size" && std::sscanf(args.c_str(), "%d, %d", &a, &b) == 2) {
      result.MaxSize = {a, b};
    } else if (object == titled && request == "destroy") {
      ++result.Destroyed;
      titled.clear();
    }
  }
  return result;
}

// One compositor for the suite.
class Wayland : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (TWeston::Installed()) {
      FWeston = std::make_unique<TWeston>();
    }
  }
  static void TearDownTestSuite() { FWeston.reset(); }

  void SetUp() override {
    if (!FWeston) {
      GTEST_SKIP() << "weston is not installed (scripts/install-deps.sh installs it)";
    }
    ASSERT_TRUE(FWeston->Ready()) << FWeston->Log();
  }

  // An app on the compositor; extra: further variables ("NAME=value").
  static void StartOnWayland(TApp &app, std::vector<std::string> extra = {}) {
    std::vector<std::string> environment = FWeston->Environment();
    environment.push_back("WAYLAND_DEBUG=client");
    environment.insert(environment.end(), extra.begin(), extra.end());
    app.SetEnvironment(environment);
    app.Start();
  }

  static std::unique_ptr<TWeston> FWeston;
};

std::unique_ptr<TWeston> Wayland::FWeston;

// ---- sizes ----------------------------------------------------------------------

struct TWaylandSizeCase {
  const char *Name;
  const char *Keys;
  TSize Geometry; // the outer size: GTK's title bar included, its shadow not
  TSize MinSize;
  TSize MaxSize;                  // 0: none
  std::vector<std::string> Notes; // "wayland ..." trace events besides placement
};

void PrintTo(const TWaylandSizeCase &row, std::ostream *out) {
  *out << row.Name;
}

class WaylandSizes : public Wayland, public ::testing::WithParamInterface<TWaylandSizeCase> {};

TEST_P(WaylandSizes, ReachTheCompositorAsConfigured) {
  const TWaylandSizeCase &c = GetParam();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>sizes</p>"));
  app.Build(std::string("AppTitle=Sizes\n") + c.Keys);
  StartOnWayland(app);
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  TToplevelRequests requests;
  // The first frame is drawn right after the window is shown.
  EXPECT_TRUE(WaitUntil(
      [&] {
        requests = RequestsFor(app.Err(), "Sizes");
        return requests.Geometry.Width > 0;
      },
      Patience));
  EXPECT_EQ(requests.Geometry, c.Geometry);
  EXPECT_EQ(requests.MinSize, c.MinSize);
  EXPECT_EQ(requests.MaxSize, c.MaxSize);
  // The desktop finds the app by its executable's name, as on X11.
  EXPECT_NE(app.Err().find(".set_app_id(\"app\")"), std::string::npos);
  // What the compositor alone decides is said, not silently dropped.
  std::vector<std::string> notes;
  for (const std::string &e : app.Events()) {
    if (e.rfind("wayland ", 0) == 0) {
      notes.push_back(e);
    }
  }
  std::vector<std::string> expected{"wayland placement"};
  expected.insert(expected.end(), c.Notes.begin(), c.Notes.end());
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(app.Err().find("Gtk-CRITICAL"), std::string::npos) << app.Err();
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandSizes,
    ::testing::Values(
        TWaylandSizeCase{"ConfiguredSizeAndLimits",
                         "AppWindowWidth=900\nAppWindowHeight=700\nAppWindowMinWidth=700\nAppWindowMinHeight=500\n"
                         "AppWindowMaxWidth=1000\nAppWindowMaxHeight=800\n",
                         {900, 700},
                         {700, 500},
                         {1000, 800},
                         {}},
        TWaylandSizeCase{
            "DesignedMinimum", "AppWindowWidth=200\nAppWindowHeight=100\n", {300, 200}, {300, 200}, {0, 0}, {}},
        TWaylandSizeCase{"MaximumHeightAloneAndOnTop",
                         "AppWindowMaxHeight=450\nAppWindowOrder=1\n",
                         {800, 450},
                         {300, 200},
                         {32767, 450},
                         {"wayland on-top"}}),
    [](const ::testing::TestParamInfo<TWaylandSizeCase> &row) { return std::string(row.param.Name); });

// ---- the access password -------------------------------------------------------------

TEST_F(Wayland, ThePromptComesFirstAndClosingItEndsTheApp) {
  TApp app;
  app.AddSiteFile("index.html", Page("<p>inside</p>"));
  app.Build("AppTitle=Locked\nAppPassword=secret\n");
  StartOnWayland(app);
  // The prompt is on the compositor, titled as the app.
  EXPECT_TRUE(WaitUntil([&] { return RequestsFor(app.Err(), "Locked").Geometry.Width > 0; })) << app.Err();
  EXPECT_FALSE(app.Process().WaitExit(Watch));
  EXPECT_EQ(app.CountEvents("shown"), 0);
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  EXPECT_EQ(app.CountEvents("shown"), 0) << app.Err();
  EXPECT_EQ(app.CountEvents("request"), 0) << app.Err();
  EXPECT_EQ(RequestsFor(app.Err(), "Locked").Created, 1);
}

// Typed on a compositor nested in the X server, whose keyboard it takes over:
// the prompt has the focus when it opens, closes only on the exact password,
// and the main window follows.
TEST_F(Wayland, TheTypedPasswordOpensTheMainWindow) {
  TWeston nested(TWeston::TBackEnd::NestedInX11);
  ASSERT_TRUE(nested.Ready()) << nested.Log();
  const std::optional<std::string> screen = nested.X11Window();
  ASSERT_TRUE(screen) << nested.Log();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>inside</p>"));
  app.Build("AppTitle=Locked\nAppPassword=secret\n");
  std::vector<std::string> environment = nested.Environment();
  environment.push_back("WAYLAND_DEBUG=client");
  app.SetEnvironment(environment);
  app.Start();
  ASSERT_TRUE(WaitUntil([&] { return RequestsFor(app.Err(), "Locked").Geometry.Width > 0; })) << app.Err();
  Xdotool("windowactivate --sync " + *screen);
  Xdotool("type --delay 20 Secret");
  EXPECT_FALSE(app.WaitForEvent("shown ", true, Watch));
  Xdotool("key Home Delete");
  Xdotool("type s");
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  // The prompt went before the main window came: two toplevels of that title.
  EXPECT_EQ(RequestsFor(app.Err(), "Locked").Created, 2);
  EXPECT_EQ(RequestsFor(app.Err(), "Locked").Destroyed, 1);
  EXPECT_EQ(app.Err().find("CRITICAL"), std::string::npos) << app.Err();
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
}

// ---- the notification icon ----------------------------------------------------------

TEST_F(Wayland, TheTrayIconIsAStatusNotifierItemWhereAWatcherRunsAndNothingElse) {
  // No session bus: no icon, said in the trace, and no complaint from GTK.
  {
    TApp app;
    app.AddSiteFile("index.html", Page("<p>tray</p>"));
    app.Build("AppTitle=Tray\nUseTrayIcon=1\n");
    StartOnWayland(app);
    ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
    EXPECT_TRUE(app.WaitForEvent("tray none")) << app.Err();
    EXPECT_EQ(app.Err().find("Gtk-CRITICAL"), std::string::npos) << app.Err();
    app.Process().Signal(SIGTERM);
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  }
  // A panel's watcher: the item registers, and its Activate hides the window
  // and shows it again.
  TSessionBus bus;
  ASSERT_TRUE(bus.Ready());
  TTrayWatcher watcher(bus);
  ASSERT_TRUE(watcher.Ready()) << watcher.Output();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>tray</p>"));
  app.Build("AppTitle=Tray\nUseTrayIcon=1\n");
  StartOnWayland(app, {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  ASSERT_TRUE(app.WaitForEvent("tray status-notifier")) << app.Err();
  ASSERT_EQ(watcher.Items().size(), 1U) << watcher.Output();
  const std::string item = watcher.Items().front();
  const auto activate = [&] {
    return bus.Call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
  };
  EXPECT_EQ(activate().ExitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return RequestsFor(app.Err(), "Tray").Destroyed == 1; })) << app.Err();
  EXPECT_EQ(activate().ExitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return RequestsFor(app.Err(), "Tray").Created == 2; })) << app.Err();
  EXPECT_EQ(app.Err().find("Gtk-CRITICAL"), std::string::npos) << app.Err();
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  // The item left the bus with the program.
  EXPECT_TRUE(WaitUntil([&] { return watcher.Output().find("unregistered " + item) != std::string::npos; }))
      << watcher.Output();
}

} // namespace
} // namespace velmora::e2e
