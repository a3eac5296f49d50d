// The notification icon on a private session bus with the tests' own
// StatusNotifierWatcher, as a panel runs one; and on the X server without
// any bus. The bus and the watcher are started once for the group.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gtk/GObjectPtr.h"
#include "gtk/TrayIcon.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::ReadFileBytes;

// Runs the main loop until done() holds or bound has passed (a bound against
// hangs, not a measure).
bool Pump(const std::function<bool()> &done, std::chrono::milliseconds bound = 20s) {
  // The deadline is fixed once, so the bound counts from the call and not from the last event
  // dispatched.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // With may_block FALSE the iteration returns at once, and returns FALSE when nothing was
    // ready; the 10 ms sleep then keeps the loop from spinning while another process, such as the
    // daemon or the watcher, writes its log.
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
      ::usleep(10'000);
    }
  }
  // True only when done() held before the bound passed; callers wrap this in ASSERT or EXPECT, or
  // ignore it when they only want the loop to run.
  return true;
}

// A program of the test, its output in a file; ended by its pid.
class TChild {
public:
  // An empty busAddress leaves the child's environment as inherited; only the watcher is given the
  // private bus.
  TChild(const std::vector<std::string> &argv, const std::string &output, const std::string &busAddress = "") {
    // Stderr is merged into stdout, so everything the child prints lands in the one output file
    // that SetUp prints on failure.
    TGObjectPtr<GSubprocessLauncher> launcher =
        AdoptGObject(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_stdout_file_path(launcher.get(), output.c_str());
    if (!busAddress.empty()) {
      g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
    }
    // The pointers borrow argv's strings, which outlive the spawn call below.
    std::vector<const char *> args;
    for (const std::string &a : argv) {
      args.push_back(a.c_str());
    }
    // spawnv takes a null-terminated argument array.
    args.push_back(nullptr);
    TGError error;
    FProcess = AdoptGObject(g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.Out()));
    // A failed spawn is recorded without throwing; FProcess stays null and the destructor then
    // skips it.
    if (!FProcess) {
      ADD_FAILURE() << argv[0] << ": " << error.Message();
    }
  }
  TChild(const TChild &) = delete;
  TChild &operator=(const TChild &) = delete;
  // SIGTERM and then a wait, so the child has ended before its owner moves on, for example before
  // the temp dir holding its socket is removed.
  ~TChild() {
    if (FProcess) {
      g_subprocess_send_signal(FProcess.get(), SIGTERM);
      g_subprocess_wait(FProcess.get(), nullptr, nullptr);
    }
  }

private:
  TGObjectPtr<GSubprocess> FProcess;
};

class TrayIconOnABus : public ::testing::Test {
protected:
  // Order matters: the dir holds the bus socket and logs, the daemon must exist before anyone
  // connects, and the watcher needs a working bus.
  static void SetUpTestSuite() {
    FDir = std::make_unique<testing::TTempDir>();
    // The socket lives inside the temp dir, so the bus is private to this suite.
    FAddress = "unix:path=" + (*FDir / "bus");
    FDaemon = std::make_unique<TChild>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + FAddress},
        *FDir / "daemon.log");
    // One connection for the item, one for the panel's calls.
    Pump([] { return (FBus = Connect()) != nullptr; });
    // The daemon starts listening some time after spawn, which is why Pump retries Connect for
    // FBus; by the time FBus succeeded it is listening, so FPanel is tried once.
    FPanel = Connect();
    // Without both connections no watcher is started, and SetUp fails every test with the daemon's
    // log.
    if (FBus && FPanel) {
      FWatcher =
          std::make_unique<TChild>(std::vector<std::string>{velmora::testing::SniWatcherExe()}, WatcherLog(), FAddress);
    }
  }
  // Teardown is the reverse of setup: the watcher first, then our connections, then the daemon,
  // and the dir last.
  static void TearDownTestSuite() {
    FWatcher.reset();
    for (TGObjectPtr<GDBusConnection> *connection : {&FBus, &FPanel}) {
      if (*connection) {
        // The connections are closed explicitly before the daemon is terminated.
        g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
      }
      connection->reset();
    }
    FDaemon.reset();
    FDir.reset();
  }
  void SetUp() override {
    // Checked per test, so a broken bus fails each test with the daemon's log rather than crashing
    // on a null connection.
    ASSERT_TRUE(FBus && FPanel) << ReadFileBytes(*FDir / "daemon.log");
    // The watcher prints "ready" once it serves on the bus; after the first test this check finds
    // it at once.
    ASSERT_TRUE(Pump([] { return ReadFileBytes(WatcherLog()).find("ready\n") != std::string::npos; }))
        << ReadFileBytes(WatcherLog());
  }

  // Authenticating as a client and acting as a message-bus connection gives the connection a
  // unique name, so it can own names and make calls through the daemon.
  static TGObjectPtr<GDBusConnection> Connect() {
    TGObjectPtr<GDBusConnection> connection = AdoptGObject(g_dbus_connection_new_for_address_sync(
        FAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (connection) {
      // With exit-on-close off, the daemon going away cannot end the test process.
      g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    }
    return connection;
  }
  static std::string WatcherLog() { return *FDir / "watcher.log"; }
  static bool WatcherSaid(const std::string &line) {
    return ReadFileBytes(WatcherLog()).find(line + "\n") != std::string::npos;
  }

  // A call to the item as the panel makes it; the reply, or null. The item
  // answers from this thread's main loop, which runs while the call waits.
  static TGVariantPtr CallItem(const std::string &service, const char *interface, const char *method,
                               GVariant *parameters) {
    // The call's state lives on this stack frame; Pump below waits for Done, so the callback
    // writes into it before CallItem returns.
    struct TCall {
      bool Done = false;
      TGVariantPtr Reply;
    } call;
    // An asynchronous call lets Pump iterate the main loop, so the item, served on that same loop,
    // can answer. The 10-second call timeout is below Pump's 20-second bound.
    g_dbus_connection_call(
        FPanel.get(), service.c_str(), TTrayIcon::ItemPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          auto *c = static_cast<TCall *>(data);
          // Finishing with a null GError gives null for an error reply, which is how an unknown
          // property shows up as no reply.
          c->Reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          c->Done = true;
        },
        &call);
    Pump([&] { return call.Done; });
    return std::move(call.Reply);
  }
  // Failures come back as marker strings rather than assertions, so EXPECT_EQ prints what actually
  // arrived.
  static std::string StringProperty(const std::string &service, const char *name) {
    const TGVariantPtr reply = CallItem(service, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", TTrayIcon::ItemInterface, name));
    if (!reply) {
      return "<no reply>";
    }
    GVariant *boxed = nullptr;
    // Properties.Get answers with a variant boxed in a tuple; the unboxed value is owned by the
    // TGVariantPtr.
    g_variant_get(reply.get(), "(v)", &boxed);
    const TGVariantPtr value(boxed);
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr)
                                                                    : "<not a string>";
  }

  static std::unique_ptr<testing::TTempDir> FDir;
  static std::string FAddress;
  static std::unique_ptr<TChild> FDaemon;
  static std::unique_ptr<TChild> FWatcher;
  static TGObjectPtr<GDBusConnection> FBus;
  static TGObjectPtr<GDBusConnection> FPanel;
};

std::unique_ptr<testing::TTempDir> TrayIconOnABus::FDir;
std::string TrayIconOnABus::FAddress;
std::unique_ptr<TChild> TrayIconOnABus::FDaemon;
std::unique_ptr<TChild> TrayIconOnABus::FWatcher;
TGObjectPtr<GDBusConnection> TrayIconOnABus::FBus;
TGObjectPtr<GDBusConnection> TrayIconOnABus::FPanel;

TEST_F(TrayIconOnABus, RegistersAnswersClicksAnnouncesItsHintAndLeavesWhenHidden) {
  int clicks = 0;
  std::vector<TTrayHost> hosts;
  TTrayIcon icon(
      "velmora-test", "web-browser", [&] { ++clicks; }, [&](TTrayHost host) { hosts.push_back(host); }, FBus.get());
  icon.SetHint("First title");
  // The item takes no bus name until it is made visible.
  EXPECT_TRUE(icon.ServiceName().empty());
  icon.SetVisible(true);
  // Registration with the watcher goes over the bus, so the host becomes StatusNotifier only after
  // the loop runs.
  ASSERT_TRUE(Pump([&] { return icon.Host() == TTrayHost::StatusNotifier; }));
  EXPECT_EQ(hosts, std::vector<TTrayHost>{TTrayHost::StatusNotifier});
  const std::string service = icon.ServiceName();
  // rfind at position 0 tests for a prefix: with pid 4242 the name must start with
  // "org.kde.StatusNotifierItem-4242-".
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-", 0), 0U) << service;
  EXPECT_TRUE(Pump([&] { return WatcherSaid("registered " + service); })) << ReadFileBytes(WatcherLog());

  // What the panel reads.
  struct TProperty {
    const char *Name;
    const char *Value;
  };
  for (const TProperty &p :
       {TProperty{"Id", "velmora-test"}, TProperty{"Title", "First title"}, TProperty{"Status", "Active"},
        TProperty{"IconName", "web-browser"}, TProperty{"Category", "ApplicationStatus"}}) {
    EXPECT_EQ(StringProperty(service, p.Name), p.Value) << p.Name;
  }
  // An unknown property gets an error reply, so CallItem returns null.
  EXPECT_FALSE(CallItem(service, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", TTrayIcon::ItemInterface, "NoSuchProperty")));

  // Activate is the click; the other actions do nothing.
  struct TAction {
    const char *Method;
    GVariant *(*Parameters)();
    int ClicksAfter;
  };
  // ClicksAfter is cumulative: the first Activate makes 1, the next three rows leave it at 1, and
  // the last Activate, at (0,0), makes 2.
  for (const TAction &a : {TAction{"Activate", [] { return g_variant_new("(ii)", 10, 20); }, 1},
                           TAction{"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, 1},
                           TAction{"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }, 1},
                           TAction{"Scroll", [] { return g_variant_new("(is)", 1, "vertical"); }, 1},
                           TAction{"Activate", [] { return g_variant_new("(ii)", 0, 0); }, 2}}) {
    // Even the actions that do nothing must send a reply.
    EXPECT_TRUE(CallItem(service, TTrayIcon::ItemInterface, a.Method, a.Parameters())) << a.Method;
    // The click callback may run after the reply arrives, hence the Pump.
    EXPECT_TRUE(Pump([&] { return clicks == a.ClicksAfter; })) << a.Method << " " << clicks;
  }

  // A new hint is announced to the panel, which reads it again.
  std::vector<std::string> signals;
  // The subscription is on the panel's connection, taking any sender's signals on the item's
  // interface and path.
  const guint subscription = g_dbus_connection_signal_subscribe(
      FPanel.get(), nullptr, TTrayIcon::ItemInterface, nullptr, TTrayIcon::ItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GVariant *, gpointer data) {
        static_cast<std::vector<std::string> *>(data)->push_back(name);
      },
      &signals, nullptr);
  icon.SetHint("Second title");
  // SetHint emits two signals; both are awaited before unsubscribing so that neither is missed.
  EXPECT_TRUE(Pump([&] { return signals.size() == 2; }));
  g_dbus_connection_signal_unsubscribe(FPanel.get(), subscription);
  EXPECT_EQ(signals, (std::vector<std::string>{"NewTitle", "NewToolTip"}));
  EXPECT_EQ(StringProperty(service, "Title"), "Second title");

  // Hidden: the item leaves the bus, so the panel drops it.
  icon.SetVisible(false);
  // Hiding changes Host() and calls the host callback before SetVisible returns; only the
  // watcher's view of it is asynchronous.
  EXPECT_EQ(icon.Host(), TTrayHost::None);
  EXPECT_EQ(hosts, (std::vector<TTrayHost>{TTrayHost::StatusNotifier, TTrayHost::None}));
  EXPECT_TRUE(Pump([&] { return WatcherSaid("unregistered " + service); })) << ReadFileBytes(WatcherLog());
  // Hiding adds no click.
  EXPECT_EQ(clicks, 2);
}

// A picture of one colour, w x h, opaque (RGBA 0x112233FF).
TGObjectPtr<GdkPixbuf> Picture(int w, int h) {
  // An RGB pixbuf with an alpha channel and 8 bits per sample, so fill takes a packed RGBA value.
  TGObjectPtr<GdkPixbuf> picture = AdoptGObject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
  gdk_pixbuf_fill(picture.get(), 0x112233FFU);
  return picture;
}

TEST_F(TrayIconOnABus, OffersAPictureAsPixmapsInPlaceOfTheNamedIcon) {
  const auto activate = [] {};
  // The host callback is left empty.
  TTrayIcon icon("velmora-test", "web-browser", activate, {}, FBus.get());
  icon.SetVisible(true);
  ASSERT_TRUE(Pump([&] { return icon.Host() == TTrayHost::StatusNotifier; }));
  const std::string service = icon.ServiceName();
  std::vector<std::string> signals;
  const guint subscription = g_dbus_connection_signal_subscribe(
      FPanel.get(), nullptr, TTrayIcon::ItemInterface, nullptr, TTrayIcon::ItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GVariant *, gpointer data) {
        static_cast<std::vector<std::string> *>(data)->push_back(name);
      },
      &signals, nullptr);
  // The pixmaps as "WxH" with whether every pixel is the picture's colour in
  // ARGB order, network byte order: FF 11 22 33.
  const auto pixmaps = [&] {
    const TGVariantPtr reply = CallItem(service, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", TTrayIcon::ItemInterface, "IconPixmap"));
    if (!reply) {
      return std::string("<no reply>");
    }
    GVariant *boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    const TGVariantPtr value(boxed);
    std::string text;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    gint32 w = 0;
    gint32 h = 0;
    GVariant *pixels = nullptr;
    // "@ay" hands back a new reference to the byte array, which the TGVariantPtr releases.
    while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &pixels)) {
      const TGVariantPtr owned(pixels);
      gsize size = 0;
      const auto *bytes = static_cast<const guchar *>(g_variant_get_fixed_array(pixels, &size, 1));
      // The length must be w*h*4, e.g. 512 bytes for 16x8; any other length, or any pixel off the
      // colour, gives "(other)".
      bool same = size == static_cast<gsize>(w) * static_cast<gsize>(h) * 4;
      for (gsize i = 0; same && i < size; i += 4) {
        same = bytes[i] == 0xFF && bytes[i + 1] == 0x11 && bytes[i + 2] == 0x22 && bytes[i + 3] == 0x33;
      }
      text += std::to_string(w) + "x" + std::to_string(h) + (same ? " " : "(other) ");
    }
    return text;
  };
  // With no picture set, IconPixmap is an empty array, so the text is empty.
  EXPECT_EQ(pixmaps(), "");

  // A picture twice as wide as high keeps its shape at each size.
  const TGObjectPtr<GdkPixbuf> picture = Picture(40, 20);
  icon.SetPicture(picture.get());
  EXPECT_TRUE(Pump([&] { return signals.size() == 1; }));
  EXPECT_EQ(signals, std::vector<std::string>{"NewIcon"});
  // The width of 40 is scaled to each of the sizes 16, 22, 32, 48 and 64, and the height to half
  // of that, e.g. 40x20 to 22x11.
  EXPECT_EQ(pixmaps(), "16x8 22x11 32x16 48x24 64x32 ");
  // While a picture is set, IconName is empty, so the panel uses the pixmaps.
  EXPECT_EQ(StringProperty(service, "IconName"), "");

  // Without it, the named icon again.
  icon.SetPicture(nullptr);
  // Clearing the picture emits a second NewIcon.
  EXPECT_TRUE(Pump([&] { return signals.size() == 2; }));
  EXPECT_EQ(pixmaps(), "");
  EXPECT_EQ(StringProperty(service, "IconName"), "web-browser");
  g_dbus_connection_signal_unsubscribe(FPanel.get(), subscription);
}

// Without a session bus the X11 tray is the only host. None runs here, so the
// icon waits for one, and says so once.
TEST(TrayIconWithoutABus, WaitsForAnX11TrayAndSaysSo) {
  // Declared outside the block so the callback's reports can be checked after the icon is
  // destroyed.
  std::vector<TTrayHost> hosts;
  {
    const auto activate = [] {};
    TTrayIcon icon("velmora-test", "web-browser", activate, [&](TTrayHost host) { hosts.push_back(host); });
    icon.SetHint("No bus");
    icon.SetVisible(true);
    // The predicate never holds; this just runs the loop for 300 ms so that any host could appear.
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(icon.Host(), TTrayHost::None);
    EXPECT_TRUE(icon.ServiceName().empty());
  }
  // A single None entry: the missing tray is reported once, not per attempt.
  EXPECT_EQ(hosts, std::vector<TTrayHost>{TTrayHost::None});
}

// The X11 icon shows the picture, given before it is made or after.
TEST(TrayIconWithoutABus, TheX11IconShowsThePicture) {
  const TGObjectPtr<GdkPixbuf> picture = Picture(24, 24);
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "given before" : "given after");
    // No bus and no host callback are given here.
    TTrayIcon icon("velmora-test", "web-browser", [] {});
    if (before) {
      icon.SetPicture(picture.get());
    }
    icon.SetVisible(true);
    if (!before) {
      // Made visible without a picture, the X11 icon has none.
      EXPECT_EQ(icon.StatusIconPicture(), nullptr);
      icon.SetPicture(picture.get());
    }
    EXPECT_EQ(icon.StatusIconPicture(), picture.get());
    // Clearing the picture clears it on the X11 icon as well.
    icon.SetPicture(nullptr);
    EXPECT_EQ(icon.StatusIconPicture(), nullptr);
  }
}

} // namespace
} // namespace velmora::platform
