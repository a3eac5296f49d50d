// AppIcon: the packaged picture is the icon of the main window and of the
// windows that pages open; without it they keep the runtime's.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "e2e/E2eHarness.h"
#include "support/TestZip.h"

namespace velmora::e2e {
namespace {

// The sizes of the window's _NET_WM_ICON pictures as xprop prints them
// ("Icon (40 x 40):"), or "" when it has none.
std::string IconSizes(const std::string &window) {
  const testing::TCommandResult r =
      testing::RunCommand("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
  return r.Out;
}

TEST(AppIcon, IsTheIconOfTheMainWindowAndOfPopUps) {
  struct TRow {
    const char *Keys;
    const char *Icon; // the site's icon file, "" for none
    bool Expected;
  };
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect width=\"40\" "
                          "height=\"40\" fill=\"teal\"/></svg>";
  for (const TRow &row : {TRow{"AppTitle=Iconic\nAppIcon=img/icon.svg\n", "img/icon.svg", true},
                          TRow{"AppTitle=Iconic\n", "img/icon.svg", false}}) {
    SCOPED_TRACE(row.Keys);
    TApp app;
    app.AddSiteFile("index.html", "<!doctype html><title>main</title><p>main</p>"
                                  "<script>window.open('popup.html', '', 'width=300,height=200')</script>");
    app.AddSiteFile("popup.html", "<!doctype html><title>popup</title><p>popup</p>");
    app.AddSiteFile(row.Icon, svg);
    app.Build(row.Keys);
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady()) << app.Err();
    ASSERT_TRUE(app.WaitForEvent("popup 1 shown", true)) << app.Err();
    EXPECT_EQ(app.CountEvents("icon"), row.Expected ? 1 : 0) << app.Err();
    const std::vector<std::string> windows = FindWindows(app.Process().Pid(), ExactName("Iconic"));
    ASSERT_GE(windows.size(), 2U) << app.Err();
    for (const std::string &window : windows) {
      const std::string sizes = IconSizes(window);
      EXPECT_EQ(sizes.find("Icon (40 x 40)") != std::string::npos, row.Expected) << window << ": " << sizes;
    }
    app.Process().Signal(SIGTERM);
    EXPECT_EQ(app.Process().WaitExit(), 0) << app.Err();
  }
}

} // namespace
} // namespace velmora::e2e
