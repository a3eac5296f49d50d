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
//   ReportProgress and Switch carry nothing WebKit needs. IHttpAnswerInfo
//   gives the answer's status and header fields (a "not found" page, a
//   redirect) and lets one byte range of it be read.
// - An answer smaller than protocol::StreamedAnswerSize is read until
//   S_FALSE straight into one GLib buffer of the announced size, which becomes
//   the GBytes behind the response's GMemoryInputStream: the bytes are not
//   copied again on our side (entries other than pages are decoded right into
//   it). A larger one is not held whole at all: the response gets a stream of
//   ours whose every read pulls the next piece from the protocol object (a
//   package entry decodes just that piece), on the thread that reads, which is
//   the user-interface thread for WebKit. An answer that gives out before its
//   announced length, or fails, fails the stream: WebKit then fails the load
//   instead of taking a cut answer for the whole. Either way the request ends
//   as the URL layer ends one: LockRequest while reading, Terminate,
//   UnlockRequest (for a stream, when its last byte has been read or it goes).
// - As a web server answers: a HEAD request gets the header fields and no
//   bytes; a GET with one byte range in its Range field gets that range
//   (206, Content-Range) or 416 when the range lies past the end; every
//   answer of status 200 says "Accept-Ranges: bytes".
// - INET_E_USE_DEFAULT_PROTOCOLHANDLER ("nothing here") is a not-found error
//   (G_IO_ERROR_NOT_FOUND); any other failure a general one.
// - The content type is the answer's own, else the one the core's table
//   gives for the extension of the URL's path, else GIO's guess from the
//   name. When none is sure, none is given and WebKit judges the bytes.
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
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "FreedMemory.h"
#include "gtk/GObjectPtr.h"
#include "protocol/AsyncPlugProto.h"
#include "protocol/ProtocolAnswer.h"
#include "site/ContentTypes.h"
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

std::string HResultText(HRESULT hr) {
  char text[16];
  g_snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The answer, read front to back into one buffer of the announced size. An
// answer that says it is exhausted before that size (damaged data in the
// package) is served as far as it goes.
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

// A started request, held as the URL layer holds one while its answer is
// read (LockRequest), and ended as it ends one (Terminate, UnlockRequest)
// when the hold goes.
class TRequestHold {
public:
  explicit TRequestHold(TComPtr<IInternetProtocol> protocol) : FProtocol(std::move(protocol)) {
    FProtocol->LockRequest(0);
  }
  TRequestHold(const TRequestHold &) = delete;
  TRequestHold &operator=(const TRequestHold &) = delete;
  ~TRequestHold() {
    FProtocol->Terminate(0);
    FProtocol->UnlockRequest();
  }
  [[nodiscard]] IInternetProtocol &Protocol() const noexcept { return *FProtocol; }

private:
  TComPtr<IInternetProtocol> FProtocol;
};

// The answer's own header fields ("Name: value" lines) into headers.
void AppendRawHeaders(SoupMessageHeaders *headers, std::string_view raw) {
  while (!raw.empty()) {
    const std::size_t end = raw.find("\r\n");
    const std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') {
      value.remove_prefix(1);
    }
    soup_message_headers_append(headers, std::string(line.substr(0, colon)).c_str(), std::string(value).c_str());
  }
}

// Requests wait in the session's queue and are served one per turn of the
// main loop (see TWebKitInternetSession::QueueRequest).
void OnUriSchemeRequest(WebKitURISchemeRequest *request, gpointer data) {
  auto *session = static_cast<TWebKitInternetSession *>(data);
  try {
    session->QueueRequest(request);
  } catch (...) {
    // No room to queue it: served at once instead.
    GuardedSchemeRequest(request, [&] { session->ServeRequest(request); });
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

// ---------------------------------------------------------------------------
// Streamed answers

// What a streamed answer reads from.
struct TAnswerSource {
  TComPtr<TWebKitInternetSession> Session;
  std::unique_ptr<TRequestHold> Request; // empty once the answer has ended
  std::string Scheme;                    // in lower case
  std::string Uri;
  ULONG Length = 0;
  ULONG Left = 0;
  bool Complete = false; // every byte read and the end confirmed
};

struct TAnswerStream {
  GInputStream Parent;
  // Placement-constructed in init, destroyed in finalize.
  std::unique_ptr<TAnswerSource> Source;
};

struct TAnswerStreamClass {
  GInputStreamClass ParentClass;
};

// GLib's type macro casts its functions in the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(TAnswerStream, velmora_answer_stream, G_TYPE_INPUT_STREAM)
#pragma GCC diagnostic pop

TAnswerStream &AsAnswer(GInputStream *stream) noexcept {
  return *reinterpret_cast<TAnswerStream *>(stream);
}

// Lets the protocol object go and the session forget the stream; reads after
// this return the end when the answer was complete, else fail.
void EndAnswer(TAnswerStream &self) noexcept {
  if (!self.Source || !self.Source->Request) {
    return;
  }
  self.Source->Request.reset();
  self.Source->Session->RemoveAnswer(&self.Parent);
}

gssize FailRead(TAnswerStream &self, GError **error, const std::string &message) {
  EndAnswer(self);
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  return -1;
}

gssize ReadAnswerPiece(TAnswerStream &self, void *buffer, gsize count, GError **error) {
  TAnswerSource &source = *self.Source;
  if (source.Complete) {
    return 0;
  }
  if (!source.Request) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "The answer to %s was ended", source.Uri.c_str());
    return -1;
  }
  IInternetProtocol &protocol = source.Request->Protocol();
  if (source.Left == 0) {
    // Asked once more past the announced end: damage that shows only at the
    // last byte (a CRC-32 that does not match) fails this read.
    std::byte probe{};
    ULONG got = 0;
    const HRESULT hr = protocol.Read(&probe, 1, &got);
    if (got > 0) {
      return FailRead(self, error, "The answer to " + source.Uri + " is longer than announced");
    }
    if (protocol::Failed(hr) && hr != E_PENDING) {
      return FailRead(self, error, "The answer to " + source.Uri + " could not be read (" + HResultText(hr) + ")");
    }
    source.Complete = true;
    EndAnswer(self);
    return 0;
  }
  const auto want = static_cast<ULONG>(std::min<gsize>(count, source.Left));
  ULONG got = 0;
  const HRESULT hr = protocol.Read(buffer, want, &got);
  if (got > want) {
    return FailRead(self, error, "The answer to " + source.Uri + " is longer than announced");
  }
  if (protocol::Failed(hr) && hr != E_PENDING) {
    return FailRead(self, error, "The answer to " + source.Uri + " could not be read (" + HResultText(hr) + ")");
  }
  if (got == 0) {
    return FailRead(self, error,
                    "The answer to " + source.Uri + " ended after " + std::to_string(source.Length - source.Left) +
                        " of " + std::to_string(source.Length) + " bytes");
  }
  source.Left -= got;
  return static_cast<gssize>(got);
}

gssize AnswerStreamRead(GInputStream *stream, void *buffer, gsize count, GCancellable * /*cancellable*/,
                        GError **error) {
  gssize result = -1;
  GuardedAnswer([&] { result = ReadAnswerPiece(AsAnswer(stream), buffer, count, error); },
                [&](const std::string &failure) {
                  if (error != nullptr && *error == nullptr) {
                    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, failure.c_str());
                  }
                  result = -1;
                });
  return result;
}

// GInputStream reads asynchronously on a worker thread unless told
// otherwise: here the read happens at once, on the caller's thread, and its
// result comes on a later turn of that thread's main loop.
void AnswerStreamReadAsync(GInputStream *stream, void *buffer, gsize count, int priority, GCancellable *cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
  const auto task = AdoptGObject(g_task_new(stream, cancellable, callback, data));
  g_task_set_priority(task.get(), priority);
  GError *error = nullptr;
  const gssize got = AnswerStreamRead(stream, buffer, count, cancellable, &error);
  if (got < 0) {
    g_task_return_error(task.get(), error);
  } else {
    g_task_return_int(task.get(), got);
  }
}

gssize AnswerStreamReadFinish(GInputStream * /*stream*/, GAsyncResult *result, GError **error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean AnswerStreamClose(GInputStream *stream, GCancellable * /*cancellable*/, GError ** /*error*/) {
  EndAnswer(AsAnswer(stream));
  return TRUE;
}

// Closing too stays on the caller's thread.
void AnswerStreamCloseAsync(GInputStream *stream, int priority, GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer data) {
  const auto task = AdoptGObject(g_task_new(stream, cancellable, callback, data));
  g_task_set_priority(task.get(), priority);
  EndAnswer(AsAnswer(stream));
  g_task_return_boolean(task.get(), TRUE);
}

gboolean AnswerStreamCloseFinish(GInputStream * /*stream*/, GAsyncResult *result, GError **error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void AnswerStreamFinalize(GObject *object) {
  TAnswerStream &self = AsAnswer(G_INPUT_STREAM(object));
  EndAnswer(self);
  std::destroy_at(&self.Source);
  G_OBJECT_CLASS(velmora_answer_stream_parent_class)->finalize(object);
}

void velmora_answer_stream_class_init(TAnswerStreamClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = AnswerStreamFinalize;
  GInputStreamClass *stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = AnswerStreamRead;
  stream->read_async = AnswerStreamReadAsync;
  stream->read_finish = AnswerStreamReadFinish;
  stream->close_fn = AnswerStreamClose;
  stream->close_async = AnswerStreamCloseAsync;
  stream->close_finish = AnswerStreamCloseFinish;
}

void velmora_answer_stream_init(TAnswerStream *self) {
  std::construct_at(&self->Source);
}

// A stream of length bytes of the answer that request holds, read from its
// current position; the stream ends the request.
TGObjectPtr<GInputStream> NewAnswerStream(TWebKitInternetSession &session, std::unique_ptr<TRequestHold> request,
                                          std::string scheme, std::string uri, ULONG length) {
  auto stream = AdoptGObject(G_INPUT_STREAM(g_object_new(velmora_answer_stream_get_type(), nullptr)));
  TAnswerStream &self = AsAnswer(stream.get());
  self.Source = std::make_unique<TAnswerSource>();
  self.Source->Session = TComPtr<TWebKitInternetSession>(&session);
  self.Source->Scheme = std::move(scheme);
  self.Source->Uri = std::move(uri);
  self.Source->Length = length;
  self.Source->Left = length;
  session.AddAnswer(stream.get());
  self.Source->Request = std::move(request);
  return stream;
}

// Answers served since the heap was last given back, in bytes, before it is
// worth doing again.
constexpr std::uint64_t TrimAfterBytes = 4 * 1024 * 1024;
// How long the session must stay idle before the heap is given back.
constexpr guint TrimDelayMs = 1000;

} // namespace

std::string GioContentTypeGuess(std::string_view path) {
  const std::string name(path);
  gboolean uncertain = FALSE;
  const TGCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  const TGCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  // The type of unknown data is no answer: WebKit judges the bytes better.
  if (!mime || std::strcmp(mime.get(), "application/octet-stream") == 0) {
    return {};
  }
  return mime.get();
}

namespace {
constexpr const char *FinishedKey = "velmora-request-finished";
} // namespace

bool SchemeRequestFinished(WebKitURISchemeRequest *request) noexcept {
  return g_object_get_data(G_OBJECT(request), FinishedKey) != nullptr;
}

void FinishSchemeRequest(WebKitURISchemeRequest *request, WebKitURISchemeResponse *response) noexcept {
  if (SchemeRequestFinished(request)) {
    return;
  }
  g_object_set_data(G_OBJECT(request), FinishedKey, GINT_TO_POINTER(1));
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void FailSchemeRequest(WebKitURISchemeRequest *request, GIOErrorEnum code, const std::string &message) noexcept {
  if (SchemeRequestFinished(request)) {
    return;
  }
  g_object_set_data(G_OBJECT(request), FinishedKey, GINT_TO_POINTER(1));
  GError *error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

TWebKitInternetSession::TWebKitInternetSession(WebKitWebContext *context) {
  g_weak_ref_init(&FContext, context);
}

TWebKitInternetSession::~TWebKitInternetSession() {
  g_weak_ref_clear(&FContext);
}

namespace {

// The one conversion of the session's failures into the codes of its
// interface: registering and unregistering a name only allocate, so any
// failure there is out of memory.
template <typename TBody> HRESULT HResultOf(TBody &&body) noexcept {
  try {
    return std::forward<TBody>(body)();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

} // namespace

HRESULT TWebKitInternetSession::RegisterNameSpace(IClassFactory *classFactory, const protocol::TGUID &clsid,
                                                  const char *protocol, ULONG /*patternCount*/,
                                                  const char *const * /*patterns*/, DWORD /*reserved*/) noexcept {
  if (classFactory == nullptr || protocol == nullptr || !WebKitCanServe(protocol)) {
    return E_INVALIDARG;
  }
  return HResultOf([&]() -> HRESULT {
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
  });
}

HRESULT TWebKitInternetSession::UnregisterNameSpace(IClassFactory *classFactory, const char *protocol) noexcept {
  if (classFactory == nullptr || protocol == nullptr) {
    return E_INVALIDARG;
  }
  return HResultOf([&]() -> HRESULT {
    if (!FNameSpaces.Unregister(classFactory, protocol)) {
      return E_INVALIDARG;
    }
    // Answers of the name still being read end with it: their component may
    // go next (the registry's shutdown), and what they read with it.
    const std::string scheme = AsciiLower(protocol);
    std::vector<GInputStream *> ending;
    for (GInputStream *stream : FAnswers) {
      if (AsAnswer(stream).Source->Scheme == scheme) {
        ending.push_back(stream);
      }
    }
    for (GInputStream *stream : ending) {
      EndAnswer(AsAnswer(stream));
    }
    return S_OK;
  });
}

void TWebKitInternetSession::AddAnswer(GInputStream *stream) {
  FAnswers.push_back(stream);
}

void TWebKitInternetSession::RemoveAnswer(GInputStream *stream) noexcept {
  std::erase(FAnswers, stream);
  TrimWhenIdle();
}

void TWebKitInternetSession::TrimWhenIdle() noexcept {
  if (FTrimSource != 0 || !FAnswers.empty() || !FPending.empty() || FServedSinceTrim < TrimAfterBytes) {
    return;
  }
  // A moment later, once WebKit has let go of what it kept of the answers
  // too; the source keeps the session alive until it runs.
  AddRef();
  FTrimSource =
      g_timeout_add_full(G_PRIORITY_LOW, TrimDelayMs, &TWebKitInternetSession::TrimHeap, this, ReleaseSession);
}

gboolean TWebKitInternetSession::TrimHeap(gpointer data) {
  auto *session = static_cast<TWebKitInternetSession *>(data);
  session->FTrimSource = 0;
  // Still idle: otherwise the end of the answers now being served schedules
  // it again.
  if (session->FAnswers.empty() && session->FPending.empty()) {
    session->FServedSinceTrim = 0;
    sys::ReturnFreedHeap();
  }
  return G_SOURCE_REMOVE;
}

void TWebKitInternetSession::ServeRequest(WebKitURISchemeRequest *request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char *scheme = webkit_uri_scheme_request_get_scheme(request);
  if (!FromOwnScheme(request)) {
    FailSchemeRequest(request, G_IO_ERROR_PERMISSION_DENIED, "Not allowed from another site: " + uri);
    return;
  }
  const TComPtr<IClassFactory> factory = FNameSpaces.Find(scheme != nullptr ? scheme : "");
  if (!factory) {
    FailSchemeRequest(request, G_IO_ERROR_NOT_FOUND, "No handler for " + uri);
    return;
  }
  HRESULT hr = S_OK;
  const TComPtr<IInternetProtocol> protocol = protocol::CreateComInstance<IInternetProtocol>(*factory, nullptr, &hr);
  if (!protocol) {
    FailSchemeRequest(request, G_IO_ERROR_FAILED, "No protocol object for " + uri + " (" + HResultText(hr) + ")");
    return;
  }
  const auto sink = protocol::MakeComObject<TSchemeRequestSink>();
  hr = protocol->Start(uri.c_str(), sink.Get(), nullptr, 0, 0);
  if (hr == protocol::INET_E_USE_DEFAULT_PROTOCOLHANDLER) {
    FailSchemeRequest(request, G_IO_ERROR_NOT_FOUND, "Not found: " + uri);
    return;
  }
  if (protocol::Failed(hr) || protocol::Failed(sink->Result())) {
    FailSchemeRequest(request, G_IO_ERROR_FAILED,
                      "The request for " + uri + " failed (" + HResultText(protocol::Failed(hr) ? hr : sink->Result()) +
                          ")");
    return;
  }

  // The answer is held while it is read and let go on every way out (by
  // the stream, when it is streamed).
  auto hold = std::make_unique<TRequestHold>(protocol);

  ULONG status = protocol::HttpOk;
  const char *answerHeaders = "";
  const auto info = protocol.As<protocol::IHttpAnswerInfo>();
  if (info && protocol::Failed(info->QueryAnswer(&status, &answerHeaders))) {
    status = protocol::HttpOk;
    answerHeaders = "";
  }
  const ULONG size = sink->DataSize();
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  const bool head = method != nullptr && std::strcmp(method, "HEAD") == 0;
  SoupMessageHeaders *requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
  const char *rangeField = requestHeaders != nullptr ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;

  // Byte ranges of whole answers only, and only where the answer can
  // deliver just that range.
  protocol::TByteRange range;
  if (status == protocol::HttpOk && rangeField != nullptr && info) {
    range = protocol::ResolveByteRange(rangeField, size);
  }
  using TKind = protocol::TByteRange::TKind;
  if (range.Kind == TKind::Satisfiable &&
      protocol::Failed(
          info->SelectRange(static_cast<std::uint64_t>(range.First), static_cast<std::uint64_t>(range.Length())))) {
    range = {};
  }
  if (range.Kind == TKind::Satisfiable) {
    status = protocol::HttpPartialContent;
  } else if (range.Kind == TKind::Unsatisfiable) {
    status = protocol::HttpRangeNotSatisfiable;
  }
  const ULONG length = range.Kind == TKind::Satisfiable     ? static_cast<ULONG>(range.Length())
                       : range.Kind == TKind::Unsatisfiable ? 0
                                                            : size;

  const bool empty = head || range.Kind == TKind::Unsatisfiable;
  TGObjectPtr<GInputStream> stream;
  std::uint64_t delivered = 0;
  if (!empty && static_cast<std::int64_t>(length) >= protocol::StreamedAnswerSize) {
    stream = NewAnswerStream(*this, std::move(hold), AsciiLower(scheme != nullptr ? scheme : ""), uri, length);
    delivered = length;
  } else {
    const TGBytesPtr bytes = empty ? TGBytesPtr(g_bytes_new(nullptr, 0)) : ReadAnswer(*protocol, length, uri);
    delivered = g_bytes_get_size(bytes.get());
    stream = AdoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
  }
  AnswerServed(delivered);
  const auto response = AdoptGObject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(delivered)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);

  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  AppendRawHeaders(headers, answerHeaders);
  std::string type;
  if (const char *own = soup_message_headers_get_one(headers, "Content-Type")) {
    type = own;
  } else {
    const char *path = webkit_uri_scheme_request_get_path(request);
    type = ContentTypeForPath(path != nullptr ? path : "", GioContentTypeGuess);
    if (!type.empty()) {
      // Also as a header field, where fetch() and XMLHttpRequest look for it.
      soup_message_headers_replace(headers, "Content-Type", type.c_str());
    }
  }
  if (status == protocol::HttpOk || status == protocol::HttpPartialContent) {
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  }
  if (range.Kind != TKind::None) {
    soup_message_headers_replace(headers, "Content-Range", range.ContentRange(size).c_str());
  }
  // A HEAD answer names the length a GET would deliver.
  soup_message_headers_replace(headers, "Content-Length", std::to_string(head ? length : delivered).c_str());
  if (!type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers over
  FinishSchemeRequest(request, response.get());
}

void TWebKitInternetSession::QueueRequest(WebKitURISchemeRequest *request) {
  FPending.emplace_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  if (FServeSource == 0) {
    // The source keeps the session alive while requests wait.
    AddRef();
    FServeSource = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &TWebKitInternetSession::ServeNext, this, ReleaseSession);
  }
}

gboolean TWebKitInternetSession::ServeNext(gpointer data) {
  auto *session = static_cast<TWebKitInternetSession *>(data);
  if (!session->FPending.empty()) {
    const TGObjectPtr<WebKitURISchemeRequest> request = std::move(session->FPending.front());
    session->FPending.pop_front();
    GuardedSchemeRequest(request.get(), [&] { session->ServeRequest(request.get()); });
  }
  if (session->FPending.empty()) {
    session->FServeSource = 0;
    session->TrimWhenIdle();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TComPtr<TWebKitInternetSession> InstallWebKitInternetSession(WebKitWebContext *context) {
  auto session = protocol::MakeComObject<TWebKitInternetSession>(context);
  protocol::SetInternetSession(session.Get());
  return session;
}

} // namespace velmora::platform
