// Entry of the end-to-end tests: they need a display (tests/run-headless.sh
// provides one) and run under a window manager started for the suite.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "e2e/E2eHarness.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS(); // the names only, as ctest lists them: no display needed
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "e2e tests: no display (run them through tests/run-headless.sh)\n");
    return 1;
  }
  // gtest owns the environment from here on.
  ::testing::AddGlobalTestEnvironment(std::make_unique<velmora::e2e::TDesktop>().release());
  return RUN_ALL_TESTS();
}
