#include "gtk/GMainDispatcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "gtk/CallbackGuard.h"

namespace velmora::platform {

namespace {

struct TInvocation {
  const std::function<void()> *Work;
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

gboolean RunInvocation(gpointer data) noexcept {
  auto *invocation = static_cast<TInvocation *>(data);
  // No exception may cross into GLib: it is carried back to the waiting thread.
  invocation->Error = CaptureFailure(*invocation->Work);
  {
    const std::lock_guard lock(invocation->Mutex);
    invocation->Finished = true;
  }
  invocation->Done.notify_one();
  return G_SOURCE_REMOVE;
}

} // namespace

TGMainDispatcher::TGMainDispatcher() : FMainThread(std::this_thread::get_id()), FContext(g_main_context_default()) {}

bool TGMainDispatcher::IsMainThread() const noexcept {
  return std::this_thread::get_id() == FMainThread;
}

void TGMainDispatcher::InvokeSync(const std::function<void()> &work) {
  if (IsMainThread()) {
    work();
    return;
  }
  TInvocation invocation;
  invocation.Work = &work;
  // Always queued to the context: g_main_context_invoke_full would run the
  // work on this thread whenever the main thread happens not to hold the
  // context at that moment.
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunInvocation, &invocation, nullptr);
  g_source_attach(source, FContext);
  g_source_unref(source);
  std::unique_lock lock(invocation.Mutex);
  invocation.Done.wait(lock, [&] { return invocation.Finished; });
  if (invocation.Error) {
    std::rethrow_exception(invocation.Error);
  }
}

} // namespace velmora::platform
