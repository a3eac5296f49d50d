#pragma once

// The protocol component, the process-wide scheme registry behind it, and the
// per-request protocol object with its class factory.
//
// A TInternetProtocol makes one URL scheme fetchable by the browser: while it
// is active its name is registered in the URL-moniker session, and every URL of
// that scheme becomes a call of its OnRequestStream event on the user-interface
// thread with the text after the scheme's colon; the stream the handler leaves
// is what the browser receives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/UrlMon.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"

namespace velmora::protocol {

class TInternetProtocol;

// The request event: Sender is the component, Request the URL text after the
// scheme's colon ('//site/index.html'), Stream empty on entry; the handler
// stores the answer there (it then belongs to the protocol object) or leaves it
// empty for no answer.
using TProtocolRequest =
    std::function<void(TInternetProtocol *Sender, const std::string &Request, std::unique_ptr<TStream> &Stream)>;

// Raised for a scheme name that is no identifier.
class EInternetException : public Exception {
public:
  using Exception::Exception;
};

// Components live on the user-interface thread: they are created, changed and
// freed there, and their requests are delivered there.
class TInternetProtocol {
public:
  TInternetProtocol() = default;
  TInternetProtocol(const TInternetProtocol &) = delete;
  TInternetProtocol &operator=(const TInternetProtocol &) = delete;
  // Unregisters the scheme.
  virtual ~TInternetProtocol();

  // Marks the component as being loaded from a stored form: setting Active
  // then only records the value, and Loaded registers it.
  void BeginLoading() noexcept { FLoading = true; }
  // The end of loading: registers the scheme when Active was set meanwhile.
  virtual void Loaded();
  [[nodiscard]] bool Loading() const noexcept { return FLoading; }

  // Whether the scheme is registered. Activating takes the name over from any
  // other component that holds it.
  [[nodiscard]] bool Active() const noexcept { return FActive; }
  void SetActive(bool value);

  // The scheme name, "private" at first. It must be an identifier (a Unicode
  // letter or "_", then letters, decimal digits or "_"); otherwise
  // EInternetException is raised and nothing changes. An active component
  // moves its registration to the new name.
  [[nodiscard]] const std::string &Protocol() const noexcept { return FProtocol; }
  void SetProtocol(std::string_view value);

  [[nodiscard]] const TProtocolRequest &OnRequestStream() const noexcept { return FRequest; }
  void SetOnRequestStream(TProtocolRequest handler) { FRequest = std::move(handler); }
  // Kept for the component's published shape; never raised (the protocol
  // object frees the streams).
  [[nodiscard]] const TProtocolRequest &OnReleaseStream() const noexcept { return FRelease; }
  void SetOnReleaseStream(TProtocolRequest handler) { FRelease = std::move(handler); }

  // Delivers one request on the user-interface thread: raises OnRequestStream
  // when a handler is attached. A failure of the handler is not caught here.
  void DeliverRequest(const std::string &request, std::unique_ptr<TStream> &stream);

private:
  bool FLoading = false;
  bool FActive = false;
  std::string FProtocol = "private";
  TProtocolRequest FRequest;
  TProtocolRequest FRelease;
};

// True when name can be a scheme name of a component.
[[nodiscard]] bool IsValidProtocolIdentifier(std::string_view name);

// The scheme registry: one per process, from the runtime's start-up to its
// shutdown. It lists the active components by scheme name (compared without
// regard to letter case, in registration order) and, exactly while that list
// is not empty, holds one class factory of protocol objects and the session in
// which the names are registered.
void InitializeSchemeRegistry();
// Deactivates the components still registered and releases the session and
// the factory.
void FinalizeSchemeRegistry() noexcept;

// The registry for the lifetime of a scope.
class TSchemeRegistryScope {
public:
  TSchemeRegistryScope() { InitializeSchemeRegistry(); }
  TSchemeRegistryScope(const TSchemeRegistryScope &) = delete;
  TSchemeRegistryScope &operator=(const TSchemeRegistryScope &) = delete;
  ~TSchemeRegistryScope() { FinalizeSchemeRegistry(); }
};

// Adds (protocol, component), deactivating the component that held the name.
// Raises velmora::Exception when the registry is not initialized.
void RegisterProtocol(const std::string &protocol, TInternetProtocol *component);
// Removes the registration that component holds under protocol, if any.
void UnregisterProtocol(const std::string &protocol, const TInternetProtocol *component);
// The registered scheme names in registration order.
[[nodiscard]] std::vector<std::string> RegisteredProtocols();

// Hands request to the component that holds scheme, on the user-interface
// thread, and returns when its handler has run; a failure raised by the
// handler is shown to the user there as any failure escaping an event handler,
// and the stream is left as the handler left it. From any thread.
void DispatchProtocolRequest(std::string_view scheme, const std::string &request, std::unique_ptr<TStream> &stream);

// Shows the failure being handled (call inside a catch block) as the program
// shows failures that escape event handlers: a message box with its text.
void ShowEscapedException() noexcept;

// Makes the protocol objects; one is held by the registry while a scheme is
// registered. Any outer object passed to CreateInstance is ignored (no
// aggregation).
class TInternetProtocolHandlerFactory final : public TComObject<IClassFactory> {
public:
  HRESULT CreateInstance(IUnknown *unkOuter, const TGUID &iid, void **object) noexcept override;
  HRESULT LockServer(bool fLock) noexcept override;
};

// One request: Start hands the URL to the component that owns its scheme and
// announces the whole answer at once; Read copies it out front to back. The
// answer's status and header fields, and the choice of one byte range of it,
// are there through IHttpAnswerInfo.
class TInternetProtocolHandler final : public TComObject<IInternetProtocol, IHttpAnswerInfo> {
public:
  HRESULT Start(const char *szUrl, IInternetProtocolSink *OIProtSink, IInternetBindInfo *OIBindInfo, DWORD grfPI,
                std::uintptr_t dwReserved) noexcept override;
  HRESULT Continue(TProtocolData *ProtocolData) noexcept override;
  HRESULT Abort(HRESULT hrReason, DWORD dwOptions) noexcept override;
  HRESULT Terminate(DWORD dwOptions) noexcept override;
  HRESULT Suspend() noexcept override;
  HRESULT Resume() noexcept override;
  HRESULT Read(void *pv, ULONG cb, ULONG *cbRead) noexcept override;
  HRESULT Seek(std::int64_t dlibMove, DWORD dwOrigin, std::uint64_t *libNewPosition) noexcept override;
  HRESULT LockRequest(DWORD dwOptions) noexcept override;
  HRESULT UnlockRequest() noexcept override;

  HRESULT QueryAnswer(ULONG *status, const char **headers) noexcept override;
  HRESULT SelectRange(std::uint64_t first, std::uint64_t count) noexcept override;

private:
  // Clears the stream field, then frees the stream, and lets the sink go.
  void ReleaseAnswer() noexcept;

  TComPtr<IInternetProtocolSink> ProtSink;
  std::unique_ptr<TStream> Stream;
  // Sizes are 32-bit: answers of 2 GiB or more are outside the design.
  std::int32_t StreamPosition = 0;
  std::int32_t StreamSize = 0;
  std::int32_t LockCount = 0;
  // Taken from the answer in Start when it is a TProtocolAnswer.
  ULONG AnswerStatus = 200;
  std::string AnswerHeaders;
};

} // namespace velmora::protocol
