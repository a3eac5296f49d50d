// Entry of the platform tests: GTK is started once (the tests run under a
// real X server, see run-headless.sh) and the main thread is this one.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gtk/gtk.h>

#include "gtk/GMainDispatcher.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS(); // the names only, as ctest lists them: no display needed
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "platform tests: no display (run them through tests/run-headless.sh)\n");
    return 1;
  }
  gst_init(nullptr, nullptr);
  velmora::platform::TGMainDispatcher dispatcher;
  velmora::SetMainThreadDispatcher(&dispatcher);
  const int rc = RUN_ALL_TESTS();
  velmora::SetMainThreadDispatcher(nullptr);
  return rc;
}
