#pragma once

// The URL-moniker session over WebKitGTK: schemes registered in it are served
// to the web views of one WebKit web context through the protocol objects of
// their class factories.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"

#include "protocol/UrlMon.h"

namespace velmora::platform {

class TWebKitInternetSession final : public protocol::TComObject<protocol::IInternetSession> {
public:
  // The context is not kept alive by the session: it keeps the session alive
  // (through its scheme callbacks), and the session only reaches it while it
  // exists.
  explicit TWebKitInternetSession(WebKitWebContext *context);
  ~TWebKitInternetSession() override;
  TWebKitInternetSession(const TWebKitInternetSession &) = delete;
  TWebKitInternetSession &operator=(const TWebKitInternetSession &) = delete;

  protocol::HRESULT RegisterNameSpace(protocol::IClassFactory *classFactory, const protocol::TGUID &clsid,
                                      const char *protocol, protocol::ULONG patternCount, const char *const *patterns,
                                      protocol::DWORD reserved) noexcept override;
  protocol::HRESULT UnregisterNameSpace(protocol::IClassFactory *classFactory, const char *protocol) noexcept override;

  // Serves one request of a scheme registered with WebKit and finishes it.
  void ServeRequest(WebKitURISchemeRequest *request);
  // Serves request on a later turn of the main loop, in order, one request
  // per turn: WebKit then reads and lets go of each answer before the next
  // is built, so a burst of requests does not hold every answer at once.
  void QueueRequest(WebKitURISchemeRequest *request);

  // Answers handed to WebKit as streams that are still being read. A scheme
  // unregistered ends them (their reads fail from then on), so none reads
  // the package after the registry is gone. When none is left and no request
  // has waited for a second, after some megabytes of answers, the freed heap
  // goes back to the system (sys::ReturnFreedHeap).
  void AddAnswer(GInputStream *stream);
  void RemoveAnswer(GInputStream *stream) noexcept;
  // Counts bytes of answers towards the next return of the freed heap.
  void AnswerServed(std::uint64_t bytes) noexcept { FServedSinceTrim += bytes; }

private:
  static gboolean ServeNext(gpointer data);
  static gboolean TrimHeap(gpointer data);
  // Schedules the return of the freed heap when the session has gone idle.
  void TrimWhenIdle() noexcept;

  std::deque<TGObjectPtr<WebKitURISchemeRequest>> FPending;
  guint FServeSource = 0;
  std::vector<GInputStream *> FAnswers; // not owned: each removes itself
  std::uint64_t FServedSinceTrim = 0;
  guint FTrimSource = 0;
  GWeakRef FContext;
  protocol::TNameSpaceTable FNameSpaces;
  // Names already registered with the context, in lower case. WebKit cannot
  // unregister a scheme: one unregistered here answers not-found from then on.
  std::vector<std::string> FWebKitSchemes;
};

// Makes a session over context the session in force for the protocol
// components (CoInternetGetSession) and returns it.
protocol::TComPtr<TWebKitInternetSession> InstallWebKitInternetSession(WebKitWebContext *context);

// GIO's content type for a file name (from its extension), or the empty
// string when GIO knows none: the platform's guess for paths outside the
// core's table (ContentTypeForPath).
[[nodiscard]] std::string GioContentTypeGuess(std::string_view path);

// Finishing a scheme request, once: WebKit waits for exactly one answer to
// each request (a page's synchronous XMLHttpRequest blocks its page until it
// comes), and a second one is a fault. Both calls do nothing for a request
// already finished.
void FinishSchemeRequest(WebKitURISchemeRequest *request, WebKitURISchemeResponse *response) noexcept;
void FailSchemeRequest(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) noexcept;
[[nodiscard]] bool SchemeRequestFinished(WebKitURISchemeRequest *request) noexcept;

// The catch-all of a scheme request callback: runs body, which answers
// request through the calls above. Whatever it throws, and also when it
// returns without an answer, the request is finished with an error; a
// failure is then dealt with as in every callback (CallbackGuard.h).
template <typename TBody> void GuardedSchemeRequest(WebKitURISchemeRequest *request, TBody &&body) noexcept {
  // Finishing may drop WebKit's own reference: the request stays alive until
  // the guard has looked at it.
  const TGObjectPtr<WebKitURISchemeRequest> hold(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  GuardedAnswer(
      [&] {
        std::forward<TBody>(body)();
        if (!SchemeRequestFinished(request)) {
          FailSchemeRequest(request, G_IO_ERROR_FAILED, "The request was not answered");
        }
      },
      [request](const std::string &failure) { FailSchemeRequest(request, G_IO_ERROR_FAILED, failure); });
}

} // namespace velmora::platform
