#pragma once

// The URL-moniker session over WebKitGTK: schemes registered in it are served
// to the web views of one WebKit web context through the protocol objects of
// their class factories.

#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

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

private:
  GWeakRef FContext;
  protocol::TNameSpaceTable FNameSpaces;
  // Names already registered with the context, in lower case. WebKit cannot
  // unregister a scheme: one unregistered here answers not-found from then on.
  std::vector<std::string> FWebKitSchemes;
};

// Makes a session over context the session in force for the protocol
// components (CoInternetGetSession) and returns it.
protocol::TComPtr<TWebKitInternetSession> InstallWebKitInternetSession(WebKitWebContext *context);

// The content type a web server sends for the extension of the URL's path
// (letters in any case), or nullptr for an extension not in the table: WebKit
// then judges the bytes.
[[nodiscard]] const char *ContentTypeForPath(std::string_view path) noexcept;

} // namespace velmora::platform
