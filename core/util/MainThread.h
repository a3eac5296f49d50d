#pragma once

#include <functional>

namespace velmora {

// Runs work on the user-interface thread. The protocol layer hands every
// request over through it; the platform supplies the implementation over its
// main loop. Without one installed, work runs on the calling thread.
class IMainThreadDispatcher {
public:
  IMainThreadDispatcher() = default;
  IMainThreadDispatcher(const IMainThreadDispatcher &) = delete;
  IMainThreadDispatcher &operator=(const IMainThreadDispatcher &) = delete;
  virtual ~IMainThreadDispatcher() = default;

  [[nodiscard]] virtual bool IsMainThread() const noexcept = 0;
  // Runs work on the main thread and returns when it has run; an exception it
  // raises is raised again here.
  virtual void InvokeSync(const std::function<void()> &work) = 0;
};

IMainThreadDispatcher *MainThreadDispatcher() noexcept;
// Installs a dispatcher (not owned; nullptr removes it); returns the previous one.
IMainThreadDispatcher *SetMainThreadDispatcher(IMainThreadDispatcher *dispatcher) noexcept;

// Runs work on the main thread: directly when already there or when no
// dispatcher is installed.
void RunOnMainThread(const std::function<void()> &work);

} // namespace velmora
