/*
 * Keeps the installed dispatcher in an atomic pointer, so installing one and running work may
 * happen on different threads.
 */
#include "util/MainThread.h"

#include <atomic>

namespace velmora {

namespace {
std::atomic<IMainThreadDispatcher *> GDispatcher{nullptr};
}

IMainThreadDispatcher *MainThreadDispatcher() noexcept {
  return GDispatcher.load();
}

IMainThreadDispatcher *SetMainThreadDispatcher(IMainThreadDispatcher *dispatcher) noexcept {
  return GDispatcher.exchange(dispatcher);
}

void RunOnMainThread(const std::function<void()> &work) {
  IMainThreadDispatcher *dispatcher = GDispatcher.load();
  // A call made on the main thread runs directly instead of going through InvokeSync.
  if (dispatcher == nullptr || dispatcher->IsMainThread()) {
    work();
  } else {
    dispatcher->InvokeSync(work);
  }
}

} // namespace velmora
