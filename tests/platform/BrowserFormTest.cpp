// The browser window and its script bridge in a real WebKitGTK view: pages are
// served from "vel://" through the scheme layer, the main window is a test
// double that records what it is asked.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BrowserTestHost.h"
#include "bridge/BrowserJs.h"
#include "gtk/WindowFrame.h"
#include "webkit/BrowserForm.h"
#include "webkit/FindDialog.h"

// Last: Xlib's macros would otherwise meet the names above.
#include <gdk/gdkx.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using platform::TBrowserForm;
using platform::TWebBrowser;

constexpr const char *Caption = "Velmora Test Title";

const char *const IndexPage = R"(<html><body><p id="text">Some page text to select</p>
<input id="field" value="field text">
<script>
window.keys = [];
document.addEventListener('keydown', function (e) { keys.push((e.ctrlKey ? 'C-' : '') + e.key); });
window.menus = 0;
document.addEventListener('contextmenu', function () { menus++; });
</script></body></html>)";

std::string ExecutablePath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

class BrowserForm : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Pages = std::make_unique<TVelPages>();
    Pages->Pages = {
        {"site/index.html", IndexPage},
        {"site/page2.html", "<html><body>second page</body></html>"},
        {"site/popup.html", "<html><head><title>Popup Title</title></head><body>popup page</body></html>"},
        {"site/frames.html", R"(<html><body><iframe src="vel://site/inner.html"></iframe></body></html>)"},
        {"site/inner.html", "<html><body>inner</body></html>"},
        {"site/error.html", "<html><body><script>window.ran = [];</script>"
                            "<script>undefinedFunction();</script>"
                            "<script>ran.push('after');</script></body></html>"},
        {"site/ticker.html", "<html><body><script>window.ticks = 0;"
                             "setInterval(function () { ticks++; document.title = 'tick ' + ticks; }, 10);"
                             "setTimeout(function () { null.x(); }, 50);</script></body></html>"},
    };
  }
  static void TearDownTestSuite() { Pages.reset(); }

  void SetUp() override { bridge::SetCommandLine({ExecutablePath()}); }
  void TearDown() override {
    TBrowserForm::FreeApplicationForms();
    bridge::SetCommandLine({});
  }

  // The embedded browser form of the main window, showing page.
  TWebBrowser &Open(const std::string &page = "index.html") {
    TBrowserForm &form = Main.CreateBrowser();
    EXPECT_TRUE(LoadAndWait(*form.WebBrowser, "vel://site/" + page));
    return *form.WebBrowser;
  }
  WebKitWebView *View() { return Main.Browser->WebBrowser->View(); }
  std::string Run(const std::string &script) { return Eval(View(), script); }

  // The count-th free-standing form that pages opened during the test, once
  // it is visible; nullptr when it never showed or is gone again.
  TBrowserForm *WaitForNewWindow(std::size_t count) {
    TBrowserForm *found = nullptr;
    SpinUntil([&] {
      for (const auto &form : TBrowserForm::ApplicationForms()) {
        if (std::find(SeenPopups.begin(), SeenPopups.end(), form->PopupId()) == SeenPopups.end()) {
          SeenPopups.push_back(form->PopupId());
        }
      }
      found = count <= SeenPopups.size() ? PopupById(SeenPopups[count - 1]) : nullptr;
      return found != nullptr && found->Visible();
    });
    return found != nullptr && found->Visible() ? found : nullptr;
  }
  static TBrowserForm *PopupById(int id) {
    for (const auto &form : TBrowserForm::ApplicationForms()) {
      if (form->PopupId() == id) {
        return form.get();
      }
    }
    return nullptr;
  }
  // Closes a pop-up by its page's script and waits until it has been
  // released.
  static bool CloseByScript(TBrowserForm *popup) {
    const int id = popup->PopupId();
    Eval(popup->WebBrowser->View(), "window.close(); 1");
    return SpinUntil([id] { return PopupById(id) == nullptr; });
  }

  static std::unique_ptr<TVelPages> Pages;
  TTestMainForm Main{Caption};
  std::vector<int> SeenPopups;
};

std::unique_ptr<TVelPages> BrowserForm::Pages;

// An expression's type and value as the page sees them.
std::string TypeAndValue(const std::string &expression) {
  return "(function () { try { var v = " + expression +
         "; return typeof v + ':' + String(v); } catch (e) { return 'throws:' + e.name; } })()";
}

TEST_F(BrowserForm, HostFunctionResultsAndTheirTypes) {
  Open();
  const std::string exe = ExecutablePath();
  const struct {
    const char *Expression;
    std::string Expected;
  } cases[] = {
      {"window.external.appParamCount()", "string:0"},
      {"window.external.appIsRuntime()", "number:1"},
      {"window.external.appIsRuntime() === 1", "boolean:true"},
      {"window.external.appParamStr(0)", "string:" + exe},
      {"window.external.appParamStr(1)", "undefined:undefined"},
      {"window.external.appParamStr(-1)", "string:"},
      {"window.external.appParamStr('0')", "string:" + exe},
      {"window.external.SayHello('Ann')", "string:Hello Ann!"},
      {"window.external.SayHello()", "string:Hello!"},
      {"window.external.SayHello('a', 'b')", "string:Hello!"},
      {"window.external.SayHello(2.5)", "string:Hello 2.5!"},
      {"window.external.sayhello('Ann')", "string:Hello Ann!"},
      {"window.external.SAYHELLO('Bo')", "string:Hello Bo!"},
      {"'WEBFIND' in window.external", "boolean:true"},
      {"'appOpenFile' in window.external", "boolean:true"},
      {"'noSuchFunction' in window.external", "boolean:false"},
      {"window.external.noSuchFunction", "undefined:undefined"},
      {"window.external.noSuchFunction()", "throws:TypeError"},
      {"window.external.AddFavorite('x')", "throws:TypeError"},
      // A name read as a value runs the function, as a call would.
      {"window.external.appParamCount + ''", "string:0"},
      {"window.external.appIsRuntime == 1", "boolean:true"},
      {"window.external.SayHello + ''", "string:Hello!"},
      {"typeof window.external", "string:object"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Run(TypeAndValue(c.Expression)), c.Expected) << c.Expression;
  }
  EXPECT_TRUE(Main.Opened.empty());
  EXPECT_TRUE(Main.Played.empty());
}

TEST_F(BrowserForm, CallsReachTheMainWindow) {
  Open();
  const struct {
    const char *Call;
    std::vector<std::pair<std::string, bool>> Played;
    std::vector<std::string> Opened;
  } cases[] = {
      {"appPlayWav('snd/a.wav')", {{"snd/a.wav", false}}, {}},
      {"appPlayWav('snd/a.wav', true)", {{"snd/a.wav", true}}, {}},
      {"appPlayWav('snd/a.wav', 1)", {{"snd/a.wav", true}}, {}},
      {"appPlayWav('snd/a.wav', false)", {{"snd/a.wav", false}}, {}},
      {"appPlayWav('snd/a.wav', true, 1)", {}, {}},
      {"appPlayWav()", {}, {}},
      {"appOpenFile()", {}, {}},
      {"appOpenFile('docs/read me.pdf')", {}, {"docs/read me.pdf"}},
      {"appOpenFile('a', 'b')", {}, {}},
      {"appStopWav()", {}, {}},
  };
  for (const auto &c : cases) {
    Main.Played.clear();
    Main.Opened.clear();
    // A call without a result is undefined to the page, and succeeds.
    EXPECT_EQ(Run(TypeAndValue(std::string("window.external.") + c.Call)), "undefined:undefined") << c.Call;
    EXPECT_EQ(Main.Played, c.Played) << c.Call;
    EXPECT_EQ(Main.Opened, c.Opened) << c.Call;
  }
  // The same call twice reaches the host twice (no answer is cached).
  Main.Opened.clear();
  Run("window.external.appOpenFile('x'); window.external.appOpenFile('x'); 1");
  EXPECT_EQ(Main.Opened, (std::vector<std::string>{"x", "x"}));
}

TEST_F(BrowserForm, FailureOfTheMainWindowIsAScriptError) {
  Open();
  EXPECT_EQ(Run("(function () { try { window.external.appOpenFile('missing.doc'); return 'no error'; }"
                " catch (e) { return e.message; } })()"),
            "Cannot open missing.doc");
}

TEST_F(BrowserForm, ReadingWebFindOpensTheFindDialog) {
  TWebBrowser &browser = Open();
  EXPECT_FALSE(browser.FindDialogVisible());
  EXPECT_EQ(Run("window.external.webFind; 'read'"), "read");
  ASSERT_TRUE(browser.FindDialogVisible());
  platform::TFindDialog &dialog = *browser.FindDialog();
  EXPECT_EQ(gtk_window_get_transient_for(dialog.Window()), Main.Window());
  // It finds in the page, with and without the letter case.
  const struct {
    const char *Text;
    bool MatchCase;
    const char *Outcome;
  } searches[] = {
      // Each outcome differs from the one before, so each is seen anew.
      {"no such words", false, "Not found"},
      {"PAGE TEXT", false, ""},
      {"PAGE TEXT", true, "Not found"},
      {"page text", true, ""},
  };
  for (const auto &search : searches) {
    dialog.SetSearchText(search.Text, search.MatchCase);
    dialog.FindNext();
    EXPECT_TRUE(SpinUntil([&] { return dialog.StatusText() == search.Outcome; }, 5s)) << search.Text;
  }
  dialog.Close();
  EXPECT_FALSE(browser.FindDialogVisible());
}

// The print dialog runs its own loop inside the page's call; a timer answers
// it (and ends any dialog still open when the bound passes).
TEST_F(BrowserForm, WebPreviewShowsThePrintDialog) {
  Open();
  struct TWatch {
    GtkWindow *Parent = nullptr;
    bool Seen = false;
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::now() + 20s;
  } watch;
  const guint timer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto *w = static_cast<TWatch *>(data);
        GList *toplevels = gtk_window_list_toplevels();
        for (GList *item = toplevels; item != nullptr; item = item->next) {
          auto *window = GTK_WINDOW(item->data);
          if (!GTK_IS_DIALOG(window) || gtk_widget_get_visible(GTK_WIDGET(window)) == FALSE) {
            continue;
          }
          if (g_strcmp0(G_OBJECT_TYPE_NAME(window), "GtkPrintUnixDialog") == 0) {
            w->Seen = true;
            w->Parent = gtk_window_get_transient_for(window);
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
          } else if (std::chrono::steady_clock::now() > w->Deadline) {
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
          }
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  EXPECT_EQ(Run(TypeAndValue("window.external.webPreview()")), "undefined:undefined");
  g_source_remove(timer);
  EXPECT_TRUE(watch.Seen);
  EXPECT_EQ(watch.Parent, Main.Window());
}

TEST_F(BrowserForm, ScriptOpensWindowWithFeatures) {
  Open();
  Run("window.open('vel://site/popup.html', '', 'left=50,top=60,width=300,height=200,resizable=no'); 1");
  TBrowserForm *popup = WaitForNewWindow(1);
  ASSERT_NE(popup, nullptr);
  GtkWindow *window = popup->Window();
  int x = -1, y = -1, width = -1, height = -1;
  EXPECT_TRUE(SpinUntil([&] {
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return x == 50 && y == 60 && width == 300 && height == 200;
  })) << x
      << "," << y << " " << width << "x" << height;
  EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_EQ(popup->BorderStyle(), platform::TFormBorderStyle::bsDialog);
  // The page went into the new window, and it is a page of the package. The
  // window keeps the main window's caption, not the page's title.
  EXPECT_TRUE(SpinUntil([&] { return Eval(popup->WebBrowser->View(), "document.body.textContent") == "popup page"; }));
  EXPECT_TRUE(
      SpinUntil([&] { return g_strcmp0(webkit_web_view_get_title(popup->WebBrowser->View()), "Popup Title") == 0; }));
  EXPECT_STREQ(gtk_window_get_title(window), Caption);
  EXPECT_EQ(Eval(popup->WebBrowser->View(), "window.external.SayHello('popup')"), "Hello popup!");
}

// A window manager (openbox) for one test: started on the test's X server,
// stopped by its process id when the test ends.
class TWindowManager {
public:
  TWindowManager() {
    const char *argv[] = {"openbox", nullptr};
    if (g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &FPid, nullptr) == FALSE) {
      FPid = 0;
      return;
    }
    g_child_watch_add(
        FPid, [](GPid child, gint, gpointer ended) { g_spawn_close_pid(child), *static_cast<bool *>(ended) = true; },
        &FEnded);
    GdkScreen *screen = gdk_screen_get_default();
    FRunning = SpinUntil(
                   [&] {
                     return FEnded || gdk_x11_screen_supports_net_wm_hint(
                                          screen, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) != FALSE;
                   },
                   10s) &&
               !FEnded;
  }
  TWindowManager(const TWindowManager &) = delete;
  TWindowManager &operator=(const TWindowManager &) = delete;
  ~TWindowManager() {
    if (FPid != 0 && !FEnded) {
      ::kill(FPid, SIGTERM);
      SpinUntil([&] { return FEnded; }, 10s);
    }
  }
  [[nodiscard]] bool Running() const noexcept { return FRunning; }

private:
  GPid FPid = 0;
  bool FEnded = false;
  bool FRunning = false;
};

// With a window manager that frames windows, the features give the frame's
// geometry, not the client area's.
TEST_F(BrowserForm, FeaturesGiveTheOuterGeometryUnderAWindowManager) {
  TWindowManager manager;
  if (!manager.Running()) {
    GTEST_SKIP() << "no window manager to run (install openbox)";
  }
  Open();
  Run("window.open('vel://site/popup.html', '', 'left=50,top=60,width=300,height=200'); 1");
  TBrowserForm *popup = WaitForNewWindow(1);
  ASSERT_NE(popup, nullptr);
  GdkRectangle frame{0, 0, 0, 0};
  int width = 0, height = 0;
  EXPECT_TRUE(SpinUntil([&] {
    GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(popup->Window()));
    gdk_window_get_frame_extents(window, &frame);
    gtk_window_get_size(popup->Window(), &width, &height);
    // Framed (the client area is smaller than the frame) and placed.
    return frame.x == 50 && frame.y == 60 && frame.width == 300 && frame.height == 200 && height < 200;
  })) << frame.x
      << "," << frame.y << " " << frame.width << "x" << frame.height << ", client " << width << "x" << height;
}

// What a script's geometry request should leave: the frame's position and
// size and the client area, each checked unless Any. Placed stands for the
// coordinate that the window manager gives a window of that size when the
// page names no position.
constexpr int Any = INT_MIN;
constexpr int Placed = INT_MIN + 1;
struct TGeometryStep {
  std::string Script; // empty: the window as the features opened it
  int X = Any, Y = Any, OuterWidth = Any, OuterHeight = Any, ClientWidth = Any, ClientHeight = Any;
};
struct TGeometryRow {
  const char *Name;
  const char *Features;
  std::vector<TGeometryStep> Steps;
};

std::vector<TGeometryRow> GeometryRows() {
  std::vector<TGeometryRow> rows = {
      {"resizeTo sets both dimensions",
       "left=100,top=80,width=500,height=300",
       {{"", 100, 80, 500, 300},
        // WebKit measures the window by its client area (outerWidth reads
        // the client width): a size asked for is the client size, and the
        // page reads back what it asked for.
        {"resizeTo(640, 300)", 100, 80, Any, Any, 640, 300},
        {"resizeTo(640, 480)", 100, 80, Any, Any, 640, 480},
        {"resizeTo(300, 480)", 100, 80, Any, Any, 300, 480},
        {"resizeTo(300, 200)", 100, 80, Any, Any, 300, 200}}},
      {"resizeBy changes the window by the deltas",
       "left=100,top=80,width=500,height=300",
       {{"", 100, 80, 500, 300},
        {"resizeBy(-100, -50)", 100, 80, 400, 250},
        {"resizeBy(60, 0)", 100, 80, 460, 250},
        {"resizeBy(0, 40)", 100, 80, 460, 290}}},
      {"only a height keeps the designed width", "height=200", {{"", Any, Any, Any, 200, 418, Any}}},
      {"only a width keeps the designed height", "width=300", {{"", Any, Any, 300, Any, Any, 281}}},
      {"only a left keeps the placed top", "left=700", {{"", 700, Placed, Any, Any, 418, 281}}},
      {"only a top keeps the placed left", "top=300", {{"", Placed, 300, Any, Any, 418, 281}}},
  };
  // Moves one after another, some changing only one coordinate: every one
  // lands, and the size stays.
  TGeometryRow moves{"moveTo and moveBy land every time", "left=100,top=80,width=300,height=200", {}};
  moves.Steps.push_back({"", 100, 80, 300, 200});
  const int targets[][2] = {{50, 40},   {300, 40},  {300, 200}, {60, 200}, {60, 60},   {400, 300},
                            {410, 300}, {410, 310}, {20, 310},  {20, 500}, {500, 500}, {120, 90}};
  for (const auto &target : targets) {
    moves.Steps.push_back({"moveTo(" + std::to_string(target[0]) + ", " + std::to_string(target[1]) + ")", target[0],
                           target[1], 300, 200});
  }
  moves.Steps.push_back({"moveBy(15, -10)", 135, 80, 300, 200});
  rows.push_back(std::move(moves));
  return rows;
}

// A pop-up's geometry as the window manager frames it, after the features
// and after each of a page's own requests, under one window manager.
TEST_F(BrowserForm, ScriptsMoveAndSizePopupsUnderAWindowManager) {
  TWindowManager manager;
  if (!manager.Running()) {
    GTEST_SKIP() << "no window manager to run (install openbox)";
  }
  Open();
  std::size_t count = 0;
  const auto open = [&](const std::string &features) {
    Run("window.open('vel://site/popup.html', '', '" + features + "'); 1");
    return WaitForNewWindow(++count);
  };
  const auto close = [&](TBrowserForm *popup) { EXPECT_TRUE(CloseByScript(popup)); };
  for (const TGeometryRow &row : GeometryRows()) {
    SCOPED_TRACE(row.Name);
    // Where the window manager puts a window of this size that names no
    // position, with the same windows on the screen.
    GdkRectangle placed{Any, Any, 0, 0};
    const bool wantsPlacement = std::any_of(row.Steps.begin(), row.Steps.end(), [](const TGeometryStep &step) {
      return step.X == Placed || step.Y == Placed;
    });
    if (wantsPlacement) {
      TBrowserForm *reference = open("");
      ASSERT_NE(reference, nullptr);
      SpinUntil([&] {
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(reference->Window())), &placed);
        return placed.height > TBrowserForm::DesignedClientHeight;
      });
      // Framed first, then placed: read again once the window manager is
      // done with it.
      SpinFor(300ms);
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(reference->Window())), &placed);
      close(reference);
    }
    TBrowserForm *popup = open(row.Features);
    ASSERT_NE(popup, nullptr);
    GtkWindow *window = popup->Window();
    for (const TGeometryStep &step : row.Steps) {
      if (!step.Script.empty()) {
        Eval(popup->WebBrowser->View(), step.Script + "; 1");
      }
      const int x = step.X == Placed ? placed.x : step.X;
      const int y = step.Y == Placed ? placed.y : step.Y;
      GdkRectangle frame{0, 0, 0, 0};
      int width = 0, height = 0;
      const auto matches = [&] {
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
        gtk_window_get_size(window, &width, &height);
        const auto is = [](int value, int expected) { return expected == Any || value == expected; };
        // Framed, and GTK's client size agrees with the frame: not a moment
        // on the way there.
        const GtkBorder extents = platform::FrameExtents(window);
        const bool settled = extents.top != 0 && frame.width == width + extents.left + extents.right &&
                             frame.height == height + extents.top + extents.bottom;
        return settled && is(frame.x, x) && is(frame.y, y) && is(frame.width, step.OuterWidth) &&
               is(frame.height, step.OuterHeight) && is(width, step.ClientWidth) && is(height, step.ClientHeight);
      };
      EXPECT_TRUE(SpinUntil(matches, 5s))
          << (step.Script.empty() ? "opened" : step.Script) << ": frame " << frame.x << "," << frame.y << " "
          << frame.width << "x" << frame.height << ", client " << width << "x" << height << " (placed " << placed.x
          << "," << placed.y << ")";
      // Settled: nothing moves it on afterwards.
      SpinFor(50ms);
      EXPECT_TRUE(matches()) << (step.Script.empty() ? "opened" : step.Script) << " did not stay";
    }
    close(popup);
  }
}

TEST_F(BrowserForm, NewWindowsWithoutFeaturesGetTheDesignedSize) {
  Open();
  const char *requests[] = {
      "window.open('vel://site/popup.html'); 1",
      "var a = document.createElement('a'); a.href = 'vel://site/popup.html'; a.target = '_blank';"
      "document.body.appendChild(a); a.click(); 1",
  };
  std::size_t count = 0;
  for (const char *request : requests) {
    Run(request);
    TBrowserForm *popup = WaitForNewWindow(++count);
    ASSERT_NE(popup, nullptr) << request;
    int width = -1, height = -1;
    EXPECT_TRUE(SpinUntil([&] {
      gtk_window_get_size(popup->Window(), &width, &height);
      return width == TBrowserForm::DesignedClientWidth && height == TBrowserForm::DesignedClientHeight;
    })) << request
        << ": " << width << "x" << height;
    EXPECT_EQ(gtk_window_get_type_hint(popup->Window()), GDK_WINDOW_TYPE_HINT_NORMAL) << request;
    EXPECT_TRUE(gtk_window_get_resizable(popup->Window())) << request;
  }
}

// A pop-up closed by its page's script or by the user goes as a whole: its
// view (and with it the page in the web process) is released, its form leaves
// the list, the main page goes on, the opener sees the window closed, and the
// window's name opens a fresh window.
TEST_F(BrowserForm, ClosedPopupsAreReleasedAndTheirNamesFree) {
  Open();
  const struct {
    const char *Name;
    bool ByScript;
  } rows[] = {
      {"closed by its script, twice", true},
      {"closed with the close box", false},
  };
  std::size_t count = 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Name);
    Run("window.popup = window.open('vel://site/popup.html', 'named', 'width=320,height=240'); 1");
    TBrowserForm *popup = WaitForNewWindow(++count);
    ASSERT_NE(popup, nullptr);
    const int id = popup->PopupId();
    WebKitWebView *popupView = popup->WebBrowser->View();
    gpointer viewAlive = popupView;
    g_object_add_weak_pointer(G_OBJECT(popupView), &viewAlive);
    if (row.ByScript) {
      Eval(popupView, "window.close(); window.close(); 1");
    } else {
      gtk_window_close(popup->Window());
    }
    EXPECT_TRUE(SpinUntil([&] { return PopupById(id) == nullptr; }));
    EXPECT_TRUE(SpinUntil([&] { return viewAlive == nullptr; })) << "the view of the closed pop-up is still there";
    if (viewAlive != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(viewAlive), &viewAlive);
    }
    EXPECT_TRUE(SpinUntil([&] { return Run("window.popup.closed") == "true"; }));
    EXPECT_EQ(Main.Closes, 0);
    EXPECT_FALSE(Main.DesignTimeForceClose);
    EXPECT_EQ(Run("window.external.SayHello('main')"), "Hello main!");
    // The name is free again: the next page for it gets a new, visible
    // window rather than the closed one.
    EXPECT_EQ(Run("window.again = window.open('vel://site/popup.html', 'named'); 1"), "1");
    TBrowserForm *second = WaitForNewWindow(++count);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->PopupId(), id);
    EXPECT_TRUE(
        SpinUntil([&] { return Eval(second->WebBrowser->View(), "document.body.textContent") == "popup page"; }));
    EXPECT_EQ(Run("window.again.closed"), "false");
    EXPECT_TRUE(CloseByScript(second));
    EXPECT_TRUE(TBrowserForm::ApplicationForms().empty());
  }
}

TEST_F(BrowserForm, MainPageCloseClosesTheMainWindow) {
  TWebBrowser &browser = Open();
  Run("window.close(); 1");
  EXPECT_TRUE(SpinUntil([&] { return Main.Closes == 1; }));
  EXPECT_TRUE(Main.DesignTimeForceClose);
  // Also once the page has navigated (WebKit alone would refuse then).
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/page2.html"));
  Run("window.close(); 1");
  EXPECT_TRUE(SpinUntil([&] { return Main.Closes == 2; }));
}

TEST_F(BrowserForm, DownloadCheckVetsEveryNavigation) {
  TWebBrowser &browser = Open();
  auto vetted = [&](const std::string &url) {
    return std::find(Main.Vetted.begin(), Main.Vetted.end(), url) != Main.Vetted.end();
  };
  EXPECT_TRUE(vetted("vel://site/index.html")); // the first navigation too
  // Answered true: cancelled, the page stays.
  Run("location.href = 'vel://site/download/setup.exe'; 1");
  EXPECT_TRUE(SpinUntil([&] { return vetted("vel://site/download/setup.exe"); }));
  SpinFor(150ms);
  EXPECT_STREQ(webkit_web_view_get_uri(browser.View()), "vel://site/index.html");
  EXPECT_EQ(Pages->Requests["site/download/setup.exe"], 0);
  // Also for a link to a new window: no window is made.
  Run("var a = document.createElement('a'); a.href = 'vel://site/download/tool.zip'; a.target = '_blank';"
      "document.body.appendChild(a); a.click(); 1");
  EXPECT_TRUE(SpinUntil([&] { return vetted("vel://site/download/tool.zip"); }));
  SpinFor(150ms);
  EXPECT_TRUE(TBrowserForm::ApplicationForms().empty());
  // Answered false: it proceeds, frames included.
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/frames.html"));
  EXPECT_TRUE(vetted("vel://site/frames.html"));
  EXPECT_TRUE(SpinUntil([&] { return vetted("vel://site/inner.html"); }));
  EXPECT_TRUE(SpinUntil([&] { return Pages->Requests["site/inner.html"] > 0; }));
}

// A right click as the X server would deliver it.
void RightClick(GtkWidget *widget, double x, double y) {
  GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 3;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

bool AnyMenuShown() {
  GList *toplevels = gtk_window_list_toplevels();
  bool shown = false;
  for (GList *item = toplevels; item != nullptr; item = item->next) {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(item->data));
    shown = shown || (gtk_widget_get_visible(GTK_WIDGET(item->data)) != FALSE && GTK_IS_MENU(child));
  }
  g_list_free(toplevels);
  return shown;
}

TEST_F(BrowserForm, NoContextMenu) {
  Open();
  RightClick(Main.Browser->WebBrowser->Widget(), 20, 15);
  // The page saw the click; the engine showed no menu for it.
  EXPECT_TRUE(SpinUntil([&] { return Run("window.menus") == "1"; }));
  SpinFor(200ms);
  EXPECT_FALSE(AnyMenuShown());

  // The same click on a control with its menus on does show one.
  TWebBrowser plain;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), plain.Widget());
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_widget_show_all(window);
  ASSERT_TRUE(LoadAndWait(plain, "vel://site/index.html"));
  RightClick(plain.Widget(), 20, 15);
  EXPECT_TRUE(SpinUntil(AnyMenuShown));
  gtk_widget_destroy(window);
}

void GiveUri(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer uri) {
  const gchar *uris[] = {static_cast<const std::string *>(uri)->c_str(), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar **>(uris));
}

// Drags a URI (a file, a link) from a window of the test onto target with
// the X server's pointer (xdotool), as a user would; true when the drag ran
// to its end.
bool DragFileOnto(GtkWidget *target, const std::string &fileUri) {
  GtkWidget *source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 80, 80);
  gtk_container_add(GTK_CONTAINER(source), box);
  const GtkTargetEntry uriList{const_cast<gchar *>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uriList, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(&GiveUri), const_cast<std::string *>(&fileUri));
  gtk_window_move(GTK_WINDOW(source), 900, 500);
  gtk_widget_show_all(source);
  SpinFor(200ms);
  int originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(target), &originX, &originY);
  const std::string toX = std::to_string(originX + gtk_widget_get_allocated_width(target) / 2);
  const std::string toY = std::to_string(originY + gtk_widget_get_allocated_height(target) / 2);
  const char *argv[] = {"xdotool",   "mousemove", "940",     "540",       "sleep",     "0.1",       "mousedown",
                        "1",         "sleep",     "0.1",     "mousemove", "960",       "560",       "sleep",
                        "0.1",       "mousemove", "600",     "400",       "sleep",     "0.1",       "mousemove",
                        toX.c_str(), toY.c_str(), "sleep",   "0.2",       "mousemove", toX.c_str(), toY.c_str(),
                        "sleep",     "0.2",       "mouseup", "1",         nullptr};
  GPid pid = 0;
  bool ended = false;
  if (g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                    nullptr) != FALSE) {
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer done) {
          g_spawn_close_pid(child);
          *static_cast<bool *>(done) = true;
        },
        &ended);
    SpinUntil([&] { return ended; }, 15s);
  }
  SpinFor(300ms);
  gtk_widget_destroy(source);
  return ended;
}

TEST_F(BrowserForm, NoDrops) {
  TWebBrowser &browser = Open();
  // Not a drag destination at all, so nothing dragged over it can drop.
  EXPECT_EQ(gtk_drag_dest_get_target_list(browser.Widget()), nullptr);
  const std::string file = "file://" + ExecutablePath();
  const std::string link = "http://127.0.0.1:9/dropped.html";
  for (const std::string &uri : {file, link}) {
    ASSERT_TRUE(DragFileOnto(browser.Widget(), uri)) << uri;
    EXPECT_STREQ(webkit_web_view_get_uri(browser.View()), "vel://site/index.html") << uri;
    EXPECT_EQ(std::count(Main.Vetted.begin(), Main.Vetted.end(), uri), 0) << uri;
  }

  // The same drag onto a control that takes drops navigates it (a file from
  // a page of another scheme is refused by WebKit itself, a link is not).
  Main.Browser.reset();
  TWebBrowser plain;
  EXPECT_NE(gtk_drag_dest_get_target_list(plain.Widget()), nullptr);
  gtk_container_add(GTK_CONTAINER(Main.Window()), plain.Widget());
  gtk_widget_show_all(GTK_WIDGET(Main.Window()));
  ASSERT_TRUE(LoadAndWait(plain, "vel://site/index.html"));
  std::string seen;
  plain.OnBeforeNavigate2 = [&](TWebBrowser *, const std::string &url, const std::string &, bool &cancel) {
    seen = url;
    cancel = true;
  };
  ASSERT_TRUE(DragFileOnto(plain.Widget(), link));
  EXPECT_TRUE(SpinUntil([&] { return seen == link; }, 5s)) << seen;
}

TEST_F(BrowserForm, PageTextCannotBeSelected) {
  TWebBrowser &browser = Open();
  webkit_web_view_execute_editing_command(browser.View(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
  SpinFor(100ms);
  EXPECT_EQ(Run("window.getSelection().toString()"), "");
  EXPECT_EQ(Run("var r = document.createRange(); r.selectNodeContents(document.getElementById('text'));"
                "getSelection().removeAllRanges(); getSelection().addRange(r); getSelection().toString()"),
            "");
  // Form fields keep their text selection.
  EXPECT_EQ(Run("var f = document.getElementById('field'); f.focus(); f.select(); f.selectionEnd - f.selectionStart"),
            "10");
  // Without the setting, the same page text is selected.
  TWebBrowser plain;
  ASSERT_TRUE(LoadAndWait(plain, "vel://site/index.html"));
  webkit_web_view_execute_editing_command(plain.View(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
  EXPECT_TRUE(SpinUntil([&] { return Eval(plain.View(), "window.getSelection().toString()") != ""; }, 5s));
}

GtkMessageDialog *VisibleMessageDialog() {
  GList *toplevels = gtk_window_list_toplevels();
  GtkMessageDialog *found = nullptr;
  for (GList *item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) != FALSE) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(BrowserForm, ScriptDialogsCarryTheCaption) {
  Open();
  const struct {
    const char *Script;
    GtkResponseType Response;
    const char *Result;
  } cases[] = {
      {"alert('Hi there')", GTK_RESPONSE_OK, "undefined"},     {"confirm('Sure?')", GTK_RESPONSE_OK, "true"},
      {"confirm('Sure?')", GTK_RESPONSE_CANCEL, "false"},      {"prompt('Name?', 'Ann')", GTK_RESPONSE_OK, "Ann"},
      {"prompt('Name?', 'Ann')", GTK_RESPONSE_CANCEL, "null"},
  };
  for (const auto &c : cases) {
    Run(std::string("window.answer = 'pending'; setTimeout(function () { window.answer = String(") + c.Script +
        "); }, 0); 1");
    GtkMessageDialog *dialog = nullptr;
    ASSERT_TRUE(SpinUntil([&] { return (dialog = VisibleMessageDialog()) != nullptr; })) << c.Script;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), Caption) << c.Script;
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), Main.Window()) << c.Script;
    gtk_dialog_response(GTK_DIALOG(dialog), c.Response);
    EXPECT_TRUE(SpinUntil([&] { return Run("window.answer") != "pending"; })) << c.Script;
    EXPECT_EQ(Run("window.answer"), c.Result) << c.Script;
  }
}

TEST_F(BrowserForm, HiddenScriptErrorsShowNothingAndScriptsRunOn) {
  TAnsweringMessageBoxes boxes;
  Main.HideJavaScriptError = true;
  Open("error.html");
  EXPECT_EQ(Run("JSON.stringify(window.ran)"), R"(["after"])");
  Run("setTimeout(function () { throw new Error('later'); }, 0);"
      "Promise.reject(new Error('rejected')); 1");
  SpinFor(200ms);
  EXPECT_TRUE(boxes.Shown.empty());
  EXPECT_EQ(VisibleMessageDialog(), nullptr);
  EXPECT_EQ(Run("window.ran.length + 1"), "2");
}

TEST_F(BrowserForm, ScriptErrorPromptAsksWhetherToRunOn) {
  TAnsweringMessageBoxes boxes;
  Main.HideJavaScriptError = false;
  TWebBrowser &browser = Open("error.html");
  ASSERT_TRUE(SpinUntil([&] { return boxes.Shown.size() == 1; }));
  const TMessageBoxRequest &prompt = boxes.Shown[0];
  EXPECT_EQ(prompt.Title, Caption);
  EXPECT_EQ(prompt.Text.rfind("An error has occurred in the script on this page", 0), 0U) << prompt.Text;
  EXPECT_NE(prompt.Text.find("undefinedFunction"), std::string::npos) << prompt.Text;
  EXPECT_NE(prompt.Text.find("Do you want to continue running scripts on this page?"), std::string::npos);
  EXPECT_EQ(prompt.Buttons, (std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
  // "Yes": the page runs on.
  EXPECT_EQ(Run("JSON.stringify(window.ran)"), R"(["after"])");

  // "No": the page's scripts stop; the next page runs its own.
  boxes.Answer = TModalResult::mrNo;
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/ticker.html"));
  ASSERT_TRUE(SpinUntil([&] { return boxes.Shown.size() == 2; }));
  SpinFor(100ms);
  const std::string stopped = webkit_web_view_get_title(browser.View());
  SpinFor(300ms);
  EXPECT_EQ(webkit_web_view_get_title(browser.View()), stopped);
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/page2.html"));
  EXPECT_EQ(Run("window.external.SayHello('again')"), "Hello again!");
}

TEST_F(BrowserForm, OtherOriginsGetNoHostFunctions) {
  THttpServer server;
  const std::string probe = R"(<html><body><script>
window.probe = typeof window.external;
try {
  var x = new XMLHttpRequest();
  x.open('GET', 'velhost://bridge/call?5&%5B%22from-http%22%5D', false);
  x.send();
  window.xhr = 'answered ' + x.responseText;
} catch (e) { window.xhr = 'refused'; }
try { parent.postMessage(window.xhr, '*'); } catch (e) {}
var img = new Image(); img.src = 'velhost://bridge/call?5&%5B%22from-image%22%5D';
</script></body></html>)";
  server.Pages["/page.html"] = probe;
  TWebBrowser &browser = Open();
  ASSERT_TRUE(LoadAndWait(browser, server.Url("/page.html")));
  EXPECT_EQ(Run("window.probe"), "undefined");
  EXPECT_EQ(Run("window.xhr"), "refused");

  // A frame from elsewhere inside a page of the package is refused too.
  Pages->Pages["site/withframe.html"] =
      "<html><body><script>window.frameSaid = 'nothing';"
      "addEventListener('message', function (e) { window.frameSaid = e.data; });</script>"
      "<iframe src=\"" +
      server.Url("/page.html") + "\"></iframe></body></html>";
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/withframe.html"));
  EXPECT_TRUE(SpinUntil([&] { return Run("window.frameSaid") != "nothing"; }));
  EXPECT_EQ(Run("window.frameSaid"), "refused");
  // And so is a request the page's own script never made (a link or image).
  Run("var i = new Image(); i.src = 'velhost://bridge/call?5&%5B%22from-own-image%22%5D'; 1");
  SpinFor(200ms);
  EXPECT_TRUE(Main.Opened.empty()) << Main.Opened.front();
}

// text as a script's string literal.
std::string ProbeLiteral(const std::string &text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      literal += '\\';
    }
    literal += c;
  }
  return literal + "\"";
}

// Documents that a page fills itself (an about:blank window it opened, a
// frame without a source it writes into) share its origin: those of a page
// of the package are the package's and have its host functions, those of a
// web page have none and cannot reach the host.
TEST_F(BrowserForm, DocumentsAPageFillsItselfShareItsPowers) {
  THttpServer server;
  server.Pages["/opener.html"] = "<html><body>web page</body></html>";
  // Written into each document: what window.external gives there, and what
  // the host answers a request made past it (function 5 opens a file).
  const std::string probe =
      R"(<script>window.said = (function () {)"
      R"(  try { if (typeof window.external !== 'object') { return typeof window.external; })"
      R"(        return window.external.SayHello('written'); } catch (e) { return 'throws ' + e.name; } })();)"
      R"(try { var x = new XMLHttpRequest(); x.open('GET', 'velhost://bridge/call?5&%5B%22written.doc%22%5D', false);)"
      R"(  x.send(); window.host = 'answered'; } catch (e) { window.host = 'refused'; }</script>)";
  const struct {
    const char *Name;
    bool Package;
    bool Popup;
    const char *Said;
    const char *Host;
  } rows[] = {
      {"package page, about:blank window", true, true, "Hello written!", "answered"},
      {"package page, written frame", true, false, "Hello written!", "answered"},
      {"web page, about:blank window", false, true, "undefined", "refused"},
      {"web page, written frame", false, false, "undefined", "refused"},
  };
  // Nothing the written documents or the host's own scripts in them do is a
  // script error.
  TAnsweringMessageBoxes boxes;
  TWebBrowser &browser = Open();
  std::size_t popups = 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Name);
    Main.Opened.clear();
    ASSERT_TRUE(LoadAndWait(browser, row.Package ? "vel://site/index.html" : server.Url("/opener.html")));
    WebKitWebView *target = View();
    if (row.Popup) {
      Run("window.w = window.open('', '', 'width=320,height=240'); 1");
      TBrowserForm *popup = WaitForNewWindow(++popups);
      ASSERT_NE(popup, nullptr);
      target = popup->WebBrowser->View();
      Run("w.document.write(" + ProbeLiteral(probe) + "); w.document.close(); 1");
    } else {
      Run("var f = document.createElement('iframe'); document.body.appendChild(f);"
          "f.contentDocument.write(" +
          ProbeLiteral(probe) +
          "); f.contentDocument.close();"
          "window.said = f.contentWindow.said; window.host = f.contentWindow.host; 1");
    }
    EXPECT_EQ(Eval(target, "window.said"), row.Said);
    EXPECT_EQ(Eval(target, "window.host"), row.Host);
    if (row.Package) {
      EXPECT_EQ(Main.Opened, std::vector<std::string>{"written.doc"});
    } else {
      EXPECT_TRUE(Main.Opened.empty()) << Main.Opened.front();
    }
  }
  for (const TMessageBoxRequest &box : boxes.Shown) {
    ADD_FAILURE() << "a box was shown: " << box.Text;
  }
}

// A key press as the X server would deliver it to the view.
bool PressKey(GtkWidget *widget, guint keyval, GdkModifierType state) {
  GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey *keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) !=
          FALSE &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  const bool handled = gtk_widget_event(widget, event) != FALSE;
  gdk_event_free(event);
  return handled;
}

TEST_F(BrowserForm, KeysGoThroughTheKeyDownEventAndCtrlYIsSwallowed) {
  TWebBrowser &browser = Open();
  std::vector<std::uint16_t> seen;
  browser.OnKeyDown = [&](TWebBrowser *, std::uint16_t &key, std::uint32_t, platform::TShiftState) {
    seen.push_back(key);
  };
  gtk_widget_grab_focus(browser.Widget());
  // WebKit reports every key it is given as handled; what reached the page
  // tells swallowed keys apart.
  EXPECT_TRUE(PressKey(browser.Widget(), GDK_KEY_y, GDK_CONTROL_MASK));
  PressKey(browser.Widget(), GDK_KEY_Escape, static_cast<GdkModifierType>(0));
  PressKey(browser.Widget(), GDK_KEY_Y, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  PressKey(browser.Widget(), GDK_KEY_n, GDK_CONTROL_MASK);
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{'Y', 27, 'Y', 'N'}));
  // A handler that clears the key swallows it.
  browser.OnKeyDown = [](TWebBrowser *, std::uint16_t &key, std::uint32_t, platform::TShiftState) { key = 0; };
  PressKey(browser.Widget(), GDK_KEY_x, static_cast<GdkModifierType>(0));
  browser.OnKeyDown = nullptr;
  PressKey(browser.Widget(), GDK_KEY_z, static_cast<GdkModifierType>(0));
  // Keys reach the page in order: after "z", every earlier key that was not
  // swallowed has arrived.
  ASSERT_TRUE(SpinUntil([&] { return Run("keys.indexOf('z') >= 0") == "true"; }, 5s)) << Run("keys.join()");
  EXPECT_EQ(Run("keys.join()"), "Escape,C-Y,C-n,z");
}

// A press of a mouse button as the X server would deliver it to the view.
void PressButton(GtkWidget *widget, guint button) {
  GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = 20;
  event->button.y = 20;
  event->button.button = button;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

// History and reload keys and the mouse's back and forward buttons, one row
// after the other in one view that has shown h1, h2 and h3: each row starts
// where the one before left the view.
TEST_F(BrowserForm, HistoryKeysAndButtons) {
  const std::string page = R"(<html><body><input id="field" value="abc"><input id="box" type="checkbox">
<div id="editable" contenteditable="true">xyz</div>
<script>window.loaded = (window.loaded || 0) + 1;
document.addEventListener('keydown', function (e) { if (window.prevent) { e.preventDefault(); } });</script>
</body></html>)";
  for (const char *name : {"site/h1.html", "site/h2.html", "site/h3.html"}) {
    Pages->Pages[name] = page;
  }
  TWebBrowser &browser = Open("h1.html");
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/h2.html"));
  ASSERT_TRUE(LoadAndWait(browser, "vel://site/h3.html"));
  const auto none = static_cast<GdkModifierType>(0);
  const struct {
    const char *Name;
    guint Keyval; // 0: a mouse button
    guint Button; // with Keyval 0
    GdkModifierType State;
    const char *Setup;  // script run first: the page's focus and its handler
    const char *Page;   // where the view is afterwards
    bool Reloaded;      // the page was loaded again
    const char *Edited; // the element whose text lost its last character
  } rows[] = {
      {"Alt+Left goes back", GDK_KEY_Left, 0, GDK_MOD1_MASK, "", "h2", false, nullptr},
      {"Alt+Right goes forward", GDK_KEY_Right, 0, GDK_MOD1_MASK, "", "h3", false, nullptr},
      {"Backspace goes back", GDK_KEY_BackSpace, 0, none, "", "h2", false, nullptr},
      {"Shift+Backspace goes forward", GDK_KEY_BackSpace, 0, GDK_SHIFT_MASK, "", "h3", false, nullptr},
      {"mouse button 8 goes back", 0, 8, none, "", "h2", false, nullptr},
      {"mouse button 9 goes forward", 0, 9, none, "", "h3", false, nullptr},
      {"Backspace on a checkbox goes back", GDK_KEY_BackSpace, 0, none, "document.getElementById('box').focus()", "h2",
       false, nullptr},
      {"the keyboard's back key goes back", GDK_KEY_Back, 0, none, "", "h1", false, nullptr},
      {"the keyboard's forward key goes forward", GDK_KEY_Forward, 0, none, "", "h2", false, nullptr},
      {"Backspace in a text field edits it", GDK_KEY_BackSpace, 0, none,
       "var f = document.getElementById('field'); f.focus(); f.setSelectionRange(f.value.length, f.value.length)", "h2",
       false, "field"},
      {"Backspace in editable content edits it", GDK_KEY_BackSpace, 0, none,
       "var e = document.getElementById('editable'); e.focus();"
       "getSelection().collapse(e.firstChild, e.firstChild.length)",
       "h2", false, "editable"},
      {"Alt+Left that the page prevents stays", GDK_KEY_Left, 0, GDK_MOD1_MASK, "window.prevent = true", "h2", false,
       nullptr},
      {"Alt+Left from a text field goes back", GDK_KEY_Left, 0, GDK_MOD1_MASK,
       "document.getElementById('field').focus()", "h1", false, nullptr},
      {"Ctrl+Left is the page's", GDK_KEY_Left, 0, GDK_CONTROL_MASK, "", "h1", false, nullptr},
      {"F5 reloads", GDK_KEY_F5, 0, none, "", "h1", true, nullptr},
      {"Ctrl+F5 reloads", GDK_KEY_F5, 0, GDK_CONTROL_MASK, "", "h1", true, nullptr},
      {"F5 that the page prevents stays", GDK_KEY_F5, 0, none, "window.prevent = true", "h1", false, nullptr},
  };
  gtk_widget_grab_focus(browser.Widget());
  const auto text = [&](const char *id) {
    return Run("(function (e) { return e.value !== undefined ? e.value : e.textContent; })(document.getElementById('" +
               std::string(id) + "'))");
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string before = webkit_web_view_get_uri(View());
    Run(std::string("window.marker = 1; ") + row.Setup + "; 1");
    const std::string edited = row.Edited != nullptr ? text(row.Edited) : "";
    if (row.Keyval != 0) {
      PressKey(browser.Widget(), row.Keyval, row.State);
    } else {
      PressButton(browser.Widget(), row.Button);
    }
    const std::string expected = std::string("vel://site/") + row.Page + ".html";
    const auto settled = [&] {
      return webkit_web_view_get_uri(View()) == expected && webkit_web_view_is_loading(View()) == FALSE &&
             Run("typeof window.loaded") == "number";
    };
    // A page shown again from history may come back as it was left (the
    // engine's page cache), marker and all; one loaded again never does.
    if (expected != before) {
      EXPECT_TRUE(SpinUntil(settled)) << webkit_web_view_get_uri(View());
      continue;
    }
    if (row.Reloaded) {
      EXPECT_TRUE(SpinUntil([&] { return settled() && Run("window.marker") == "undefined"; }))
          << webkit_web_view_get_uri(View());
      continue;
    }
    if (row.Edited != nullptr) {
      EXPECT_TRUE(SpinUntil([&] { return text(row.Edited) == edited.substr(0, edited.size() - 1); }, 5s))
          << text(row.Edited);
    }
    // Nothing else happens: watched for a while.
    SpinFor(300ms);
    EXPECT_TRUE(settled()) << webkit_web_view_get_uri(View());
    EXPECT_EQ(Run("window.marker"), "1");
    Run("window.prevent = false; if (document.activeElement) { document.activeElement.blur(); } 1");
  }
}

TEST(BrowserFormKeys, VirtualKeyCodes) {
  const std::pair<guint, std::uint16_t> cases[] = {
      {GDK_KEY_Escape, 27}, {GDK_KEY_a, 'A'},    {GDK_KEY_Z, 'Z'},    {GDK_KEY_5, '5'},        {GDK_KEY_Return, 13},
      {GDK_KEY_F1, 112},    {GDK_KEY_F12, 123},  {GDK_KEY_Left, 37},  {GDK_KEY_KP_3, 99},      {GDK_KEY_Delete, 46},
      {GDK_KEY_Tab, 9},     {GDK_KEY_space, 32}, {GDK_KEY_eacute, 0}, {GDK_KEY_dead_acute, 0},
  };
  for (const auto &[keyval, key] : cases) {
    EXPECT_EQ(platform::VirtualKeyFromKeyval(keyval), key) << gdk_keyval_name(keyval);
  }
}

} // namespace
} // namespace velmora::testing
