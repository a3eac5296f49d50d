// The site's scheme served through the system's own URL monikers (Wine's
// urlmon under the tests): the scheme registry registers "vel" in the system
// session, a real urlmon client binds vel:// URLs, and the answers are the
// ones the request resolution gives, byte for byte. Unregistering stops the
// routing.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/AsyncPlugProto.h"
#include "protocol/UrlMonWin32.h"
#include "site/SiteRequest.h"
#include "support/TestSite.h"
#include "util/WinText.h"

// After our headers: windows.h turns the result codes into macros.
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <urlmon.h>
// clang-format on

// COM interfaces have no virtual destructor by design: an object ends through
// its last Release.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

using velmora::TSiteRequestHandler;
using velmora::TStream;
using velmora::protocol::TInternetProtocol;
using velmora::testing::PackedEntry;
using velmora::testing::TTestSite;

// Bytes that differ at every position, more than one read buffer of urlmon's.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

const std::string Blob = Pattern(300'000);

TTestSite &Site() {
  static TTestSite site({
      PackedEntry("site/index.html", "<html><body><!--template:parts/head.html-->\n<p>index \xE2\x82\xAC</p>\n"
                                     "<!--template:parts/foot.html--></body></html>"),
      PackedEntry("site/parts/head.html", "<h1>Heading</h1>"),
      PackedEntry("site/parts/foot.html", "<footer>Foot</footer>"),
      PackedEntry("site/caf\xC3\xA9.html", "<!DOCTYPE html><p>caf\xC3\xA9</p>"),
      PackedEntry("site/about/index.html", "<!DOCTYPE html><title>About</title>"),
      PackedEntry("site/data.bin", Blob),
  });
  return site;
}

// The answer the request resolution gives for request, as the Linux adapter
// receives it.
std::string ExpectedAnswer(const std::string &request) {
  const TSiteRequestHandler handler(Site().Kit(), "site", "Test");
  std::unique_ptr<TStream> stream;
  handler.HandleProtocolRequest(request, stream);
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  stream->ReadBuffer(std::as_writable_bytes(std::span(bytes)));
  return bytes;
}

// COM for the thread that runs the tests, a single-threaded apartment as a
// window's thread has.
class TComApartment {
public:
  TComApartment() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  TComApartment(const TComApartment &) = delete;
  TComApartment &operator=(const TComApartment &) = delete;
  ~TComApartment() {
    if (SUCCEEDED(FResult)) {
      CoUninitialize();
    }
  }
  [[nodiscard]] HRESULT Result() const noexcept { return FResult; }

private:
  HRESULT FResult;
};

struct TBindResult {
  HRESULT Result = E_FAIL;
  std::string Bytes;
};

// A blocking bind of url by urlmon, read to its end.
TBindResult OpenBlocking(const std::string &url) {
  TBindResult result;
  IStream *raw = nullptr;
  result.Result = URLOpenBlockingStreamW(nullptr, velmora::Utf8ToWide(url).c_str(), &raw, 0, nullptr);
  const velmora::protocol::TComPtr<IStream> stream = velmora::protocol::TComPtr<IStream>::Adopt(raw);
  if (FAILED(result.Result) || !stream) {
    return result;
  }
  char buffer[4096];
  for (int guard = 0; guard < 100'000; ++guard) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    result.Bytes.append(buffer, got);
    if (hr != S_OK || got == 0) {
      break;
    }
  }
  return result;
}

// What a browser does: an asynchronous bind to a stream, its data pulled as
// urlmon announces it, on the thread's message loop.
class TAsyncBind final : public IBindStatusCallback {
public:
  TAsyncBind() = default;
  TAsyncBind(const TAsyncBind &) = delete;
  TAsyncBind &operator=(const TAsyncBind &) = delete;
  virtual ~TAsyncBind() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IBindStatusCallback)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IBindStatusCallback *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --FRefCount;
    if (count == 0) {
      const std::unique_ptr<TAsyncBind> last(this);
    }
    return count;
  }

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD /*reserved*/, IBinding * /*binding*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG * /*priority*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD /*reserved*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG /*progress*/, ULONG /*progressMax*/, ULONG statusCode,
                                       LPCWSTR statusText) override {
    if (statusCode == BINDSTATUS_MIMETYPEAVAILABLE && statusText != nullptr) {
      MediaType = velmora::WideToUtf8(statusText);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR /*error*/) override {
    Stopped = true;
    Result = result;
    FStream.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD *flags, BINDINFO *info) override {
    *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
    const ULONG size = info->cbSize;
    ZeroMemory(info, size);
    info->cbSize = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD /*flags*/, DWORD /*size*/, FORMATETC * /*format*/,
                                            STGMEDIUM *medium) override {
    if (!FStream && medium != nullptr && medium->tymed == TYMED_ISTREAM) {
      FStream = velmora::protocol::TComPtr<IStream>(medium->pstm);
    }
    if (FStream) {
      ReadAvailable(*FStream);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID /*iid*/, IUnknown * /*object*/) override { return S_OK; }

  void ReadAvailable(IStream &stream) {
    char buffer[4096];
    for (int guard = 0; guard < 100'000; ++guard) {
      ULONG got = 0;
      const HRESULT hr = stream.Read(buffer, sizeof buffer, &got);
      Bytes.append(buffer, got);
      if (hr != S_OK || got == 0) {
        break;
      }
    }
  }

  bool Stopped = false;
  HRESULT Result = E_PENDING;
  std::string Bytes;
  std::string MediaType;

private:
  ULONG FRefCount = 0;
  velmora::protocol::TComPtr<IStream> FStream;
};

struct TAsyncResult {
  HRESULT Result = E_FAIL;
  std::string Bytes;
  std::string MediaType;
};

TAsyncResult BindAsync(const std::string &url) {
  TAsyncResult result;
  auto created = std::make_unique<TAsyncBind>();
  const velmora::protocol::TComPtr<TAsyncBind> callback(created.release());
  velmora::protocol::TComPtr<IMoniker> moniker;
  velmora::protocol::TComPtr<IBindCtx> context;
  result.Result = CreateURLMonikerEx(nullptr, velmora::Utf8ToWide(url).c_str(), moniker.Put(), URL_MK_UNIFORM);
  if (SUCCEEDED(result.Result)) {
    result.Result = CreateAsyncBindCtx(0, callback.Get(), nullptr, context.Put());
  }
  if (FAILED(result.Result)) {
    return result;
  }
  velmora::protocol::TComPtr<IStream> stream;
  result.Result = moniker->BindToStorage(context.Get(), nullptr, IID_IStream, reinterpret_cast<void **>(stream.Put()));
  if (FAILED(result.Result)) {
    return result;
  }
  if (stream) {
    callback->ReadAvailable(*stream);
  }
  // The thread's messages carry the bind on; a bind that never ends fails
  // the row instead of hanging the run.
  const ULONGLONG deadline = GetTickCount64() + 60'000;
  while (!callback->Stopped && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  result.Result = callback->Stopped ? callback->Result : E_ABORT;
  result.Bytes = callback->Bytes;
  result.MediaType = callback->MediaType;
  return result;
}

// The scheme registry of the runtime with the system's session installed,
// and the site's component registered as "vel", answering through the
// request resolution. Records the requests it receives.
class UrlMonWin32Test : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Apartment = std::make_unique<TComApartment>(); }
  static void TearDownTestSuite() { Apartment.reset(); }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(Apartment->Result()));
    velmora::protocol::HRESULT hr = E_FAIL;
    const velmora::protocol::TComPtr<velmora::protocol::IInternetSession> session =
        velmora::protocol::MakeSystemInternetSession(&hr);
    ASSERT_TRUE(session) << std::hex << hr;
    velmora::protocol::InitializeSchemeRegistry();
    velmora::protocol::SetInternetSession(session.Get());
    Component = std::make_unique<TInternetProtocol>();
    Component->SetProtocol("vel");
    Component->SetOnRequestStream(
        [this](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
          Requests.push_back(request);
          Handler.HandleProtocolRequest(request, stream);
        });
    Component->SetActive(true);
  }
  void TearDown() override {
    Component.reset();
    velmora::protocol::FinalizeSchemeRegistry();
    velmora::protocol::SetInternetSession(nullptr);
  }

  static std::unique_ptr<TComApartment> Apartment;
  TSiteRequestHandler Handler{Site().Kit(), "site", "Test"};
  std::unique_ptr<TInternetProtocol> Component;
  std::vector<std::string> Requests;
};

std::unique_ptr<TComApartment> UrlMonWin32Test::Apartment;

struct TBindCase {
  const char *Name;
  std::string Url;
  std::string Request;     // what the component receives
  std::string MustHold;    // a part of the answer that shows what it is
  std::string MustNotHold; // and one it must not have
};

const TBindCase BindCases[] = {
    {"PageWithIncludes", "vel://site/index.html", "//site/index.html",
     "<h1>Heading</h1>\n<p>index \xE2\x82\xAC</p>\n<footer>Foot</footer>", "<!--template:"},
    {"NonAsciiName", "vel://site/caf%C3%A9.html", "//site/caf%C3%A9.html", "<p>caf\xC3\xA9</p>", "Not found"},
    {"FolderPage", "vel://site/about/", "//site/about/", "<title>About</title>", "Not found"},
    {"LargeEntry", "vel://site/data.bin", "//site/data.bin", Blob.substr(100'000, 64), "Not found"},
    {"MissingEntry", "vel://site/missing.html", "//site/missing.html",
     "<h1>Not found</h1>\n<p>The application has no file /site/missing.html.</p>", "<!--template:"},
};

TEST_F(UrlMonWin32Test, BlockingBindsArriveByteForByte) {
  for (const TBindCase &c : BindCases) {
    SCOPED_TRACE(c.Name);
    Requests.clear();
    const TBindResult bound = OpenBlocking(c.Url);
    ASSERT_TRUE(SUCCEEDED(bound.Result)) << std::hex << bound.Result;
    EXPECT_EQ(Requests, std::vector<std::string>{c.Request});
    const std::string expected = ExpectedAnswer(c.Request);
    EXPECT_EQ(bound.Bytes.size(), expected.size());
    EXPECT_TRUE(bound.Bytes == expected);
    EXPECT_NE(bound.Bytes.find(c.MustHold), std::string::npos);
    EXPECT_EQ(bound.Bytes.find(c.MustNotHold), std::string::npos);
  }
  // The packaged blob itself, not only what the resolution made of it.
  EXPECT_TRUE(OpenBlocking("vel://site/data.bin").Bytes == Blob);
  // Every cache file of those binds is gone once their streams are.
  Component->SetActive(false);
  EXPECT_EQ(velmora::protocol::PendingSystemCacheFiles(), 0u);
}

TEST_F(UrlMonWin32Test, AsynchronousBindsArriveByteForByte) {
  for (const TBindCase &c : BindCases) {
    SCOPED_TRACE(c.Name);
    Requests.clear();
    const TAsyncResult bound = BindAsync(c.Url);
    ASSERT_EQ(bound.Result, S_OK) << std::hex << bound.Result;
    EXPECT_EQ(Requests, std::vector<std::string>{c.Request});
    const std::string expected = ExpectedAnswer(c.Request);
    EXPECT_EQ(bound.Bytes.size(), expected.size());
    EXPECT_TRUE(bound.Bytes == expected);
    if (c.Url.ends_with(".html") || c.Url.ends_with("/")) {
      EXPECT_EQ(bound.MediaType, "text/html");
    }
  }
}

TEST_F(UrlMonWin32Test, SchemeNameIgnoresLetterCase) {
  const TBindResult bound = OpenBlocking("VEL://site/index.html");
  ASSERT_TRUE(SUCCEEDED(bound.Result)) << std::hex << bound.Result;
  EXPECT_TRUE(bound.Bytes == ExpectedAnswer("//site/index.html"));
}

TEST_F(UrlMonWin32Test, UnregisteringStopsTheRouting) {
  ASSERT_TRUE(SUCCEEDED(OpenBlocking("vel://site/index.html").Result));
  Component->SetActive(false);
  Requests.clear();
  const TBindResult bound = OpenBlocking("vel://site/index.html");
  EXPECT_TRUE(FAILED(bound.Result)) << std::hex << bound.Result;
  EXPECT_TRUE(Requests.empty());
  // Registered again, the scheme is routed again.
  Component->SetActive(true);
  const TBindResult again = OpenBlocking("vel://site/index.html");
  ASSERT_TRUE(SUCCEEDED(again.Result)) << std::hex << again.Result;
  EXPECT_TRUE(again.Bytes == ExpectedAnswer("//site/index.html"));
}

TEST_F(UrlMonWin32Test, ComponentWithoutAnswerLeavesTheSchemeUnserved) {
  Component->SetOnRequestStream([this](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &) {
    Requests.push_back(request);
  });
  const TBindResult bound = OpenBlocking("vel://site/index.html");
  EXPECT_TRUE(FAILED(bound.Result)) << std::hex << bound.Result;
  EXPECT_EQ(Requests, std::vector<std::string>{"//site/index.html"});
}

} // namespace

#endif
