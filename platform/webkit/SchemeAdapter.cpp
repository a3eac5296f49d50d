// How the URL-moniker pieces meet WebKitGTK:
//
// - IInternetSession: TWebKitInternetSession, one per web context. The first
//   RegisterNameSpace of a name registers it with the context
//   (webkit_web_context_register_uri_scheme); the session's table says which
//   class factory answers it. WebKit cannot forget a scheme, so
//   UnregisterNameSpace only removes the table entry, and requests of a name
//   without an entry fail as not found.
// - A WebKitURISchemeRequest is the browser's binding of one URL: the
//   registered factory makes a protocol object (IClassFactory::CreateInstance
//   for IInternetProtocol), which is started with the whole URL and a sink of
//   ours (IInternetProtocolSink). WebKit calls us on the user-interface
//   thread, so Start reaches the component directly there.
// - ReportData gives the size of the answer; ReportResult its outcome.
//   ReportProgress and Switch carry nothing WebKit needs.
// - The answer is read until S_FALSE straight into one GLib buffer of the
//   announced size, which becomes the GBytes behind the response's
//   GMemoryInputStream: the bytes are not copied again on our side. The
//   request then ends as the URL layer ends one: LockRequest while reading,
//   Terminate, UnlockRequest.
// - INET_E_USE_DEFAULT_PROTOCOLHANDLER ("nothing here") is a not-found error
//   (G_IO_ERROR_NOT_FOUND); any other failure a general one.
// - The content type comes from the extension of the URL's path, as a web
//   server would send it. For extensions outside the table none is given and
//   WebKit judges the bytes, as the browser judged answers by URL and data.
//
// The scheme is not registered as local: that would make its pages unable to
// load modules, fetch and frames of their own scheme. Same-scheme modules and
// fetch() need nothing more: a page and the answers of its own scheme and host
// are of one origin.
//
// A package scheme belongs to its own pages only. It is registered as display
// isolated: WebKit lets no document of another scheme navigate to it, frame,
// run, style with, show, play or read its URLs, also not after a redirect. As
// a second line, a request that names an origin (fetch, XMLHttpRequest, module
// scripts, fonts, anything sent with CORS) is refused unless that origin is of
// the scheme itself, and so is one whose referrer is a page of another scheme.

#include "webkit/SchemeAdapter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "gtk/GObjectPtr.h"
#include "protocol/AsyncPlugProto.h"
#include "util/Ascii.h"
#include "util/SysExceptions.h"

namespace velmora::platform {

using protocol::DWORD;
using protocol::E_INVALIDARG;
using protocol::E_OUTOFMEMORY;
using protocol::E_PENDING;
using protocol::HRESULT;
using protocol::IClassFactory;
using protocol::IInternetProtocol;
using protocol::S_FALSE;
using protocol::S_OK;
using protocol::TComPtr;
using protocol::ULONG;

namespace {

// WebKit serves only names that can stand before the colon of a URL (a letter,
// then letters, digits, "+", "-", "."), and never one of the schemes it
// handles itself.
bool WebKitCanServe(std::string_view scheme) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !isLetter(scheme.front())) {
    return false;
  }
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; })) {
    return false;
  }
  static constexpr std::array<std::string_view, 11> Builtin = {
      "http", "https", "ws", "wss", "ftp", "file", "about", "blob", "data", "javascript", "resource"};
  const std::string lower = AsciiLower(scheme);
  return std::find(Builtin.begin(), Builtin.end(), lower) == Builtin.end();
}

// What the protocol object reported while it was started.
class TSchemeRequestSink final : public protocol::TComObject<protocol::IInternetProtocolSink> {
public:
  HRESULT Switch(protocol::TProtocolData * /*protocolData*/) noexcept override { return protocol::E_NOTIMPL; }
  HRESULT ReportProgress(ULONG /*ulStatusCode*/, const char * /*szStatusText*/) noexcept override { return S_OK; }
  HRESULT ReportData(DWORD /*grfBSCF*/, ULONG /*ulProgress*/, ULONG ulProgressMax) noexcept override {
    FDataSize = ulProgressMax;
    return S_OK;
  }
  HRESULT ReportResult(HRESULT hrResult, DWORD /*dwError*/, const char * /*szResult*/) noexcept override {
    FResult = hrResult;
    return S_OK;
  }
  [[nodiscard]] ULONG DataSize() const noexcept { return FDataSize; }
  [[nodiscard]] HRESULT Result() const noexcept { return FResult; }

private:
  ULONG FDataSize = 0;
  HRESULT FResult = S_OK;
};

void FinishWithError(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) noexcept {
  GError *error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string HResultText(HRESULT hr) {
  char text[16];
  g_snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The answer, read front to back into one buffer of the announced size.
TGBytesPtr ReadAnswer(IInternetProtocol &protocol, ULONG size, const std::string &uri) {
  std::unique_ptr<std::byte, TGFree> buffer(static_cast<std::byte *>(g_malloc(size)));
  ULONG filled = 0;
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = protocol.Read(buffer.get() + filled, size - filled, &got);
    if (got > size - filled) {
      throw Exception("The answer to " + uri + " is longer than announced");
    }
    filled += got;
    if (hr == S_FALSE) {
      break;
    }
    // More pending with no room left, or no progress: the answer is shorter
    // or longer than announced, and reading on would never end.
    if (hr != E_PENDING || got == 0) {
      throw Exception("The answer to " + uri + " could not be read (" + HResultText(hr) + ")");
    }
  }
  return TGBytesPtr(g_bytes_new_take(buffer.release(), filled));
}

// The one catch-all of the scheme callback: a failure finishes the request
// with an error and is shown as any failure escaping an event handler.
void OnUriSchemeRequest(WebKitURISchemeRequest *request, gpointer data) {
  try {
    static_cast<TWebKitInternetSession *>(data)->ServeRequest(request);
  } catch (...) {
    std::string message = "The request failed";
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception &e) {
      message = e.what();
    } catch (...) {
    }
    FinishWithError(request, G_IO_ERROR_FAILED, message);
    protocol::ShowEscapedException();
  }
}

// Whether nothing in the request names a document of another scheme as its
// sender. A request without Origin and Referer passes: WebKit has already
// kept other schemes' documents from it (display isolation).
bool FromOwnScheme(WebKitURISchemeRequest *request) {
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) {
    return true;
  }
  const char *scheme = webkit_uri_scheme_request_get_scheme(request);
  for (const char *field : {"Origin", "Referer"}) {
    const char *value = soup_message_headers_get_one(headers, field);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    if (g_ascii_strncasecmp(value, "blob:", 5) == 0) {
      value += 5; // a blob's document is of the origin inside its URL
    }
    const char *sender = g_uri_peek_scheme(value);
    if (sender == nullptr || scheme == nullptr || g_ascii_strcasecmp(sender, scheme) != 0) {
      return false; // another scheme, or an opaque origin ("null")
    }
  }
  return true;
}

void ReleaseSession(gpointer data) {
  static_cast<TWebKitInternetSession *>(data)->Release();
}

} // namespace

const char *ContentTypeForPath(std::string_view path) noexcept {
  struct TContentType {
    std::string_view Extension;
    const char *Type;
  };
  static constexpr TContentType ContentTypes[] = {
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "application/xml"},
  };
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return nullptr;
  }
  const std::string_view extension = name.substr(dot + 1);
  for (const TContentType &type : ContentTypes) {
    if (type.Extension.size() == extension.size() &&
        std::equal(extension.begin(), extension.end(), type.Extension.begin(),
                   [](char a, char b) { return AsciiLower(a) == b; })) {
      return type.Type;
    }
  }
  return nullptr;
}

TWebKitInternetSession::TWebKitInternetSession(WebKitWebContext *context) {
  g_weak_ref_init(&FContext, context);
}

TWebKitInternetSession::~TWebKitInternetSession() {
  g_weak_ref_clear(&FContext);
}

HRESULT TWebKitInternetSession::RegisterNameSpace(IClassFactory *classFactory, const protocol::TGUID &clsid,
                                                  const char *protocol, ULONG /*patternCount*/,
                                                  const char *const * /*patterns*/, DWORD /*reserved*/) noexcept {
  if (classFactory == nullptr || protocol == nullptr || !WebKitCanServe(protocol)) {
    return E_INVALIDARG;
  }
  try {
    FNameSpaces.Register(classFactory, clsid, protocol);
    std::string scheme = AsciiLower(protocol);
    if (std::find(FWebKitSchemes.begin(), FWebKitSchemes.end(), scheme) == FWebKitSchemes.end()) {
      const auto context = AdoptGObject(static_cast<WebKitWebContext *>(g_weak_ref_get(&FContext)));
      if (context) {
        FWebKitSchemes.push_back(std::move(scheme));
        // The context keeps a reference to the session for its callback.
        AddRef();
        webkit_web_context_register_uri_scheme(context.get(), FWebKitSchemes.back().c_str(), OnUriSchemeRequest, this,
                                               ReleaseSession);
        webkit_security_manager_register_uri_scheme_as_display_isolated(
            webkit_web_context_get_security_manager(context.get()), FWebKitSchemes.back().c_str());
      }
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TWebKitInternetSession::UnregisterNameSpace(IClassFactory *classFactory, const char *protocol) noexcept {
  if (classFactory == nullptr || protocol == nullptr) {
    return E_INVALIDARG;
  }
  try {
    return FNameSpaces.Unregister(classFactory, protocol) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void TWebKitInternetSession::ServeRequest(WebKitURISchemeRequest *request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char *scheme = webkit_uri_scheme_request_get_scheme(request);
  if (!FromOwnScheme(request)) {
    FinishWithError(request, G_IO_ERROR_PERMISSION_DENIED, "Not allowed from another site: " + uri);
    return;
  }
  const TComPtr<IClassFactory> factory = FNameSpaces.Find(scheme != nullptr ? scheme : "");
  if (!factory) {
    FinishWithError(request, G_IO_ERROR_NOT_FOUND, "No handler for " + uri);
    return;
  }
  HRESULT hr = S_OK;
  const TComPtr<IInternetProtocol> protocol = protocol::CreateComInstance<IInternetProtocol>(*factory, nullptr, &hr);
  if (!protocol) {
    FinishWithError(request, G_IO_ERROR_FAILED, "No protocol object for " + uri + " (" + HResultText(hr) + ")");
    return;
  }
  const auto sink = protocol::MakeComObject<TSchemeRequestSink>();
  hr = protocol->Start(uri.c_str(), sink.Get(), nullptr, 0, 0);
  if (hr == protocol::INET_E_USE_DEFAULT_PROTOCOLHANDLER) {
    FinishWithError(request, G_IO_ERROR_NOT_FOUND, "Not found: " + uri);
    return;
  }
  if (protocol::Failed(hr) || protocol::Failed(sink->Result())) {
    FinishWithError(request, G_IO_ERROR_FAILED,
                    "The request for " + uri + " failed (" + HResultText(protocol::Failed(hr) ? hr : sink->Result()) +
                        ")");
    return;
  }

  // The answer is held while it is read and let go on every way out.
  protocol->LockRequest(0);
  struct TEndRequest {
    explicit TEndRequest(IInternetProtocol *protocol) : Protocol(protocol) {}
    IInternetProtocol *Protocol;
    TEndRequest(const TEndRequest &) = delete;
    TEndRequest &operator=(const TEndRequest &) = delete;
    ~TEndRequest() {
      Protocol->Terminate(0);
      Protocol->UnlockRequest();
    }
  } end(protocol.Get());

  const TGBytesPtr bytes = ReadAnswer(*protocol, sink->DataSize(), uri);
  const auto stream = AdoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response =
      AdoptGObject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (const char *type = ContentTypeForPath(path != nullptr ? path : "")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // Also as a header field, where fetch() and XMLHttpRequest look for it.
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers over
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

TComPtr<TWebKitInternetSession> InstallWebKitInternetSession(WebKitWebContext *context) {
  auto session = protocol::MakeComObject<TWebKitInternetSession>(context);
  protocol::SetInternetSession(session.Get());
  return session;
}

} // namespace velmora::platform
