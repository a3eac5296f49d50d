#include "protocol/AsyncPlugProto.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <span>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "protocol/ProtocolAnswer.h"
#include "site/ResStrings.h"
#include "util/MainThread.h"
#include "util/MessageBox.h"

namespace velmora::protocol {

// ---------------------------------------------------------------------------
// Scheme names

namespace {

struct TPcre2CodeFree {
  void operator()(pcre2_code *code) const noexcept { pcre2_code_free(code); }
};
struct TPcre2MatchDataFree {
  void operator()(pcre2_match_data *data) const noexcept { pcre2_match_data_free(data); }
};

// A letter or "_", then letters, decimal digits or "_", letters and digits in
// the Unicode sense (general categories L and Nd).
const pcre2_code *IdentifierPattern() {
  static const std::unique_ptr<pcre2_code, TPcre2CodeFree> pattern = [] {
    static constexpr char Source[] = R"(\A[\p{L}_][\p{L}\p{Nd}_]*\z)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, TPcre2CodeFree>(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(Source), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset, nullptr));
  }();
  return pattern.get();
}

} // namespace

bool IsValidProtocolIdentifier(std::string_view name) {
  const pcre2_code *pattern = IdentifierPattern();
  if (pattern == nullptr || name.empty()) {
    return false;
  }
  const std::unique_ptr<pcre2_match_data, TPcre2MatchDataFree> match(
      pcre2_match_data_create_from_pattern(pattern, nullptr));
  if (!match) {
    return false;
  }
  // Text that is not UTF-8 makes the match fail with an error: no identifier.
  return pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, match.get(), nullptr) > 0;
}

// ---------------------------------------------------------------------------
// The scheme registry

namespace {

struct TRegisteredProtocol {
  std::string Protocol;
  TInternetProtocol *Component;
};

// Every read or change of the list happens under the lock. It is re-entrant:
// registering a name deactivates its previous holder, which unregisters under
// the same lock on the same thread.
struct TSchemeRegistry {
  std::recursive_mutex Lock;
  bool Initialized = false;
  std::vector<TRegisteredProtocol> List;
  // Both present exactly while the list is not empty.
  TComPtr<IClassFactory> ClassFactory;
  TComPtr<IInternetSession> Session;
};

TSchemeRegistry &Registry() {
  static TSchemeRegistry registry;
  return registry;
}

// Under the lock.
std::vector<TRegisteredProtocol>::iterator FindProtocol(TSchemeRegistry &registry, std::string_view protocol) {
  return std::find_if(registry.List.begin(), registry.List.end(),
                      [&](const TRegisteredProtocol &entry) { return SameProtocolName(entry.Protocol, protocol); });
}

} // namespace

void InitializeSchemeRegistry() {
  TSchemeRegistry &registry = Registry();
  const std::lock_guard lock(registry.Lock);
  registry.Initialized = true;
}

void FinalizeSchemeRegistry() noexcept {
  TSchemeRegistry &registry = Registry();
  const std::lock_guard lock(registry.Lock);
  while (!registry.List.empty()) {
    TInternetProtocol *component = registry.List.front().Component;
    try {
      component->SetActive(false);
    } catch (...) {
      // Deactivating only unregisters, which raises nothing; the entry goes below in any case.
    }
    if (!registry.List.empty() && registry.List.front().Component == component) {
      registry.List.erase(registry.List.begin());
    }
  }
  registry.Session.Reset();
  registry.ClassFactory.Reset();
  registry.Initialized = false;
}

void RegisterProtocol(const std::string &protocol, TInternetProtocol *component) {
  TSchemeRegistry &registry = Registry();
  const std::lock_guard lock(registry.Lock);
  if (!registry.Initialized) {
    throw Exception("The scheme registry is not initialized");
  }
  // A scheme belongs to one component at a time, the newest.
  if (const auto holder = FindProtocol(registry, protocol); holder != registry.List.end()) {
    holder->Component->SetActive(false);
  }
  registry.List.reserve(registry.List.size() + 1);
  if (registry.List.empty()) {
    registry.ClassFactory = MakeComObject<TInternetProtocolHandlerFactory>();
    static_cast<void>(CoInternetGetSession(0, registry.Session.Put(), 0));
  }
  registry.List.push_back(TRegisteredProtocol{protocol, component});
  // A scheme whose registration fails simply receives no requests.
  if (registry.Session) {
    static_cast<void>(registry.Session->RegisterNameSpace(registry.ClassFactory.Get(), IInternetProtocol::IID,
                                                          protocol.c_str(), 0, nullptr, 0));
  }
}

void UnregisterProtocol(const std::string &protocol, const TInternetProtocol *component) {
  TSchemeRegistry &registry = Registry();
  const std::lock_guard lock(registry.Lock);
  // Only the component's own registration: a component that recorded Active
  // while loading holds none, and must not remove another's under its name.
  const auto found = std::find_if(registry.List.begin(), registry.List.end(), [&](const TRegisteredProtocol &entry) {
    return entry.Component == component && SameProtocolName(entry.Protocol, protocol);
  });
  if (found == registry.List.end()) {
    return;
  }
  if (registry.Session) {
    static_cast<void>(registry.Session->UnregisterNameSpace(registry.ClassFactory.Get(), found->Protocol.c_str()));
  }
  registry.List.erase(found);
  if (registry.List.empty()) {
    registry.Session.Reset();
    registry.ClassFactory.Reset();
  }
}

std::vector<std::string> RegisteredProtocols() {
  TSchemeRegistry &registry = Registry();
  const std::lock_guard lock(registry.Lock);
  std::vector<std::string> names;
  names.reserve(registry.List.size());
  for (const TRegisteredProtocol &entry : registry.List) {
    names.push_back(entry.Protocol);
  }
  return names;
}

void DispatchProtocolRequest(std::string_view scheme, const std::string &request, std::unique_ptr<TStream> &stream) {
  // The lookup runs on the user-interface thread together with the delivery,
  // and the registry lock is held only for the lookup, never while the
  // requesting thread waits for the hand-over. Holding it across the wait
  // would deadlock as soon as the user-interface thread needed it meanwhile:
  // to activate, rename or free a component, or to serve a request of its
  // own. The component found cannot go away before it is used, because
  // components are freed only on the user-interface thread, and this work
  // runs there from the lookup to the call of the handler without a break.
  RunOnMainThread([&] {
    TInternetProtocol *component = nullptr;
    {
      TSchemeRegistry &registry = Registry();
      const std::lock_guard lock(registry.Lock);
      if (const auto found = FindProtocol(registry, scheme); found != registry.List.end()) {
        component = found->Component;
      }
    }
    if (component == nullptr) {
      return;
    }
    try {
      component->DeliverRequest(request, stream);
    } catch (...) {
      ShowEscapedException();
    }
  });
}

void ShowEscapedException() noexcept {
  const std::exception_ptr failure = std::current_exception();
  if (!failure) {
    return;
  }
  try {
    std::string text = "Unknown failure";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception &e) {
      text = e.what();
    } catch (...) {
    }
    ShowMessageBox(text, "Error", TMsgDlgType::mtError);
  } catch (...) {
    // Nothing more can be shown.
  }
}

// ---------------------------------------------------------------------------
// The component

TInternetProtocol::~TInternetProtocol() {
  try {
    SetActive(false);
  } catch (...) {
    // Unregistering raises nothing but a failure of the lock itself.
  }
}

void TInternetProtocol::Loaded() {
  FLoading = false;
  if (FActive) {
    RegisterProtocol(FProtocol, this);
  }
}

void TInternetProtocol::SetActive(bool value) {
  if (value == FActive) {
    return;
  }
  if (!value) {
    UnregisterProtocol(FProtocol, this);
  } else if (!FLoading) {
    RegisterProtocol(FProtocol, this);
  }
  FActive = value;
}

void TInternetProtocol::SetProtocol(std::string_view value) {
  if (!IsValidProtocolIdentifier(value)) {
    throw EInternetException(std::string(SInvalidProtocolName.Text));
  }
  const bool wasActive = FActive;
  SetActive(false);
  try {
    FProtocol = value;
  } catch (...) {
    SetActive(wasActive);
    throw;
  }
  SetActive(wasActive);
}

void TInternetProtocol::DeliverRequest(const std::string &request, std::unique_ptr<TStream> &stream) {
  // A copy of the handler runs: it may free this component while it runs (a
  // modal box's main loop can close the window that owns it).
  const TProtocolRequest handler = FRequest;
  if (handler) {
    handler(this, request, stream);
  }
}

// ---------------------------------------------------------------------------
// The class factory

HRESULT TInternetProtocolHandlerFactory::CreateInstance(IUnknown * /*unkOuter*/, const TGUID &iid,
                                                        void **object) noexcept {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  if (iid != IInternetProtocol::IID && iid != IUnknown::IID) {
    return E_NOINTERFACE;
  }
  try {
    return MakeComObject<TInternetProtocolHandler>()->QueryInterface(iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TInternetProtocolHandlerFactory::LockServer(bool fLock) noexcept {
  if (fLock) {
    AddRef();
  } else {
    Release();
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// The protocol object

HRESULT TInternetProtocolHandler::Start(const char *szUrl, IInternetProtocolSink *OIProtSink,
                                        IInternetBindInfo * /*OIBindInfo*/, DWORD /*grfPI*/,
                                        std::uintptr_t /*dwReserved*/) noexcept {
  try {
    const std::string url = szUrl != nullptr ? szUrl : "";
    Stream.reset();
    // The scheme is the text before the first ":", the request all after it;
    // without a ":" the scheme is empty and the request the whole URL.
    const std::size_t colon = url.find(':');
    const std::string_view scheme =
        colon == std::string::npos ? std::string_view() : std::string_view(url).substr(0, colon);
    const std::string request = colon == std::string::npos ? url : url.substr(colon + 1);
    DispatchProtocolRequest(scheme, request, Stream);
    if (!Stream) {
      return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
    }
    AnswerStatus = HttpOk;
    AnswerHeaders.clear();
    if (const auto *answer = dynamic_cast<const TProtocolAnswer *>(Stream.get())) {
      AnswerStatus = static_cast<ULONG>(answer->Status());
      AnswerHeaders = answer->RawHeaders();
    }
    StreamSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(Stream->Size()));
    Stream->SetPosition(0);
    StreamPosition = 0;
    LockCount = 1;
    ProtSink = TComPtr<IInternetProtocolSink>(OIProtSink);
    // The whole answer is there: one notification, then success. A reference
    // of our own keeps the sink while it is called, since it may end the
    // request (and release ProtSink) from inside ReportData.
    if (const TComPtr<IInternetProtocolSink> sink = ProtSink) {
      const auto size = static_cast<ULONG>(StreamSize);
      static_cast<void>(sink->ReportData(
          BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size));
      static_cast<void>(sink->ReportResult(S_OK, 0, nullptr));
    }
    return S_OK;
  } catch (...) {
    ReleaseAnswer();
    LockCount = 0;
    return E_FAIL;
  }
}

HRESULT TInternetProtocolHandler::Continue(TProtocolData * /*ProtocolData*/) noexcept {
  return S_OK;
}

HRESULT TInternetProtocolHandler::Abort(HRESULT /*hrReason*/, DWORD /*dwOptions*/) noexcept {
  return E_NOTIMPL;
}

HRESULT TInternetProtocolHandler::Terminate(DWORD /*dwOptions*/) noexcept {
  if (--LockCount == 0) {
    ReleaseAnswer();
  }
  return S_OK;
}

HRESULT TInternetProtocolHandler::Suspend() noexcept {
  return E_NOTIMPL;
}

HRESULT TInternetProtocolHandler::Resume() noexcept {
  return E_NOTIMPL;
}

HRESULT TInternetProtocolHandler::Read(void *pv, ULONG cb, ULONG *cbRead) noexcept {
  ULONG count = 0;
  try {
    if (Stream && cb > 0) {
      if (pv == nullptr) {
        return E_POINTER;
      }
      // Never past the announced end: a selected range ends there.
      const auto left = static_cast<ULONG>(
          static_cast<std::uint32_t>(StreamSize) -
          std::min(static_cast<std::uint32_t>(StreamPosition), static_cast<std::uint32_t>(StreamSize)));
      count = static_cast<ULONG>(Stream->Read(std::span(static_cast<std::byte *>(pv), std::min(cb, left))));
    }
  } catch (...) {
    if (cbRead != nullptr) {
      *cbRead = 0;
    }
    return E_FAIL;
  }
  if (cbRead != nullptr) {
    *cbRead = count;
  }
  StreamPosition = static_cast<std::int32_t>(static_cast<std::uint32_t>(StreamPosition) + count);
  // The call that delivers the last bytes already says the data is exhausted;
  // before that, more is pending even when bytes came. A stream that gives
  // nothing before the announced end has ended early (an entry whose data is
  // damaged): it is exhausted too.
  if (count == 0 && cb > 0 && Stream) {
    return S_FALSE;
  }
  return StreamPosition == StreamSize ? S_FALSE : E_PENDING;
}

HRESULT TInternetProtocolHandler::Seek(std::int64_t /*dlibMove*/, DWORD /*dwOrigin*/,
                                       std::uint64_t * /*libNewPosition*/) noexcept {
  return E_NOTIMPL;
}

HRESULT TInternetProtocolHandler::LockRequest(DWORD /*dwOptions*/) noexcept {
  ++LockCount;
  return S_OK;
}

HRESULT TInternetProtocolHandler::UnlockRequest() noexcept {
  if (--LockCount == 0) {
    ReleaseAnswer();
  }
  return S_OK;
}

HRESULT TInternetProtocolHandler::QueryAnswer(ULONG *status, const char **headers) noexcept {
  if (status == nullptr || headers == nullptr) {
    return E_POINTER;
  }
  *status = AnswerStatus;
  *headers = AnswerHeaders.c_str();
  return S_OK;
}

HRESULT TInternetProtocolHandler::SelectRange(std::uint64_t first, std::uint64_t count) noexcept {
  if (!Stream || StreamPosition != 0) {
    return E_UNEXPECTED;
  }
  const auto size = static_cast<std::uint64_t>(static_cast<std::uint32_t>(StreamSize));
  if (first > size || count > size - first) {
    return E_INVALIDARG;
  }
  try {
    Stream->SetPosition(static_cast<std::int64_t>(first));
  } catch (...) {
    return E_FAIL;
  }
  // Read counts the window from here on: it ends with S_FALSE at its end.
  StreamSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
  return S_OK;
}

void TInternetProtocolHandler::ReleaseAnswer() noexcept {
  std::unique_ptr<TStream> answer = std::move(Stream);
  answer.reset();
  ProtSink.Reset();
}

} // namespace velmora::protocol
