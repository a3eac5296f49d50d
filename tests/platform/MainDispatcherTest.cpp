#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <glib.h>

#include "util/MainThread.h"

// Work handed over from another thread runs on the main thread while its main
// loop runs, and an exception comes back to the caller.
TEST(MainDispatcher, RunsWorkOnTheMainThreadAndCarriesExceptionsBack) {
  const auto mainId = std::this_thread::get_id();
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> caught{false};
  std::thread worker([&] {
    velmora::RunOnMainThread([&] { ranOnMain = std::this_thread::get_id() == mainId; });
    try {
      velmora::RunOnMainThread([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error &e) {
      caught = std::string(e.what()) == "boom";
    }
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(caught);
}
