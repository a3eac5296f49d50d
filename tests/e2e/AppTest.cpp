// The runtime as users meet it: apps made with velmora-pack, started as
// processes on an X server, driven with the keyboard and the mouse.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/E2eHarness.h"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// A page that fills the window with one colour.
std::string Page(const std::string &body, const std::string &script = "") {
  // The page's own title is never meant to reach a window: the Captions test checks that no window
  // is named after it. The script tag is left out when script is empty, and the body has no margin
  // so a coloured block reaches the client area's edges.
  return "<!doctype html><html><head><title>The page's own title</title>" +
         (script.empty() ? std::string() : "<script>" + script + "</script>") + "</head><body style=\"margin:0\">" +
         body + "</body></html>";
}

// Names parameterised cases after their Name field.
struct TCaseName {
  // Used as the name generator of INSTANTIATE_TEST_SUITE_P. Google Test accepts only names made of
  // letters, digits and underscores, unique within one instantiation, so every Name field of a
  // case table must keep to that.
  template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &param) const {
    return param.param.Name;
  }
};
// One shared instance, passed as the last argument wherever a case table has a Name field.
constexpr TCaseName CaseName;

// Zero in both fields stands for "none" or "unknown": a failed screen query and a shape row
// without a size request both leave it at zero.
struct TSize {
  int Width = 0;
  int Height = 0;
};

// Parses xdotool's "getdisplaygeometry" answer, two integers such as "1280 1024", into width 1280
// and height 1024.
TSize ScreenSize() {
  const std::string text = Xdotool("getdisplaygeometry");
  TSize size;
  // sscanf may have filled Width before failing on Height, so the whole size is reset to 0 × 0;
  // the centring and full-screen checks then fail instead of reading half a result.
  if (std::sscanf(text.c_str(), "%d %d", &size.Width, &size.Height) != 2) {
    size = TSize{};
  }
  return size;
}

// Gives the window the keyboard focus (the window manager's activation).
void Activate(const std::string &window) {
  // With --sync xdotool returns only once the window is active, so the keys sent next go to it.
  Xdotool("windowactivate --sync " + window);
}

// A click with the X server's pointer at the middle of the window's client area.
void ClickMiddle(const std::string &window) {
  // Integer halves of the client area: a client area at (100, 50) of 700 × 500 puts the pointer at
  // (450, 300).
  const TGeometry g = ClientGeometry(window);
  // Not "--sync": it waits for a motion, and the pointer may be there already.
  Xdotool("mousemove " + std::to_string(g.X + g.Width / 2) + " " + std::to_string(g.Y + g.Height / 2) +
          " sleep 0.1 click 1");
}

// Ends a running app through the normal shutdown and expects exit code 0.
void EndWithSignal(TApp &app, int signal = SIGTERM) {
  // The runtime is expected to treat the signal as a normal shutdown, hence exit code 0 even for
  // SIGINT, SIGHUP and SIGQUIT in the OpenedCopy rows.
  app.Process().Signal(signal);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
}

// ---- start-up and the main window -------------------------------------------

TEST(App, ShowsTheIndexPageInAWindowOfTheConfiguredOuterSize) {
  TApp app;
  // The page's body is only the template directive, so the red block can appear only if the
  // runtime includes the fragment.
  app.AddSiteFile("index.html", Page("<!--template:parts/banner.html-->"));
  // 3000 px tall, so the block covers the whole client area whatever height the window manager
  // leaves, and the middle pixel is red only when the fragment is there.
  app.AddSiteFile("parts/banner.html", "<div style=\"background:#c81e28;height:3000px\"></div>");
  app.Build("AppTitle=Velmora E2E\nAppWindowWidth=700\nAppWindowHeight=500\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Velmora E2E");
  ASSERT_TRUE(window);

  // The fragment included by the page's template directive is what shows.
  EXPECT_TRUE(WaitUntil([&] {
    // Polled, because the page may paint after the app reports ready.
    const TGeometry g = ClientGeometry(*window);
    return ScreenPixel(g.X + g.Width / 2, g.Y + g.Height / 2) == "#C81E28";
  })) << ScreenPixel(ClientGeometry(*window).X + 5, ClientGeometry(*window).Y + 5);

  // Without a window manager there is no frame, no centring and no Alt+F4 binding, so only the
  // colour is checked and the app is ended by signal.
  if (TDesktop::HasWindowManager()) {
    // The configured size is the outer one, and the window is centred.
    const TGeometry outer = OuterGeometry(*window);
    // 700 × 500 is the outer size: frame included, not the client area.
    EXPECT_EQ(outer.Width, 700);
    EXPECT_EQ(outer.Height, 500);
    const TSize screen = ScreenSize();
    // Centred within 30 px: on a screen 1280 wide the window's centre must lie between 610 and
    // 670, so outer.X between 260 and 320 for a width of 700.
    EXPECT_NEAR(outer.X + outer.Width / 2.0, screen.Width / 2.0, 30);
    EXPECT_NEAR(outer.Y + outer.Height / 2.0, screen.Height / 2.0, 30);

    // The window manager's close command takes the normal way out.
    Activate(*window);
    // Alt+F4 is the window manager's close binding, not a key the page sees.
    Xdotool("key alt+F4");
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
    // Exactly one "closed" event: the close command takes the same way out as any other ending.
    EXPECT_EQ(app.CountEvents("closed"), 1);
  } else {
    EndWithSignal(app);
  }
}

// ---- the access password ------------------------------------------------------

TEST(Password, TypingItOpensTheWindowAndOneLetterInTheOtherCaseDoesNot) {
  TApp app;
  app.AddSiteFile("index.html", Page("<p>inside</p>"));
  // The password has a space and mixed case, so what is typed must match letter for letter.
  app.Build("AppTitle=Locked\nAppPassword=Open Sesame\n");
  app.Start();
  const std::optional<std::string> prompt = WaitForWindow(app.Process().Pid(), ExactName("Locked"));
  ASSERT_TRUE(prompt) << app.Err();
  Activate(*prompt);
  // Differs from the password only in the case of its first letter.
  Xdotool("type --delay 20 'open Sesame'");
  ::usleep(static_cast<useconds_t>(std::chrono::microseconds(Watch).count()));
  // After the wait the prompt is still the program's only window and nothing was shown, so the
  // comparison honours letter case.
  EXPECT_EQ(FindWindows(app.Process().Pid(), ExactName("Locked")), std::vector<std::string>{*prompt});
  EXPECT_EQ(app.CountEvents("shown"), 0);

  // Home and Delete remove the lower-case "o"; typing "O" then completes the password. No Return
  // is pressed: the prompt opens the window as soon as the text matches.
  Xdotool("key Home Delete");
  Xdotool("type O");
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Locked");
  ASSERT_TRUE(window);
  // The main window is a new X window, not the prompt reused.
  EXPECT_NE(*window, *prompt);
  // The prompt is gone once the main window opens.
  EXPECT_EQ(FindWindows(app.Process().Pid(), ExactName("Locked")), std::vector<std::string>{*window});
  EndWithSignal(app);
}

// The prompt has a client area of 313 × 54. The window manager is asked to
// offer moving and closing only; one that still minimises it (openbox keeps
// that function whatever the window asks) sees it come back: minimised, it
// would leave no window of the program on the screen.
TEST(Password, PromptCanBeMovedAndClosedButNotResizedOrLeftMinimised) {
  VELMORA_REQUIRE_WINDOW_MANAGER();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>inside</p>"));
  app.Build("AppTitle=Locked\nAppPassword=secret\n");
  app.Start();
  const std::optional<std::string> prompt = WaitForWindow(app.Process().Pid(), ExactName("Locked"));
  ASSERT_TRUE(prompt) << app.Err();
  // Runs xprop for one property of the prompt and returns its printed text.
  const auto property = [&](const char *name) { return testing::RunCommand("xprop -id " + *prompt + " " + name).Out; };
  std::string actions;
  // Polled, because the window manager publishes the allowed actions only after it manages the
  // window.
  EXPECT_TRUE(WaitUntil([&] {
    actions = property("_NET_WM_ALLOWED_ACTIONS");
    return actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos;
  })) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  // Neither maximising nor resizing may be offered.
  for (const char *refused : {"MAXIMIZE", "RESIZE"}) {
    EXPECT_EQ(actions.find(std::string("_NET_WM_ACTION_") + refused), std::string::npos) << actions;
  }
  // Motif hints: flags "functions" (1), then the functions move (4) and
  // close (32).
  const std::string motif = property("_MOTIF_WM_HINTS");
  // xprop prints the first two fields in hex: 0x24 is 36, that is 4 + 32.
  EXPECT_NE(motif.find("= 0x1, 0x24,"), std::string::npos) << motif;
  const TGeometry client = ClientGeometry(*prompt);
  EXPECT_EQ(client.Width, 313);
  EXPECT_EQ(client.Height, 54);

  // Minimising is forced from outside, since the window manager may keep that function whatever
  // the hints say.
  Xdotool("windowminimize " + *prompt);
  // Passes only once the prompt is neither hidden nor unmapped again.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string state = WindowState(*prompt);
    return state.find("_NET_WM_STATE_HIDDEN") == std::string::npos &&
           testing::RunCommand("xwininfo -id " + *prompt).Out.find("IsViewable") != std::string::npos;
  })) << WindowState(*prompt);
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
}

struct TRefusal {
  const char *Name;
  int Signal; // 0: the window manager's close command (the close box)
};

class PromptRefused : public ::testing::TestWithParam<TRefusal> {};

TEST_P(PromptRefused, EndsTheProgramBeforeAnyMainWindow) {
  // Only the close-box row needs a window manager; the SIGTERM row also runs without one.
  if (GetParam().Signal == 0) {
    VELMORA_REQUIRE_WINDOW_MANAGER();
  }
  TApp app;
  app.AddSiteFile("index.html", Page("<p>inside</p>"));
  app.Build("AppTitle=Locked\nAppPassword=secret\n");
  app.Start();
  const std::optional<std::string> prompt = WaitForWindow(app.Process().Pid(), ExactName("Locked"));
  ASSERT_TRUE(prompt) << app.Err();
  Activate(*prompt);
  // One letter, so the refusal comes with a partly typed password rather than an empty field.
  Xdotool("type s");
  if (GetParam().Signal == 0) {
    Xdotool("key alt+F4");
  } else {
    app.Process().Signal(GetParam().Signal);
  }
  // A refused prompt still ends with exit code 0.
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  // No main window, and the scheme never served a request.
  EXPECT_EQ(app.CountEvents("shown"), 0) << app.Err();
  // No "request" event: the site was never read before the password was given.
  EXPECT_EQ(app.CountEvents("request"), 0) << app.Err();
}

// Two rows, named CloseBox and Sigterm by CaseName.
INSTANTIATE_TEST_SUITE_P(Ways, PromptRefused, ::testing::Values(TRefusal{"CloseBox", 0}, TRefusal{"Sigterm", SIGTERM}),
                         CaseName);

class NoPassword : public ::testing::TestWithParam<const char *> {};

TEST_P(NoPassword, TheMainWindowOpensWithoutAPrompt) {
  TApp app;
  app.AddSiteFile("index.html", Page("<p>open</p>"));
  // GetParam() is appended as the second key line, or nothing at all.
  app.Build(std::string("AppTitle=Open\n") + GetParam());
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  EXPECT_TRUE(app.MainWindow("Open"));
  // A single window titled "Open": the main one, with no prompt before it.
  EXPECT_EQ(FindWindows(app.Process().Pid(), ExactName("Open")).size(), 1U);
  EndWithSignal(app);
}

// An absent key, an empty value and a value of spaces only all count as no password.
INSTANTIATE_TEST_SUITE_P(Keys, NoPassword, ::testing::Values("", "AppPassword=\n", "AppPassword=   \n"));

// ---- Escape -------------------------------------------------------------------

struct TEscapeCase {
  const char *Name;
  const char *Keys;
  // Typed into a text field of the page, or with the window just activated
  // and nothing in the page focused. GTK hands every key to the window before
  // the page, so the window sees both.
  bool InTextField;
  // Whether Escape ends the program.
  bool Closes;
};

class EscapeKey : public ::testing::TestWithParam<TEscapeCase> {};

TEST_P(EscapeKey, ClosesOnlyWhenConfigured) {
  const TEscapeCase &c = GetParam();
  TApp app;
  // The text field fills the page, so a click at the middle of the window lands in it.
  app.AddSiteFile("index.html", Page("<input style=\"width:100%;height:100vh\">"));
  app.Build(std::string("AppTitle=Keys\n") + c.Keys);
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Keys");
  ASSERT_TRUE(window);
  Activate(*window);
  if (c.InTextField) {
    // The click puts the keyboard focus in the text field; otherwise nothing in the page is
    // focused.
    ClickMiddle(*window);
  }
  Xdotool("key Escape");
  if (c.Closes) {
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
    EXPECT_EQ(app.CountEvents("closed"), 1);
  } else {
    // The process must still be running once Watch has passed.
    EXPECT_FALSE(app.Process().WaitExit(Watch));
    EndWithSignal(app);
  }
}

// AppEscapeClose=1 closes in both focus situations; a missing key or 0 leaves the window open.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeKey,
                         ::testing::Values(TEscapeCase{"InTextField", "AppEscapeClose=1\n", true, true},
                                           TEscapeCase{"WindowActivated", "AppEscapeClose=1\n", false, true},
                                           TEscapeCase{"InTextFieldNotConfigured", "", true, false},
                                           TEscapeCase{"WindowActivatedSwitchedOff", "AppEscapeClose=0\n", false,
                                                       false}),
                         CaseName);

// ---- the notification icon ----------------------------------------------------

TEST(TrayIcon, FirstClickHidesTheWindowAndTheSecondShowsIt) {
  // "command -v" prints the path and fails when trayer is absent, in which case the test is
  // skipped.
  const testing::TCommandResult which = testing::RunCommand("command -v trayer");
  if (which.ExitCode != 0) {
    GTEST_SKIP() << "trayer is not installed";
  }
  testing::TTempDir trayDir;
  // Only the first line of the output is the path.
  std::string trayer = which.Out.substr(0, which.Out.find('\n'));
  // trayer is docked at the top right, 32 px high, so icons embedded in it stay small.
  TProcess tray({trayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                 "--SetDockType", "true", "--transparent", "false", "--expand", "true"},
                EnvironmentWith({}), trayDir / "trayer.log");
  // The tray must be on screen before the app starts, so the icon has a tray to embed in.
  ASSERT_TRUE(WaitUntil([] { return !Xdotool("search --onlyvisible --class trayer").empty(); }))
      << ReadFileBytes(trayDir / "trayer.log");

  TApp app;
  app.AddSiteFile("index.html", Page("<p>tray</p>"));
  app.Build("AppTitle=Tray App\nUseTrayIcon=1\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Tray App");
  ASSERT_TRUE(window);
  // The icon, embedded in the tray, is a small window that carries the title.
  std::optional<std::string> icon;
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string &w : FindWindows(app.Process().Pid(), ExactName("Tray App"))) {
      const TGeometry g = ClientGeometry(w);
      // The icon is the app's window titled like the main one but at most 64 × 64, and its width
      // must be non-zero.
      if (w != *window && g.Width > 0 && g.Width <= 64 && g.Height <= 64) {
        icon = w;
      }
    }
    return icon.has_value();
  }));

  // True while the main window is among those FindWindows returns for the title.
  const auto mainVisible = [&] {
    const std::vector<std::string> visible = FindWindows(app.Process().Pid(), ExactName("Tray App"));
    return std::find(visible.begin(), visible.end(), *window) != visible.end();
  };
  // Three clicks check the toggle both ways and once more: hide, show, hide.
  ClickMiddle(*icon);
  EXPECT_TRUE(WaitUntil([&] { return !mainVisible(); }));
  ClickMiddle(*icon);
  EXPECT_TRUE(WaitUntil(mainVisible));
  ClickMiddle(*icon);
  EXPECT_TRUE(WaitUntil([&] { return !mainVisible(); }));
  EndWithSignal(app);
  // trayer is ended after the app; its exit status is not checked.
  tray.Signal(SIGTERM);
  tray.WaitExit(5s);
}

// ---- the window's shape -------------------------------------------------------

TEST(WindowShape, StyleOneIsBorderlessMaximisedAndIgnoresTheOtherShapeKeys) {
  VELMORA_REQUIRE_WINDOW_MANAGER();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>full</p>"));
  // Border style 3, order 1 and a 500 × 300 maximum would each change the window; with style 1
  // none of them may.
  app.Build("AppTitle=Full\nAppWindowStyle=1\nAppBorderStyle=3\nAppWindowOrder=1\nAppWindowMaxWidth=500\n"
            "AppWindowMaxHeight=300\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Full");
  ASSERT_TRUE(window);
  const TSize screen = ScreenSize();
  EXPECT_TRUE(WaitUntil([&] {
    const TGeometry g = OuterGeometry(*window);
    // The outer size must be the whole screen from its origin.
    return g.X == 0 && g.Y == 0 && g.Width == screen.Width && g.Height == screen.Height;
  })) << OuterGeometry(*window).Width
      << "x" << OuterGeometry(*window).Height;
  const TFrame frame = FrameExtents(*window);
  // No frame at all: every side of _NET_FRAME_EXTENTS is zero.
  EXPECT_EQ(frame.Left + frame.Right + frame.Top + frame.Bottom, 0);
  const std::string state = WindowState(*window);
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
  // Order 1 makes a window stay on top elsewhere (the OnTop row); here it is ignored.
  EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EndWithSignal(app);
}

struct TShapeCase {
  const char *Name;
  const char *Keys;
  TSize Initial;      // outer size when shown
  TSize Request;      // an outer size the test then asks the window manager for (0: none)
  TSize AfterRequest; // the outer size the limits leave of it
  // Whether _NET_WM_STATE_ABOVE is expected on the window.
  bool Above;
};

// Google Test finds this PrintTo by argument-dependent lookup and prints only the row's name in
// failure messages, instead of the struct's raw bytes.
void PrintTo(const TShapeCase &row, std::ostream *out) {
  *out << row.Name;
}

// Each row runs at GTK's scale 1 and 2. Sizes are configured in GTK's logical
// pixels and measured on the X server in device pixels, where the window
// manager draws its frame unscaled: a frame whose device width or height is
// not a multiple of the scale leaves the outer size a device pixel off.
class WindowLimits : public ::testing::TestWithParam<std::tuple<TShapeCase, int>> {};

TEST_P(WindowLimits, ApplyAsConfigured) {
  VELMORA_REQUIRE_WINDOW_MANAGER();
  const TShapeCase &c = std::get<0>(GetParam());
  // 1 or 2, passed to GTK as GDK_SCALE.
  const int scale = std::get<1>(GetParam());
  TApp app;
  app.AddSiteFile("index.html", Page("<p>shape</p>"));
  app.Build(std::string("AppTitle=Shape\n") + c.Keys);
  app.SetEnvironment({"GDK_SCALE=" + std::to_string(scale)});
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Shape");
  ASSERT_TRUE(window);
  // Compares the device-pixel outer size with scale × the logical size. At scale 2 with a 5 px
  // wide frame, 800 wide is met by 1599, 1600 or 1601; at scale 1 every frame is a multiple, so
  // the match must be exact.
  const auto hasOuterSize = [&](TSize size) {
    return WaitUntil(
        [&] {
          const TGeometry g = OuterGeometry(*window);
          const TFrame f = FrameExtents(*window);
          const int slackWidth = (f.Left + f.Right) % scale == 0 ? 0 : 1;
          const int slackHeight = (f.Top + f.Bottom) % scale == 0 ? 0 : 1;
          return std::abs(g.Width - scale * size.Width) <= slackWidth &&
                 std::abs(g.Height - scale * size.Height) <= slackHeight;
        },
        5s);
  };
  EXPECT_TRUE(hasOuterSize(c.Initial)) << OuterGeometry(*window).Width << "x" << OuterGeometry(*window).Height;
  // A zero Request width means the row asks for no new size.
  if (c.Request.Width > 0) {
    // Asked as a client program would: the size of the client area.
    const TFrame frame = FrameExtents(*window);
    // xdotool sets the client size, so the frame comes off the device outer size: at scale 2, 1000
    // × 700 with a frame of 2 + 2 by 20 + 2 asks for 1996 × 1378.
    Xdotool("windowsize " + *window + " " + std::to_string(scale * c.Request.Width - frame.Left - frame.Right) + " " +
            std::to_string(scale * c.Request.Height - frame.Top - frame.Bottom));
    EXPECT_TRUE(hasOuterSize(c.AfterRequest)) << OuterGeometry(*window).Width << "x" << OuterGeometry(*window).Height;
  }
  const std::string state = WindowState(*window);
  EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE") != std::string::npos, c.Above) << state;
  EndWithSignal(app);
}

// Each row runs at scales 1 and 2. In these rows a designed size below 300 × 200 is raised to it,
// and minimums of 0 or below are ignored; a minimum above a maximum wins; a maximum bounds only
// its own axis.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLimits,
    ::testing::Combine(
        ::testing::Values(
            TShapeCase{"DefaultOuterSize", "", {800, 600}, {}, {}, false},
            TShapeCase{"DesignedMinimum",
                       "AppWindowWidth=200\nAppWindowHeight=100\nAppWindowMinWidth=0\n"
                       "AppWindowMinHeight=-5\n",
                       {300, 200},
                       {100, 100},
                       {300, 200},
                       false},
            TShapeCase{"RaisedMinimumWidth",
                       "AppWindowMinWidth=500\nAppWindowWidth=200\n",
                       {500, 600},
                       {100, 100},
                       {500, 200},
                       false},
            TShapeCase{"MaximumHeightAlone", "AppWindowMaxHeight=450\n", {800, 450}, {1000, 700}, {1000, 450}, false},
            // A window of fixed size (border styles 1, 3 and 4) takes its size
            // within the limits, and keeps it.
            TShapeCase{"SingleBorderWithinMaximumWidth",
                       "AppBorderStyle=1\nAppWindowMaxWidth=500\n",
                       {500, 600},
                       {1000, 700},
                       {500, 600},
                       false},
            TShapeCase{"DialogBorderWithinMaximumHeight",
                       "AppBorderStyle=3\nAppWindowMaxHeight=450\n",
                       {800, 450},
                       {},
                       {},
                       false},
            TShapeCase{"ToolWindowWithinBothMaximums",
                       "AppBorderStyle=4\nAppWindowMaxWidth=500\nAppWindowMaxHeight=400\n",
                       {500, 400},
                       {},
                       {},
                       false},
            TShapeCase{"SingleBorderAtTheDesignedMinimumWidth",
                       "AppBorderStyle=1\nAppWindowWidth=200\n",
                       {300, 600},
                       {},
                       {},
                       false},
            TShapeCase{"DialogBorderAtARaisedMinimum",
                       "AppBorderStyle=3\nAppWindowMinWidth=900\nAppWindowMinHeight=650\n",
                       {900, 650},
                       {},
                       {},
                       false},
            TShapeCase{"ToolWindowMinimumAboveItsMaximum",
                       "AppBorderStyle=4\nAppWindowMinWidth=600\nAppWindowMaxWidth=400\n",
                       {600, 600},
                       {},
                       {},
                       false},
            TShapeCase{"OnTop", "AppWindowOrder=1\n", {800, 600}, {}, {}, true},
            TShapeCase{"OrderTwoIsNormal", "AppWindowOrder=2\n", {800, 600}, {}, {}, false}),
        ::testing::Values(1, 2)),
    [](const ::testing::TestParamInfo<std::tuple<TShapeCase, int>> &row) {
      // Appends the scale, such as "OnTopAtScale2", so both scales of one row get distinct names.
      return std::string(std::get<0>(row.param).Name) + "AtScale" + std::to_string(std::get<1>(row.param));
    });

struct TBorderCase {
  const char *Name;
  int Style;        // AppBorderStyle
  bool Framed;      // the window manager draws a frame
  // The suffix after _NET_WM_WINDOW_TYPE_, such as "DIALOG".
  const char *Type; // the window type the window manager sees
  // Whether WM_NORMAL_HINTS lacks a maximum size.
  bool Resizable;
};

class BorderStyle : public ::testing::TestWithParam<TBorderCase> {};

TEST_P(BorderStyle, FramesTheWindow) {
  VELMORA_REQUIRE_WINDOW_MANAGER();
  const TBorderCase &c = GetParam();
  TApp app;
  app.AddSiteFile("index.html", Page("<p>border</p>"));
  app.Build("AppTitle=Border\nAppBorderStyle=" + std::to_string(c.Style) + "\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Border");
  ASSERT_TRUE(window);
  const TFrame frame = FrameExtents(*window);
  // Framed exactly when some frame extent is positive.
  EXPECT_EQ(frame.Left + frame.Right + frame.Top + frame.Bottom > 0, c.Framed);
  const std::string type = testing::RunCommand("xprop -id " + *window + " _NET_WM_WINDOW_TYPE").Out;
  EXPECT_NE(type.find(std::string("_NET_WM_WINDOW_TYPE_") + c.Type), std::string::npos) << type;
  // A window of fixed size has its maximum equal to its minimum.
  const std::string hints = testing::RunCommand("xprop -id " + *window + " WM_NORMAL_HINTS").Out;
  // xprop prints "maximum size" only when a maximum is set, so a resizable window must have none.
  EXPECT_EQ(hints.find("maximum size") == std::string::npos, c.Resizable) << hints;
  EndWithSignal(app);
}

// Styles 0 to 5, and 9 as an out-of-range value that behaves like style 2.
INSTANTIATE_TEST_SUITE_P(Styles, BorderStyle,
                         ::testing::Values(TBorderCase{"None", 0, false, "NORMAL", true},
                                           TBorderCase{"Single", 1, true, "NORMAL", false},
                                           TBorderCase{"Sizeable", 2, true, "NORMAL", true},
                                           TBorderCase{"Dialog", 3, true, "DIALOG", false},
                                           TBorderCase{"ToolWindow", 4, true, "UTILITY", false},
                                           TBorderCase{"SizeableToolWindow", 5, true, "UTILITY", true},
                                           TBorderCase{"OutOfRangeIsSizeable", 9, true, "NORMAL", true}),
                         CaseName);

// ---- captions, styles, closing ------------------------------------------------

// The second pop-up calls the host and closes itself: the trace follows
// each pop-up by its number, and names the host function without arguments.
TEST(Captions, MainWindowAndPopupCarryTheAppTitle) {
  TApp app;
  // Both pop-ups open from onload: a 320 × 240 one that stays, and a small one that calls the
  // host.
  app.AddSiteFile("index.html",
                  Page("<p>main</p>", "window.onload = function () {"
                                      "  window.open('vel://site/popup.html', 'pop', 'width=320,height=240');"
                                      "  window.open('vel://site/caller.html', 'caller', 'width=200,height=100');"
                                      "};"));
  app.AddSiteFile("popup.html", Page("<p>popup</p>"));
  // The second pop-up calls appParamCount and then closes itself from its own page.
  app.AddSiteFile("caller.html", Page("<p>caller</p>", "window.onload = function () {"
                                                       "  window.external.appParamCount();"
                                                       "  window.close();"
                                                       "};"));
  app.Build("AppTitle=The Title\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  EXPECT_TRUE(app.WaitForEvent("popup 1 shown", true)) << app.Err();
  // The first pop-up's page is loaded from a vel: URL, so pop-ups are served by the scheme too.
  EXPECT_TRUE(app.WaitForEvent("popup 1 loaded vel:", true)) << app.Err();
  EXPECT_TRUE(app.WaitForEvent("call appParamCount")) << app.Err();
  EXPECT_TRUE(app.WaitForEvent("popup 2 closed")) << app.Err();
  // Two windows carry the app's title once the second pop-up has closed: the main window and the
  // first pop-up.
  EXPECT_TRUE(WaitUntil([&] { return FindWindows(app.Process().Pid(), ExactName("The Title")).size() == 2; }))
      << FindWindows(app.Process().Pid(), ".*").size();
  // No window took the title set in Page().
  EXPECT_TRUE(FindWindows(app.Process().Pid(), "own title").empty());
  // Closing the second pop-up leaves the first one open.
  EXPECT_EQ(app.CountEvents("popup 1 closed"), 0) << app.Err();
  EndWithSignal(app);
}

TEST(Styles, UnknownThemeShowsTheErrorBoxOnceAndStartUpGoesOn) {
  TApp app;
  app.AddSiteFile("index.html", Page("<p>styled</p>"));
  app.Build("AppTitle=Styled\nAppTheme=No Such Style\n");
  app.Start();
  // Events of message boxes read "box " plus the title, "|" and the text.
  ASSERT_TRUE(app.WaitForEvent("box Error|Style 'No Such Style' not found")) << app.Err();
  const std::optional<std::string> box = WaitForWindow(app.Process().Pid(), ExactName("Error"));
  ASSERT_TRUE(box);
  // Start-up waits on the box: no main window while it is open.
  EXPECT_EQ(app.CountEvents("shown"), 0);
  Activate(*box);
  // Return dismisses the box, and start-up goes on.
  Xdotool("key Return");
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  // One box only, even after start-up has gone on.
  EXPECT_EQ(app.CountEvents("box "), 1);
  EndWithSignal(app);
}

// A signal while the unknown-style box is open ends start-up there, as a
// refused password prompt does: no prompt, no main window, exit code 0.
class SignalDuringTheStyleBox : public ::testing::TestWithParam<const char *> {};

TEST_P(SignalDuringTheStyleBox, EndsStartupAsARefusedPrompt) {
  TApp app;
  app.AddSiteFile("index.html", Page("<p>styled</p>"));
  // Run with and without a password, so the signal ends start-up before any prompt as well.
  app.Build(std::string("AppTitle=Styled\nAppTheme=No Such Style\n") + GetParam());
  app.Start();
  ASSERT_TRUE(app.WaitForEvent("box Error|Style 'No Such Style' not found")) << app.Err();
  ASSERT_TRUE(WaitForWindow(app.Process().Pid(), ExactName("Error")));
  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  EXPECT_EQ(app.CountEvents("shown"), 0) << app.Err();
  // No "request" event: the site was never read.
  EXPECT_EQ(app.CountEvents("request"), 0) << app.Err();
}

// One row with a password and one without.
INSTANTIATE_TEST_SUITE_P(Keys, SignalDuringTheStyleBox, ::testing::Values("AppPassword=secret\n", ""));

TEST(Closing, WindowCloseFromTheMainPageEndsTheProgram) {
  TApp app;
  app.AddSiteFile(
      "index.html",
      Page("<p>bye</p>", "window.onload = function () { setTimeout(function () { window.close(); }, 300); };"));
  app.Build("AppTitle=Bye\n");
  app.Start();
  // No ready wait: the program ends by itself through window.close.
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  EXPECT_EQ(app.CountEvents("closed"), 1) << app.Err();
}

// A signal while a page's call waits in a message box: the box is closed, the
// call returns, and then the window closes.
TEST(Closing, SignalWhileAPageCallShowsABox) {
  TApp app;
  app.AddSiteFile("index.html",
                  Page("<p>box</p>", "window.onload = function () { window.external.appOpenFile('nowhere.txt'); };"));
  app.Build("AppTitle=Boxed\n");
  app.Start();
  // The box's text quotes the runtime's wording exactly.
  ASSERT_TRUE(app.WaitForEvent("box Boxed|File \"nowhere.txt\" do not exists.")) << app.Err();
  // The box is titled as the app, like its main window.
  ASSERT_TRUE(WaitUntil([&] { return FindWindows(app.Process().Pid(), ExactName("Boxed")).size() == 2; }));
  EndWithSignal(app);
  // One "closed" event after the box: the call returned and then the window closed.
  EXPECT_EQ(app.CountEvents("closed"), 1);
}

// ---- the command line ---------------------------------------------------------

// The arguments belong to the pages, options of the toolkit included: the page
// opens the file its second argument names when the first is "--sync".
TEST(CommandLine, ReachesThePageUntouched) {
  TApp app;
  app.InstallDocumentRecorder();
  app.AddProgramFile("note.txt", "beside the program\n", false);
  // appParamStr counts from 1, so "--sync" is the first argument and "note.txt" the second.
  app.AddSiteFile("index.html", Page("<p>arguments</p>", "window.onload = function () {"
                                                         "  var x = window.external;"
                                                         "  if (x.appParamCount() == 2 && x.appParamStr(1) == '--sync')"
                                                         "    x.appOpenFile(x.appParamStr(2));"
                                                         "};"));
  app.Build("AppTitle=Arguments\n");
  // "--sync" is an option the toolkit itself understands, yet here it must reach the page
  // untouched.
  app.Start({"--sync", "note.txt"});
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app.RecordFile()); })) << app.Err();
  // The file is found beside the program, and its absolute path is recorded followed by a newline.
  EXPECT_EQ(ReadFileBytes(app.RecordFile()), app.ProgramDir() + "/note.txt\n");
  EndWithSignal(app);
}

// ---- packaged files -----------------------------------------------------------

// A link that fills the page.
std::string LinkPage(const std::string &href) {
  // A block link that fills the viewport, so a click at the window's middle follows it.
  return Page("<a href=\"" + href + "\" style=\"display:block;width:100%;height:100vh\">link</a>");
}

// A shell script that leaves a marker file, so running either copy can be seen from the test.
std::string MarkerScript(const std::string &marker) {
  return "#!/bin/sh\necho started > '" + marker + "'\n";
}

TEST(Links, AnExecutableLinkStartsThePackagedCopyAndTheOneBesideTheProgram) {
  TApp app;
  fs::create_directories(app.Path("markers"));
  app.AddSiteFile("index.html", LinkPage("vel://site/setup.exe"));
  // The packaged copy writes markers/packaged.
  app.AddSiteFile("setup.exe", MarkerScript(app.Path("markers/packaged")));
  // The copy beside the program writes markers/local.
  app.AddProgramFile("setup.exe", MarkerScript(app.Path("markers/local")), true);
  app.Build("AppTitle=Links\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Links");
  ASSERT_TRUE(window);
  Activate(*window);
  ClickMiddle(*window);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(app.Path("markers/packaged")); })) << app.Err();
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(app.Path("markers/local")); })) << app.Err();
  // The packaged copy waits in the temporary folder; the page stays.
  EXPECT_EQ(app.TemporaryCopies(".exe").size(), 1U);
  // The link is not requested through the scheme.
  EXPECT_EQ(app.CountEvents("request //site/setup.exe"), 0);
  // Only the first page load: the page stays as it was.
  EXPECT_EQ(app.CountEvents("loaded "), 1);
  EndWithSignal(app);
  // Once the program has ended, the temporary copy is gone.
  EXPECT_TRUE(app.TemporaryCopies(".exe").empty());
}

struct TLinkCase {
  const char *Name;
  const char *Href;
  // Whether the link is offered in the save dialog instead of being requested.
  bool Intercepted; // offered in the save dialog instead of being requested
};

class ArchiveLink : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(ArchiveLink, LetterCaseOfTheExtensionDecides) {
  const TLinkCase &c = GetParam();
  TApp app;
  app.AddSiteFile("index.html", LinkPage(c.Href));
  // Both spellings are packaged, so only the link decides which one is involved.
  app.AddSiteFile("data.ZIP", "PK upper");
  app.AddSiteFile("data.zip", "PK lower");
  app.Build("AppTitle=Archive\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Archive");
  ASSERT_TRUE(window);
  Activate(*window);
  ClickMiddle(*window);
  const std::string request = std::string("request ") + (c.Href + 4);
  if (c.Intercepted) {
    const std::optional<std::string> dialog = WaitForWindow(app.Process().Pid(), ExactName("Save As"));
    ASSERT_TRUE(dialog) << app.Err();
    Activate(*dialog);
    // Escape cancels the dialog without saving.
    Xdotool("key Escape");
    EXPECT_TRUE(WaitUntil([&] { return FindWindows(app.Process().Pid(), ExactName("Save As")).empty(); }));
    EXPECT_EQ(app.CountEvents(request), 0);
  } else {
    EXPECT_TRUE(app.WaitForEvent(request)) << app.Err();
    EXPECT_TRUE(FindWindows(app.Process().Pid(), ExactName("Save As")).empty());
  }
  // Neither case leaves a temporary copy, whether it was saved or requested.
  EXPECT_TRUE(app.TemporaryCopies(".zip").empty());
  EXPECT_TRUE(app.TemporaryCopies(".ZIP").empty());
  EndWithSignal(app);
}

// Only the lower-case extension is intercepted; ".ZIP" is requested like any page.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveLink,
                         ::testing::Values(TLinkCase{"UpperCaseIsRequested", "vel://site/data.ZIP", false},
                                           TLinkCase{"ListedCaseIsSaved", "vel://site/data.zip", true}),
                         CaseName);

struct TEnding {
  const char *Name;
  // 0 means Escape in the window, which closes it here because AppEscapeClose=1.
  int Signal; // 0: Escape in the window
};

class OpenedCopy : public ::testing::TestWithParam<TEnding> {};

TEST_P(OpenedCopy, IsDeletedWhenTheProgramEnds) {
  TApp app;
  app.InstallDocumentRecorder();
  app.AddSiteFile("index.html", Page("<p>open</p>", "window.onload = function () {"
                                                    "  window.external.appOpenFile('docs/readme.txt');"
                                                    "};"));
  app.AddSiteFile("docs/readme.txt", "packaged text\n");
  app.Build("AppTitle=Opener\nAppEscapeClose=1\n");
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app.RecordFile()); })) << app.Err();
  // Only the first line of the record is used: the path of the opened copy.
  std::string opened = ReadFileBytes(app.RecordFile());
  opened = opened.substr(0, opened.find('\n'));
  // Exactly one temporary .txt copy, and it is the file that was opened.
  EXPECT_EQ(app.TemporaryCopies(".txt"), std::vector<std::string>{opened});
  EXPECT_EQ(ReadFileBytes(opened), "packaged text\n");

  if (GetParam().Signal == 0) {
    const std::optional<std::string> window = app.MainWindow("Opener");
    ASSERT_TRUE(window);
    Activate(*window);
    Xdotool("key Escape");
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  } else {
    EndWithSignal(app, GetParam().Signal);
  }
  // Whatever the ending, the copy and the run folders are removed before exit.
  EXPECT_FALSE(fs::exists(opened));
  EXPECT_TRUE(app.TemporaryCopies(".txt").empty());
  EXPECT_TRUE(app.RunFolders().empty());
}

// Escape plus four signals, each expected to give the same clean-up and exit code 0.
INSTANTIATE_TEST_SUITE_P(Endings, OpenedCopy,
                         ::testing::Values(TEnding{"Closed", 0}, TEnding{"Sigterm", SIGTERM}, TEnding{"Sigint", SIGINT},
                                           TEnding{"Sighup", SIGHUP}, TEnding{"Sigquit", SIGQUIT}),
                         CaseName);

// ---- packages that cannot be shown ---------------------------------------------

struct TBadPackageCase {
  const char *Name;
  // An empty string is a package section with no bytes in it.
  std::optional<std::string> Section; // nullopt: the runtime without a package
  const char *Text;
  int ExitCode;
};

class BadPackage : public ::testing::TestWithParam<TBadPackageCase> {};

TEST_P(BadPackage, ShowsOnlyTheErrorBox) {
  const TBadPackageCase &c = GetParam();
  TApp app;
  // The runtime is built with this section as its package, or with none.
  app.BuildWithSection(c.Section);
  app.Start();
  const std::optional<std::string> box = WaitForWindow(app.Process().Pid(), ExactName("Error"));
  ASSERT_TRUE(box) << app.Err();
  // The box is the only event: nothing else starts.
  EXPECT_EQ(app.Events(), std::vector<std::string>{std::string("box Error|") + c.Text});
  // The box is the process's only window.
  EXPECT_EQ(FindWindows(app.Process().Pid(), ".*"), std::vector<std::string>{*box});
  Activate(*box);
  Xdotool("key Return");
  EXPECT_EQ(app.Process().WaitExit(), c.ExitCode) << app.Err();
  // Only failing exits are checked on standard error.
  if (c.ExitCode != 0) {
    // Start-up failures are also written to standard error.
    EXPECT_NE(app.Err().find(std::string("app: ") + c.Text + "\n"), std::string::npos) << app.Err();
  }
}

// An empty section shows its box and still exits with 0; a section that is no zip archive, or no
// section at all, exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPackage,
    ::testing::Values(TBadPackageCase{"Empty", std::string(), "This is not a valid Windows application", 0},
                      TBadPackageCase{"NotAZip", std::string("no archive here"), "Invalid file - not a PKZip file", 1},
                      TBadPackageCase{"Missing", std::nullopt, "Resource VELDATA not found", 1}),
    CaseName);

} // namespace
} // namespace velmora::e2e
