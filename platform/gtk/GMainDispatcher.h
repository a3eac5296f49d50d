#pragma once

#include <thread>

#include <glib.h>

#include "util/MainThread.h"

namespace velmora::platform {

// The user-interface thread is the one that owns GLib's default main context
// (the one gtk_main runs). Work from other threads is queued there and waited
// for.
class TGMainDispatcher final : public IMainThreadDispatcher {
public:
  // Must be created on the user-interface thread.
  TGMainDispatcher();
  [[nodiscard]] bool IsMainThread() const noexcept override;
  void InvokeSync(const std::function<void()> &work) override;

private:
  std::thread::id FMainThread;
  GMainContext *FContext;
};

} // namespace velmora::platform
