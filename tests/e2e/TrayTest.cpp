// The notification icon on X11 as today's panels show it: a StatusNotifierItem
// on the session bus (a private bus and the tests' own watcher here), with
// the XEmbed tray (trayer) taking the icon over while no watcher runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "e2e/DesktopServices.h"
#include "e2e/E2eHarness.h"

namespace velmora::e2e {
namespace {

std::string Page(const std::string &body) {
  return "<!doctype html><html><head><title>The page's own title</title></head><body>" + body + "</body></html>";
}

// A click with the pointer at the middle of a window.
void ClickMiddle(const std::string &window) {
  const TGeometry g = ClientGeometry(window);
  Xdotool("mousemove " + std::to_string(g.X + g.Width / 2) + " " + std::to_string(g.Y + g.Height / 2) +
          " sleep 0.1 click 1");
}

TEST(TrayIcon, AWatcherTakesTheIconAndTheX11TrayGetsItBackWhileNoneRuns) {
  VELMORA_REQUIRE_WINDOW_MANAGER();
  if (!TXEmbedTray::Installed()) {
    GTEST_SKIP() << "trayer is not installed";
  }
  TXEmbedTray tray;
  ASSERT_TRUE(tray.Ready()) << tray.Log();
  TSessionBus bus;
  ASSERT_TRUE(bus.Ready());
  auto watcher = std::make_unique<TTrayWatcher>(bus);
  ASSERT_TRUE(watcher->Ready()) << watcher->Output();

  TApp app;
  app.AddSiteFile("index.html", Page("<p>tray</p>"));
  app.Build("AppTitle=Item App\nUseTrayIcon=1\n");
  app.SetEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
  app.Start();
  ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
  const std::optional<std::string> window = app.MainWindow("Item App");
  ASSERT_TRUE(window);
  const auto mainVisible = [&] {
    const std::vector<std::string> visible = FindWindows(app.Process().Pid(), ExactName("Item App"));
    return std::find(visible.begin(), visible.end(), *window) != visible.end();
  };
  // The embedded XEmbed icon: a small visible window that carries the title.
  const auto xembedIcon = [&]() -> std::optional<std::string> {
    for (const std::string &w : FindWindows(app.Process().Pid(), ExactName("Item App"))) {
      const TGeometry g = ClientGeometry(w);
      if (w != *window && g.Width > 0 && g.Width <= 64 && g.Height <= 64) {
        return w;
      }
    }
    return std::nullopt;
  };

  // With a watcher the icon is an item on the bus, not in the X11 tray.
  ASSERT_TRUE(app.WaitForEvent("tray status-notifier")) << app.Err();
  ASSERT_EQ(watcher->Items().size(), 1U) << watcher->Output();
  const std::string item = watcher->Items().front();
  EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-" + std::to_string(app.Process().Pid()) + "-", 0), 0U) << item;
  const testing::TCommandResult properties =
      bus.Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem");
  ASSERT_EQ(properties.ExitCode, 0) << properties.Out;
  for (const char *expected : {"'Id': <'app'>", "'Title': <'Item App'>", "'Status': <'Active'>",
                               "'IconName': <'web-browser'>", "'Category': <'ApplicationStatus'>",
                               "'ToolTip': <('web-browser', @a(iiay) [], 'Item App', '')>", "'ItemIsMenu': <false>"}) {
    EXPECT_NE(properties.Out.find(expected), std::string::npos) << expected << " in " << properties.Out;
  }
  EXPECT_FALSE(xembedIcon());
  // The desktop knows icon and window by one name, the executable's.
  EXPECT_NE(testing::RunCommand("xprop -id " + *window + " WM_CLASS").Out.find("= \"app\", \"App\""),
            std::string::npos);

  // Activate is a click: hide, show, hide, show.
  for (const bool visibleAfter : {false, true, false, true}) {
    EXPECT_EQ(bus.Call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0").ExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return mainVisible() == visibleAfter; })) << visibleAfter;
  }

  // The panel goes: the X11 tray shows the icon, and a click there works.
  watcher->Stop();
  ASSERT_TRUE(app.WaitForEvent("tray xembed")) << app.Err();
  std::optional<std::string> icon;
  ASSERT_TRUE(WaitUntil([&] { return (icon = xembedIcon()).has_value(); }));
  ClickMiddle(*icon);
  EXPECT_TRUE(WaitUntil([&] { return !mainVisible(); }));
  ClickMiddle(*icon);
  EXPECT_TRUE(WaitUntil(mainVisible));

  // A panel comes back: the item registers again and leaves the X11 tray.
  watcher = std::make_unique<TTrayWatcher>(bus);
  ASSERT_TRUE(watcher->Ready()) << watcher->Output();
  EXPECT_TRUE(WaitUntil([&] { return app.CountEvents("tray status-notifier") == 2; })) << app.Err();
  EXPECT_EQ(watcher->Items(), std::vector<std::string>{item});
  EXPECT_TRUE(WaitUntil([&] { return !xembedIcon(); }));
  EXPECT_EQ(app.Err().find("CRITICAL"), std::string::npos) << app.Err();

  app.Process().Signal(SIGTERM);
  EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  EXPECT_TRUE(WaitUntil([&] { return watcher->Output().find("unregistered " + item) != std::string::npos; }))
      << watcher->Output();
}

// The picture a panel reads from the item: the app's own (AppIcon) as pixmaps
// at the sizes panels draw, with no theme name to prefer; without one, the
// runtime's named icon.
TEST(TrayIcon, APanelReadsTheAppsPictureFromTheItem) {
  TSessionBus bus;
  ASSERT_TRUE(bus.Ready());
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect width=\"40\" "
                          "height=\"40\" fill=\"teal\"/></svg>";
  struct TRow {
    const char *Keys;
    const char *Icon; // what the watcher reads after the item's name
  };
  for (const TRow &row : {TRow{"AppTitle=Pictured\nUseTrayIcon=1\nAppIcon=img/tray.svg\n",
                               "'' 16x16:FF008080,22x22:FF008080,32x32:FF008080,48x48:FF008080,64x64:FF008080"},
                          TRow{"AppTitle=Pictured\nUseTrayIcon=1\n", "'web-browser' none"}}) {
    SCOPED_TRACE(row.Keys);
    TTrayWatcher watcher(bus);
    ASSERT_TRUE(watcher.Ready()) << watcher.Output();
    TApp app;
    app.AddSiteFile("index.html", Page("<p>pictured</p>"));
    app.AddSiteFile("img/tray.svg", svg);
    app.Build(row.Keys);
    app.SetEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
    ASSERT_TRUE(app.WaitForEvent("tray status-notifier")) << app.Err();
    ASSERT_EQ(watcher.Items().size(), 1U) << watcher.Output();
    const std::string item = watcher.Items().front();
    EXPECT_TRUE(WaitUntil([&] { return watcher.Output().find("icon " + item + " ") != std::string::npos; }))
        << watcher.Output();
    EXPECT_NE(watcher.Output().find("icon " + item + " " + row.Icon + "\n"), std::string::npos) << watcher.Output();
    app.Process().Signal(SIGTERM);
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  }
}

} // namespace
} // namespace velmora::e2e
