#pragma once

// Raising an event whose handler may destroy the object that raises it (a
// page's window.close() ends its window; a key handler closes the form): the
// raiser keeps a TLifeline, and RaiseEvent says whether the raiser is still
// there once the handler has returned, instead of checks threaded by hand
// after every call.

#include <memory>
#include <utility>

namespace velmora {

// What an object that can be destroyed by its own handlers holds; it ends
// with the object (or earlier, with End).
class TLifeline {
public:
  TLifeline() : FToken(std::make_shared<char>(0)) {}
  TLifeline(const TLifeline &) = delete;
  TLifeline &operator=(const TLifeline &) = delete;
  ~TLifeline() = default;

  // Something that can later tell whether the lifeline has ended; it may
  // outlive the object (held by work queued for later).
  class TWatch {
  public:
    TWatch() = default;
    [[nodiscard]] bool Alive() const noexcept { return !FToken.expired(); }

  private:
    friend class TLifeline;
    explicit TWatch(std::weak_ptr<char> token) noexcept : FToken(std::move(token)) {}
    std::weak_ptr<char> FToken;
  };

  [[nodiscard]] TWatch Watch() const noexcept { return TWatch(FToken); }
  // Ends the lifeline before the object goes (the first step of tearing it
  // down): every watch sees it gone from here on.
  void End() noexcept { FToken.reset(); }

private:
  std::shared_ptr<char> FToken;
};

// Calls handler with args when it is set. The handler is called through a
// copy of its own, so one that destroys the raiser (and with it the handler
// object it was stored in) returns safely. True when the raiser's lifeline is
// still there afterwards: only then may the caller touch the raiser again.
template <typename THandler, typename... TArgs>
[[nodiscard]] bool RaiseEvent(const TLifeline &raiser, const THandler &handler, TArgs &&...args) {
  const TLifeline::TWatch watch = raiser.Watch();
  if (handler) {
    const THandler call = handler;
    call(std::forward<TArgs>(args)...);
  }
  return watch.Alive();
}

} // namespace velmora
