// The private scheme on the real main loop and in a real WebKitWebView.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/GObjectPtr.h"
#include "protocol/AsyncPlugProto.h"
#include "site/AppConfig.h"
#include "site/ContentTypes.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/SiteRequest.h"
#include "support/TestPaths.h"
#include "support/TestZip.h"
#include "util/MessageBox.h"
#include "webkit/SchemeAdapter.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using namespace velmora::protocol;

// Ends the process when the guarded code hangs (a deadlock stops the main loop
// too, so no main-loop timeout could fire).
class TWatchdog {
public:
  // The thread starts in the member initializer and waits on FStop for at most limit; if the
  // predicate is still false when the wait ends, it prints what and calls std::_Exit(3), which
  // ends the process at once without destructors or atexit handlers, so a test stuck in a deadlock
  // cannot hold the run forever.
  TWatchdog(std::chrono::seconds limit, const char *what)
      : FThread([this, limit, what] {
          std::unique_lock lock(FMutex);
          // wait_for with a predicate returns the predicate's value, so a spurious wakeup, or a
          // notify before FStopped is set, does not count as a finish.
          if (!FStop.wait_for(lock, limit, [this] { return FStopped; })) {
            std::fprintf(stderr, "FATAL: %s did not finish within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  TWatchdog(const TWatchdog &) = delete;
  TWatchdog &operator=(const TWatchdog &) = delete;
  // FStopped is set under the mutex before the notify, so the watchdog thread either sees it at
  // its first predicate check or is woken by notify_all; the join then keeps the guarded scope
  // open until that thread is gone.
  ~TWatchdog() {
    {
      const std::lock_guard lock(FMutex);
      FStopped = true;
    }
    FStop.notify_all();
    FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FStop;
  // Guarded by FMutex; only the destructor sets it.
  bool FStopped = false;
  std::thread FThread; // last: starts when the rest is ready
};

// Runs the default main context until done() holds; false when limit passed
// first. A ticking source wakes the loop so the limit is seen.
bool RunUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 30s) {
  // g_main_context_iteration(nullptr, TRUE) blocks until some source is ready, so without the 20
  // ms ticker an idle loop would never come back to check done() or the deadline; both are checked
  // only between iterations.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const GSourceFunc tick = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  const guint ticker = g_timeout_add(20, tick, nullptr);
  bool ok = true;
  // done() is checked before the first iteration, so a condition that already holds returns true
  // without running the loop at all.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The ticker is removed on both exits, so repeated calls do not pile up timeouts on the default
  // context.
  g_source_remove(ticker);
  return ok;
}

// Builds an in-memory stream holding text, the form the request handlers in these tests hand back
// through their stream argument.
std::unique_ptr<TStream> TextStream(std::string_view text) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(AsBytes(text));
  return stream;
}

// Pulls the answer five bytes at a time, so even a short answer takes several Read calls;
// E_PENDING keeps the loop going, S_FALSE ends it as complete, and any other result, or 1000
// pending reads, gives "read failed".
std::string ReadAll(IInternetProtocol &protocol) {
  std::string out;
  char buffer[5];
  ULONG got = 0;
  HRESULT hr = E_PENDING;
  for (int guard = 0; hr == E_PENDING && guard < 1000; ++guard) {
    hr = protocol.Read(buffer, sizeof buffer, &got);
    // The bytes of each call are appended before its result is checked, so the last chunk that
    // comes with S_FALSE is kept.
    out.append(buffer, got);
  }
  return hr == S_FALSE ? out : "read failed";
}

// A sink that accepts every report and does nothing, so the tests get an answer only by calling
// Read themselves.
class TNullSink final : public TComObject<IInternetProtocolSink> {
public:
  HRESULT Switch(TProtocolData *) noexcept override { return S_OK; }
  HRESULT ReportProgress(ULONG, const char *) noexcept override { return S_OK; }
  HRESULT ReportData(DWORD, ULONG, ULONG) noexcept override { return S_OK; }
  HRESULT ReportResult(HRESULT, DWORD, const char *) noexcept override { return S_OK; }
};

// A request started on a worker thread is served on the user-interface
// thread, while that thread activates another scheme and serves requests of
// its own (one of them re-entering the same handler). None of this may wait
// for the worker.
TEST(SchemeHandOver, WorkerStartWhileTheUiThreadRegistersAndServes) {
  // The registry scope lives for the whole test; the in-memory session is made current here and
  // cleared again at the end.
  const TSchemeRegistryScope registry;
  const auto session = MakeComObject<TInMemoryInternetSession>();
  SetInternetSession(session.Get());
  const auto mainThread = std::this_thread::get_id();
  // served and nested are written only from the handlers, which allOnMain checks run on the main
  // thread, so they need no lock.
  std::vector<std::string> served; // on the main thread only
  std::vector<std::string> nested;
  bool allOnMain = true;

  TInternetProtocol late;
  late.SetProtocol("late");
  // The handler gets the text after the scheme's colon: for "late:x" that is "x", so this answers
  // "latex".
  late.SetOnRequestStream([&](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
    allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
    stream = TextStream("late" + request);
  });
  TInternetProtocol vel;
  vel.SetProtocol("vel");
  vel.SetOnRequestStream([&](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
    allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
    served.push_back(request);
    // The first request, started on the worker, does all the nested work: it activates "late"
    // while the worker is still inside Start, then serves one request of each scheme from here,
    // the "vel" one re-entering this same handler with "//second".
    if (request == "//first") {
      // The worker waits inside Start meanwhile.
      late.SetActive(true);
      for (const char *url : {"late:x", "vel://second"}) {
        const auto factory = session->NameSpaces().Find(std::string_view(url).substr(0, 3) == "vel" ? "vel" : "late");
        const auto protocol = CreateComInstance<IInternetProtocol>(*factory);
        // Each nested request gets a fresh sink and is read to the end before Terminate; "failed"
        // records a Start that did not return S_OK.
        nested.push_back(protocol->Start(url, MakeComObject<TNullSink>().Get(), nullptr, 0, 0) == S_OK
                             ? ReadAll(*protocol)
                             : "failed");
        protocol->Terminate(0);
      }
    }
    stream = TextStream("answer" + request);
  });
  // vel is activated before late, the order the final RegisteredProtocols check expects.
  vel.SetActive(true);

  const auto protocol = CreateComInstance<IInternetProtocol>(*session->NameSpaces().Find("vel"));
  const auto sink = MakeComObject<TNullSink>();
  std::atomic<bool> finished{false};
  HRESULT started = E_FAIL;
  std::string answer;
  {
    // The watchdog covers the worker and the main loop together: if the hand-over deadlocks,
    // RunUntil's own limit cannot fire because the main loop is stuck as well.
    const TWatchdog watchdog(60s, "the hand-over to the main thread");
    std::thread worker([&] {
      // Start runs on the worker while the main thread spins RunUntil; the handler must run on the
      // main thread, so this returns only if the main loop dispatches it.
      started = protocol->Start("vel://first", sink.Get(), nullptr, 0, 0);
      answer = ReadAll(*protocol);
      protocol->Terminate(0);
      finished = true;
      // Wakes the blocked main-loop iteration, so RunUntil sees finished without waiting for the
      // next tick.
      g_main_context_wakeup(nullptr);
    });
    EXPECT_TRUE(RunUntil([&] { return finished.load(); }));
    // The join stays inside the watchdog's scope: if RunUntil gives up after 30 s and the worker
    // still hangs, the 60 s watchdog ends the process instead of this join waiting forever.
    worker.join();
  }
  EXPECT_EQ(started, S_OK);
  // The worker's answer is the vel handler's text for "//first", produced only after the nested
  // requests had finished inside that handler.
  EXPECT_EQ(answer, "answer//first");
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(served, (std::vector<std::string>{"//first", "//second"}));
  // "latex" comes from the late handler with request "x"; "answer//second" comes from the vel
  // handler re-entered with "//second".
  EXPECT_EQ(nested, (std::vector<std::string>{"latex", "answer//second"}));
  EXPECT_EQ(RegisteredProtocols(), (std::vector<std::string>{"vel", "late"}));
  SetInternetSession(nullptr);
}

// A 1x1 PNG.
std::string PixelPng() {
  // size receives the decoded length, which the string constructor needs because the image bytes
  // can contain zeros.
  gsize size = 0;
  const TGCharPtr bytes(reinterpret_cast<gchar *>(g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", &size)));
  return std::string(bytes.get(), size);
}

// Bytes for the large entries: noise that does not compress, or text that
// does.
std::string LargeBytes(std::size_t size, bool text) {
  // A linear congruential generator with a fixed seed, so each call with the same size and mode
  // gives the same bytes; the tests rely on this to recompute expected answers outside the
  // package. Noise takes the top eight bits of each state. Text takes one of 'a' to 'd' from bit
  // 16 up, with a newline at positions 60, 121, 182 and so on.
  std::string bytes(size, '\0');
  std::uint32_t seed = 2024;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = text ? static_cast<char>('a' + (seed >> 16) % 4) : static_cast<char>(seed >> 24);
    if (text && i % 61 == 60) {
      bytes[i] = '\n';
    }
  }
  return bytes;
}

// The checksum the pages compute over an answer's bytes (Checksum in JS).
std::uint32_t Checksum(std::string_view bytes) {
  // sum = sum * 31 + byte, wrapping at 2^32 as Math.imul and >>> 0 do in the pages; for "ab" it is
  // 97 * 31 + 98 = 3105.
  std::uint32_t sum = 0;
  for (const char c : bytes) {
    sum = sum * 31 + static_cast<unsigned char>(c);
  }
  return sum;
}

// The test site packed into an app by velmora-pack; the bytes of the app's
// package section.
std::string PackedSite(const testing::TTempDir &dir) {
  // Writes every site file under dir/site, creating folders as needed, then runs the packer with
  // output dir/app and returns only that file's package section, or an empty string when the
  // section is missing; a failed pack is reported with its output.
  const std::string site = dir / "site";
  const auto add = [&](const std::string &name, const std::string &data) {
    const std::filesystem::path path = site + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    testing::WriteFileBytes(path.string(), data);
  };
  // The page pulls a stylesheet, a classic and a module script, two images plus one missing one,
  // and an include directive whose target parts/footer.html must appear in the served page.
  add("index.html", R"(<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="style.css">
<script src="classic.js"></script>
<script type="module" src="module.mjs"></script>
</head><body>
<div id="box">box</div>
<img id="png" src="pixel.png"><img id="svg" src="img/shape.svg"><img id="missing" src="nothere.png">
<!--template:parts/footer.html-->
</body></html>
)");
  add("parts/footer.html", R"(<p id="footer">included footer</p>)");
  add("style.css", "#box { color: rgb(1, 2, 3); }\n");
  add("pixel.png", PixelPng());
  add("img/shape.svg",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><rect width="30" height="20"/></svg>)");
  add("classic.js", "window.classicValue = 'classic';\n");
  add("module.mjs", "import { dep } from './lib/dep.mjs';\nwindow.moduleValue = 'module:' + dep;\n");
  add("lib/dep.mjs", "export const dep = 'dep';\n");
  add("data.json", R"({"answer": 42})");
  // bytes.bin holds i * 7 % 256 at each offset i, so pages can check any slice by formula; offset
  // 10 holds 70, offset 19 holds 133 and offset 65535 holds 249.
  std::string bytes(65536, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 % 256);
  }
  add("bytes.bin", bytes);
  // Folders, non-ASCII names, and pages that would render in quirks mode.
  add("about/index.html", R"(<title>About</title><a id="up" href="../index.html">up</a>)");
  add("docs/index.htm", "<title>Docs</title>");
  add("gr\xC3\xBC\xC3\x9F"
      "e.html",
      "<title>Gruesse</title>");
  // Both pages link the same file name: utf8.html with its UTF-8 bytes, latin.html with its
  // windows-1252 bytes and with percent escapes of them; the checks expect all three links to
  // reach that file.
  add("utf8.html", "<!DOCTYPE html><meta charset=\"utf-8\"><a id=\"l\" href=\"gr\xC3\xBC\xC3\x9F"
                   "e.html\">x</a>");
  add("latin.html", "<!DOCTYPE html><meta charset=\"windows-1252\"><a id=\"l\" href=\"gr\xFC\xDF"
                    "e.html\">x</a>"
                    "<a id=\"e\" href=\"gr%FC%DF"
                    "e.html\">x</a>");
  // quirks.html has no doctype and old.html an HTML 4.01 one; the checks expect standards mode for
  // both, where the 50% height against an auto-height body gives the div no height.
  add("quirks.html", "<html><body><div id=\"half\" style=\"height:50%\"></div></body></html>");
  add("old.html", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<p>old</p>");
  add("frames.html", "<!DOCTYPE html><iframe id=\"f\" src=\"quirks.html\"></iframe>"
                     "<iframe id=\"g\" src=\"old.html\"></iframe>");
  // Answers large enough to be streamed: bytes the packer stores, text it
  // deflates, and an entry that a test damages.
  add("large.bin", LargeBytes(1'500'000, false));
  add("large.txt", LargeBytes(1'000'000, true));
  add("damaged.bin", LargeBytes(300'000, false));

  // Any ELF file serves as the runtime: only the package section is used here.
  const testing::TCommandResult packed =
      testing::RunCommand(std::string(velmora::testing::PackExe()) + " build '" + site + "' -o '" + dir / "app" +
                          "' --runtime /bin/true --mtime 2024-01-01 2>&1");
  EXPECT_EQ(packed.ExitCode, 0) << packed.Out;
  const std::string app = testing::ReadFileBytes(dir / "app");
  // The section name comes from the package resource type and name; the bytes returned are the
  // slice from Offset for Size bytes of the app file.
  const auto section = FindElfSection(AsBytes(app), ResourceSectionName(PackageResourceType, PackageResourceName));
  return section ? app.substr(section->Offset, section->Size) : std::string();
}

// The outcome of one Load: Finished is set on WEBKIT_LOAD_FINISHED, and FailedUri and Error only
// when load-failed fired, so an empty FailedUri means the load succeeded.
struct TLoad {
  bool Finished = false;
  std::string FailedUri;
  std::string Error;
};

// A WebKitWebView of its own web context, offscreen, with the scheme "vel"
// served by the site's request handler from a package made by velmora-pack.
class SchemeWebKitTest : public ::testing::Test {
protected:
  void SetUp() override {
    FPackageBytes = PackedSite(FDir);
    // The open callback ignores both names it is given and returns a read-only stream over
    // FPackageBytes on each call; a later test damages that buffer and expects the next fetch to
    // see the change.
    FSite = std::make_unique<TExeHtmlSite>([this](std::string_view, std::string_view) {
      return std::make_unique<TReadOnlyMemoryStream>(AsBytes(FPackageBytes));
    });
    // The handler serves the zip's entries below the root folder name that TAppConfig reads from
    // the site's ini file.
    FSiteRequest =
        std::make_unique<TSiteRequestHandler>(FSite->ZipFile(), TAppConfig(FSite->IniFile()).RootDirName(), "");

    // The registry is initialized before the session is installed into the ephemeral context, and
    // "vel" is activated only after its handler is set.
    InitializeSchemeRegistry();
    FContext = AdoptGObject(webkit_web_context_new_ephemeral());
    FSession = InstallWebKitInternetSession(FContext.get());
    FComponent = std::make_unique<TInternetProtocol>();
    FComponent->SetProtocol("vel");
    FComponent->SetOnRequestStream(
        [this](TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
          // Every "vel" request is handed to the site's request handler, which fills the stream or
          // leaves it to its own not-found answer.
          FSiteRequest->HandleProtocolRequest(request, stream);
        });
    FComponent->SetActive(true);

    // The offscreen window gives the view a real widget tree and a 400 x 300 size without anything
    // on screen, so layout values such as offsetHeight and naturalWidth are computed.
    FWindow = gtk_offscreen_window_new();
    FView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(FContext.get()));
    gtk_widget_set_size_request(GTK_WIDGET(FView), 400, 300);
    gtk_container_add(GTK_CONTAINER(FWindow), GTK_WIDGET(FView));
    gtk_widget_show_all(FWindow);
  }

  // Undoes SetUp in about reverse order: the window with its view first, then the component, the
  // registry and the current session, and last the session and context references held here.
  void TearDown() override {
    if (FWindow != nullptr) {
      gtk_widget_destroy(FWindow);
    }
    FComponent.reset();
    FinalizeSchemeRegistry();
    SetInternetSession(nullptr);
    FSession.Reset();
    FContext.reset();
  }

  // Loads uri and waits until the load has finished (after a failure too).
  TLoad Load(const char *uri) {
    // The handlers get a pointer to the local load, so both are disconnected before it goes out of
    // scope; a later signal would otherwise write to a dead stack object.
    TLoad load;
    const gulong changed =
        g_signal_connect(FView, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                           if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<TLoad *>(data)->Finished = true;
                           }
                         }),
                         &load);
    const gulong failed = g_signal_connect(
        FView, "load-failed",
        G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, gchar *failingUri, GError *error, gpointer data) -> gboolean {
          auto *result = static_cast<TLoad *>(data);
          result->FailedUri = failingUri;
          // Error becomes "domain:code", the GIO error domain's name, a colon and the numeric
          // code, the same form the tests build with g_quark_to_string and std::to_string.
          result->Error = g_quark_to_string(error->domain) + std::string(":") + std::to_string(error->code);
          return TRUE; // no error page: it would be a load of its own
        }),
        &load);
    webkit_web_view_load_uri(FView, uri);
    EXPECT_TRUE(RunUntil([&] { return load.Finished; })) << "loading " << uri;
    g_signal_handler_disconnect(FView, changed);
    g_signal_handler_disconnect(FView, failed);
    return load;
  }

  // The value of an async function body run in the page, as a string.
  std::string Evaluate(const std::string &body) {
    // body is run as the body of an async function, so it may use await and must return its value;
    // the value is turned into text with jsc_value_to_string, and an exception or rejection comes
    // back as "error: " plus its message.
    struct TResult {
      bool Done = false;
      std::string Text;
    } result;
    const auto cancellable = AdoptGObject(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(
        FView, body.c_str(), -1, nullptr, nullptr, nullptr, cancellable.get(),
        +[](GObject *view, GAsyncResult *asyncResult, gpointer data) {
          auto *out = static_cast<TResult *>(data);
          TGError error;
          JSCValue *value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), asyncResult, error.Out());
          if (value != nullptr) {
            const TGCharPtr text(jsc_value_to_string(value));
            out->Text = text.get();
            g_object_unref(value);
          } else {
            out->Text = std::string("error: ") + error.Message();
          }
          out->Done = true;
        },
        &result);
    // On timeout the call is cancelled and the loop is run again until the callback has fired,
    // because the callback writes into result on this stack frame.
    if (!RunUntil([&] { return result.Done; })) {
      g_cancellable_cancel(cancellable.get());
      RunUntil([&] { return result.Done; });
      return "timeout";
    }
    return result.Text;
  }

  // Members are destroyed in reverse order, so FDir's folder outlives everything built from it,
  // and FPackageBytes outlives FSite, whose streams read from it.
  testing::TTempDir FDir;
  std::string FPackageBytes;
  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TSiteRequestHandler> FSiteRequest;
  TGObjectPtr<WebKitWebContext> FContext;
  TComPtr<TWebKitInternetSession> FSession;
  std::unique_ptr<TInternetProtocol> FComponent;
  GtkWidget *FWindow = nullptr;
  WebKitWebView *FView = nullptr;
};

// One in-page check: What labels a failure, Body is the async function body given to Evaluate, and
// Expected is the string its value must turn into.
struct TPageCheck {
  const char *What;
  const char *Body;
  const char *Expected;
};

// Each row runs against index.html after it has loaded; numbers come back as strings, so a
// naturalWidth of 1 is compared as "1".
constexpr TPageCheck PageChecks[] = {
    {"page type", "return document.contentType", "text/html"},
    {"stylesheet", "return getComputedStyle(document.getElementById('box')).color", "rgb(1, 2, 3)"},
    {"png", "return document.getElementById('png').naturalWidth", "1"},
    {"svg image", "return document.getElementById('svg').naturalWidth", "30"},
    {"missing image", "const i = document.getElementById('missing'); return i.complete + ' ' + i.naturalWidth",
     "true 0"},
    {"classic script", "return window.classicValue", "classic"},
    {"module and its import", "return window.moduleValue", "module:dep"},
    {"fetch json", "const r = await fetch('data.json'); return r.status + ' ' + (await r.json()).answer", "200 42"},
    {"fetch content type", "return (await fetch('lib/dep.mjs')).headers.get('Content-Type')", "text/javascript"},
    {"fetch missing", "return await fetch('missing.json').then(r => 'resolved ' + r.status, e => e.name)",
     "resolved 404"},
    {"binary bytes intact",
     "const b = new Uint8Array(await (await fetch('bytes.bin')).arrayBuffer());"
     "let bad = 0; b.forEach((v, i) => { if (v !== i * 7 % 256) ++bad; }); return b.length + ' ' + bad",
     "65536 0"},
    {"dynamic import", "return (await import('./lib/dep.mjs')).dep", "dep"},
    {"include directive", "return document.getElementById('footer').textContent", "included footer"},
};

TEST_F(SchemeWebKitTest, PackagedSiteLoadsWithEveryKindOfResource) {
  const TLoad load = Load("vel://site/index.html");
  EXPECT_EQ(load.FailedUri, "");
  // The view's URI is still the one requested, so the page was served directly, with no redirect.
  EXPECT_EQ(webkit_web_view_get_uri(FView), std::string("vel://site/index.html"));
  for (const TPageCheck &check : PageChecks) {
    EXPECT_EQ(Evaluate(check.Body), check.Expected) << check.What;
  }
}

// A page the package does not hold loads as a "not found" page; a scheme
// that was unregistered fails as not found.
TEST_F(SchemeWebKitTest, MissingEntryAndUnregisteredSchemeFailAsNotFound) {
  // Built as Load builds Error: the GIO domain's name, a colon and G_IO_ERROR_NOT_FOUND's number.
  const std::string notFound = std::string(g_quark_to_string(G_IO_ERROR)) + ":" + std::to_string(G_IO_ERROR_NOT_FOUND);
  // A missing entry is served as a page of its own, so the load does not fail; its title is "Not
  // found" and its text names the requested path.
  const TLoad missing = Load("vel://site/nothere.html");
  EXPECT_EQ(missing.FailedUri, "");
  EXPECT_EQ(Evaluate("return document.title + ' ' + document.body.textContent.includes('/site/nothere.html')"),
            "Not found true");

  // Deactivating takes "vel" away from the context, so the same URL that loaded before now fails
  // with not found; reactivating makes it load again.
  FComponent->SetActive(false);
  const TLoad unregistered = Load("vel://site/index.html");
  EXPECT_EQ(unregistered.FailedUri, "vel://site/index.html");
  EXPECT_EQ(unregistered.Error, notFound);

  FComponent->SetActive(true);
  EXPECT_EQ(Load("vel://site/index.html").FailedUri, "");
}

struct THttpCheck {
  const char *Page;  // loaded before the check when it differs from the last
  const char *Lands; // where the view ends up after the page's redirect
  const char *What;
  const char *Body;
  const char *Expected;
};

// The bytes of bytes.bin are i * 7 % 256.
constexpr THttpCheck HttpChecks[] = {
    {"vel://site/index.html", nullptr, "not found",
     "const r = await fetch('nothere.json');"
     "return [r.status, r.ok, r.headers.get('Content-Type'), (await r.text()).includes('/site/nothere.json')].join()",
     "404,false,text/html; charset=utf-8,true"},
    {"vel://site/index.html", nullptr, "whole answer",
     "const r = await fetch('bytes.bin');"
     "return [r.status, r.headers.get('Accept-Ranges'), (await r.arrayBuffer()).byteLength].join()",
     "200,bytes,65536"},
    {"vel://site/index.html", nullptr, "range",
     "const r = await fetch('bytes.bin', {headers: {Range: 'bytes=10-19'}});"
     "const b = new Uint8Array(await r.arrayBuffer());"
     "return [r.status, r.headers.get('Content-Range'), b.length, b[0], b[9]].join()",
     "206,bytes 10-19/65536,10,70,133"},
    {"vel://site/index.html", nullptr, "open range",
     "const r = await fetch('bytes.bin', {headers: {Range: 'bytes=65530-'}});"
     "const b = new Uint8Array(await r.arrayBuffer());"
     "return [r.status, r.headers.get('Content-Range'), b.length, b[5]].join()",
     "206,bytes 65530-65535/65536,6,249"},
    {"vel://site/index.html", nullptr, "suffix range",
     "const r = await fetch('bytes.bin', {headers: {Range: 'bytes=-3'}});"
     "const b = new Uint8Array(await r.arrayBuffer());"
     "return [r.status, r.headers.get('Content-Range'), b.length, b[2]].join()",
     "206,bytes 65533-65535/65536,3,249"},
    {"vel://site/index.html", nullptr, "range past the end",
     "const r = await fetch('bytes.bin', {headers: {Range: 'bytes=70000-'}});"
     "return [r.status, r.ok, r.headers.get('Content-Range'), (await r.arrayBuffer()).byteLength].join()",
     "416,false,bytes */65536,0"},
    {"vel://site/index.html", nullptr, "range of a page",
     "const r = await fetch('quirks.html', {headers: {Range: 'bytes=0-14'}});"
     "return [r.status, await r.text()].join()",
     "206,<!DOCTYPE html>"},
    {"vel://site/index.html", nullptr, "head",
     "const r = await fetch('bytes.bin', {method: 'HEAD'});"
     "return [r.status, r.headers.get('Content-Length'), (await r.arrayBuffer()).byteLength].join()",
     "200,65536,0"},
    {"vel://site/index.html", nullptr, "folder redirect",
     "const r = await fetch('about'); return [r.status, r.ok, r.headers.get('Location')].join()",
     "301,false,//site/about/"},
    {"vel://site/index.html", nullptr, "sync request of a missing entry",
     "const x = new XMLHttpRequest(); x.open('GET', 'nothere.txt', false); x.send(); return x.status", "404"},
    // Folder URLs and the site root, navigated to.
    {"vel://site/about", "vel://site/about/", "folder page",
     "return [location.href, document.title, document.getElementById('up').href].join()",
     "vel://site/about/,About,vel://site/index.html"},
    {"vel://site/docs/", nullptr, "folder page .htm", "return [location.href, document.title].join()",
     "vel://site/docs/,Docs"},
    {"vel://site", "vel://site/", "site root", "return [location.href, !!document.getElementById('box')].join()",
     "vel://site/,true"},
    // A UTF-8 page and a windows-1252 page linking the same non-ASCII name.
    {"vel://site/utf8.html", nullptr, "utf-8 link",
     "const r = await fetch(document.getElementById('l').href); return [r.status, await r.text()].join()",
     "200,<!DOCTYPE html><title>Gruesse</title>"},
    {"vel://site/latin.html", nullptr, "windows-1252 link",
     "const r = await fetch(document.getElementById('l').href); return [r.status, await r.text()].join()",
     "200,<!DOCTYPE html><title>Gruesse</title>"},
    {"vel://site/latin.html", nullptr, "windows-1252 escapes",
     "const r = await fetch(document.getElementById('e').href); return [r.status, await r.text()].join()",
     "200,<!DOCTYPE html><title>Gruesse</title>"},
    // Standards mode whatever the declaration, in frames too.
    {"vel://site/quirks.html", nullptr, "no declaration",
     "return [document.compatMode, document.doctype.name, document.getElementById('half').offsetHeight > 0].join()",
     "CSS1Compat,html,false"},
    {"vel://site/old.html", nullptr, "old declaration",
     "return [document.compatMode, document.doctype.publicId].join()", "CSS1Compat,"},
    {"vel://site/frames.html", nullptr, "frames",
     "await new Promise(r => document.readyState === 'complete' ? r() : addEventListener('load', r));"
     "return [f.contentDocument.compatMode, g.contentDocument.compatMode].join()",
     "CSS1Compat,CSS1Compat"},
};

// Answers as a web server gives them, seen by pages through fetch and
// navigation: one view for every row.
TEST_F(SchemeWebKitTest, AnswersAsAWebServer) {
  // loaded holds the last Page loaded, so a row reloads only when its Page differs, and
  // consecutive rows on one page share that load and its state.
  std::string loaded;
  for (const THttpCheck &check : HttpChecks) {
    if (loaded != check.Page) {
      EXPECT_EQ(Load(check.Page).FailedUri, "") << check.Page;
      loaded = check.Page;
      if (check.Lands != nullptr) {
        EXPECT_TRUE(RunUntil([&] {
          return webkit_web_view_get_uri(FView) == std::string(check.Lands) && !webkit_web_view_is_loading(FView);
        })) << check.Page;
      }
    }
    // Frame rows rely on f and g, the iframes' ids, being reachable as globals in the page.
    EXPECT_EQ(Evaluate(check.Body), check.Expected) << check.What;
  }
}

// A protocol object that announces ten bytes and delivers none.
class TShortProtocol final : public TComObject<IInternetProtocol> {
public:
  // Start reports ten bytes as fully available and a successful result at once, but Read never
  // delivers a byte, answering E_PENDING with a count of zero; the test expects the adapter to
  // fail on that answer.
  HRESULT Start(const char *, IInternetProtocolSink *sink, IInternetBindInfo *, DWORD,
                std::uintptr_t) noexcept override {
    sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, 10, 10);
    sink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
  }
  HRESULT Continue(TProtocolData *) noexcept override { return S_OK; }
  HRESULT Abort(HRESULT, DWORD) noexcept override { return E_NOTIMPL; }
  HRESULT Terminate(DWORD) noexcept override { return S_OK; }
  HRESULT Suspend() noexcept override { return E_NOTIMPL; }
  HRESULT Resume() noexcept override { return E_NOTIMPL; }
  HRESULT Read(void *, ULONG, ULONG *cbRead) noexcept override {
    *cbRead = 0;
    return E_PENDING;
  }
  HRESULT Seek(std::int64_t, DWORD, std::uint64_t *) noexcept override { return E_NOTIMPL; }
  HRESULT LockRequest(DWORD) noexcept override { return S_OK; }
  HRESULT UnlockRequest() noexcept override { return S_OK; }
};

class TShortFactory final : public TComObject<IClassFactory> {
public:
  // Each call makes a new TShortProtocol and returns the requested interface of it through object.
  HRESULT CreateInstance(IUnknown *, const TGUID &iid, void **object) noexcept override {
    return MakeComObject<TShortProtocol>()->QueryInterface(iid, object);
  }
  HRESULT LockServer(bool) noexcept override { return S_OK; }
};

// Each shown text is recorded and answered with mrOk, so a test can compare what would have been
// shown.
class TRecordingBoxes final : public IMessageBoxes {
public:
  std::vector<std::string> Texts;
  TModalResult Show(const TMessageBoxRequest &request) override {
    Texts.push_back(request.Text);
    return TModalResult::mrOk;
  }
};

// A failure inside the adapter's callback ends the request with an error and
// is shown like any failure escaping an event handler; the view goes on.
TEST_F(SchemeWebKitTest, FailureInsideTheAdapterFailsTheRequestAndIsShown) {
  // The recorder is installed only around the load, and the previous boxes are restored before the
  // checks, so later failures go to them again.
  TRecordingBoxes boxes;
  IMessageBoxes *previous = SetMessageBoxes(&boxes);
  const auto factory = MakeComObject<TShortFactory>();
  // "short" is registered straight on the session rather than through a TInternetProtocol, so the
  // adapter talks to TShortProtocol directly; it is unregistered at the end, and "vel" must still
  // load afterwards.
  ASSERT_EQ(FSession->RegisterNameSpace(factory.Get(), IInternetProtocol::IID, "short", 0, nullptr, 0), S_OK);
  const TLoad load = Load("short://x/page.html");
  SetMessageBoxes(previous);
  EXPECT_EQ(load.Error, std::string(g_quark_to_string(G_IO_ERROR)) + ":" + std::to_string(G_IO_ERROR_FAILED));
  // Exactly one box is expected, naming the URL; the code in brackets is compared exactly as
  // written.
  EXPECT_EQ(boxes.Texts, std::vector<std::string>{"The answer to short://x/page.html could not be read (0x8000000A)"});
  EXPECT_EQ(FSession->UnregisterNameSpace(factory.Get(), "short"), S_OK);
  EXPECT_EQ(Load("vel://site/index.html").FailedUri, "");
}

// What a page makes of a fetched answer: status, length header, byte count
// and checksum, or the name of the failure.
constexpr const char *FetchSummary =
    "const sum = b => b.reduce((s, v) => (Math.imul(s, 31) + v) >>> 0, 0);"
    "const summary = (url, init) => fetch(url, init).then(async r => {"
    "  const b = new Uint8Array(await r.arrayBuffer());"
    "  return [r.status, r.headers.get('Content-Length'), r.headers.get('Content-Range'), b.length, sum(b)].join();"
    "}).catch(e => e.name);";

// Large answers reach the page as streams read piece by piece: whole, in
// ranges, several at once, and a damaged one fails instead of arriving cut.
TEST_F(SchemeWebKitTest, LargeAnswersAreStreamed) {
  // The expected bytes come from the same LargeBytes calls PackedSite made; with the same seed
  // they equal what the package holds.
  const std::string bin = LargeBytes(1'500'000, false);
  const std::string txt = LargeBytes(1'000'000, true);
  // row builds the line summary() returns: status, Content-Length, Content-Range, byte count and
  // checksum, joined by commas. A 200 answer has no Content-Range, which join turns into an empty
  // field, hence "". For bytes 700000-799999 of large.txt it gives "206,100000,bytes
  // 700000-799999/1000000,100000," and then the checksum of that slice.
  const auto row = [](int status, std::size_t length, const char *range, std::string_view bytes) {
    return std::to_string(status) + "," + std::to_string(length) + "," + range + "," + std::to_string(bytes.size()) +
           "," + std::to_string(Checksum(bytes));
  };
  // For "bytes=1400000-" on the 1,500,000-byte entry, the range runs to the last offset,
  // 1,499,999, giving 100,000 bytes.
  const struct {
    const char *What;
    std::string Body;
    std::string Expected;
  } checks[] = {
      {"stored entry", "return summary('large.bin')", row(200, bin.size(), "", bin)},
      {"deflated entry", "return summary('large.txt')", row(200, txt.size(), "", txt)},
      {"range inside a deflated entry", "return summary('large.txt', {headers: {Range: 'bytes=700000-799999'}})",
       row(206, 100'000, "bytes 700000-799999/1000000", std::string_view(txt).substr(700'000, 100'000))},
      {"range to the end of a stored entry", "return summary('large.bin', {headers: {Range: 'bytes=1400000-'}})",
       row(206, 100'000, "bytes 1400000-1499999/1500000", std::string_view(bin).substr(1'400'000))},
      {"head", "const r = await fetch('large.bin', {method: 'HEAD'}); return r.headers.get('Content-Length')",
       std::to_string(bin.size())},
      {"twenty at once",
       "const all = await Promise.all(Array.from({length: 20}, (_, i) => summary(i % 2 ? 'large.bin' : 'large.txt')));"
       "return new Set(all).size + ' ' + all.slice(0, 2).join(' ')",
       "2 " + row(200, txt.size(), "", txt) + " " + row(200, bin.size(), "", bin)},
  };
  EXPECT_EQ(Load("vel://site/index.html").FailedUri, "");
  for (const auto &check : checks) {
    // Each body follows the FetchSummary helpers. In the twenty row, even i fetches large.txt and
    // odd i fetches large.bin, so a Set of size 2 shows every copy of each arrived identical, and
    // slice(0, 2) holds the txt row, then the bin row.
    EXPECT_EQ(Evaluate(std::string(FetchSummary) + check.Body), check.Expected) << check.What;
  }

  // One byte in the middle of the damaged entry's data changed: its CRC-32
  // no longer matches, which shows only after the last byte.
  TRecordingBoxes boxes;
  IMessageBoxes *previous = SetMessageBoxes(&boxes);
  // The damage goes into FPackageBytes, the buffer the site's streams read from, at the midpoint
  // of the archive's byte range for damaged.bin; XOR with 0x55 changes that byte whatever its
  // value.
  archive::TAbZipArchive &archive = *FSite->ZipFile().Archive();
  const int index = FSite->ZipFile().FindFile("site/damaged.bin");
  ASSERT_GE(index, 0);
  const auto range = archive.ItemRange(static_cast<std::size_t>(index));
  ASSERT_TRUE(range.has_value());
  FPackageBytes[static_cast<std::size_t>((range->Start + range->End) / 2)] ^= 0x55;
  // The whole fetch rejects, so summary's catch returns the error's name instead of a shortened
  // body.
  EXPECT_EQ(Evaluate(std::string(FetchSummary) + "return summary('damaged.bin')"), "TypeError");
  // A range of it that ends before the damage is served.
  EXPECT_EQ(Evaluate(std::string(FetchSummary) + "return summary('damaged.bin', {headers: {Range: 'bytes=0-99'}})"),
            row(206, 100, "bytes 0-99/300000", std::string_view(LargeBytes(300'000, false)).substr(0, 100)));
  SetMessageBoxes(previous);
  // Unlike the failure inside the adapter's callback, the damaged answer raises no message box, so
  // the recorder must stay empty.
  EXPECT_EQ(boxes.Texts, std::vector<std::string>{});
  // The view goes on.
  EXPECT_EQ(Evaluate(std::string(FetchSummary) + "return summary('large.txt')"), row(200, txt.size(), "", txt));
}

// Only names that can stand before a URL's colon, and that WebKit does not
// serve itself, are registered with the web context.
TEST(SchemeSession, RegistersOnlyNamesWebKitCanServe) {
  // Each case registers the same factory on one session over an ephemeral context. The accepted
  // names start with a letter and use only letters, digits, "+", "." and "-". "my_scheme", "9abc",
  // the non-ASCII name and the empty one are refused, and so are "http", "HTTPS" and "file",
  // whatever their case.
  const auto context = AdoptGObject(webkit_web_context_new_ephemeral());
  const auto session = MakeComObject<TWebKitInternetSession>(context.get());
  const auto factory = MakeComObject<TShortFactory>();
  const struct {
    const char *Name;
    HRESULT Expected;
  } cases[] = {
      {"vel", S_OK},          {"VEL", S_OK},           {"a+b.c-d9", S_OK},     {"my_scheme", E_INVALIDARG},
      {"http", E_INVALIDARG}, {"HTTPS", E_INVALIDARG}, {"file", E_INVALIDARG}, {"sch\xC3\xA8me", E_INVALIDARG},
      {"9abc", E_INVALIDARG}, {"", E_INVALIDARG},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(session->RegisterNameSpace(factory.Get(), IInternetProtocol::IID, c.Name, 0, nullptr, 0), c.Expected)
        << c.Name;
  }
}

// The core's table first, then GIO's guess from the name; nothing where
// neither is sure, so that WebKit judges the bytes.
TEST(SchemeContentType, TableThenGioGuess) {
  // Going by these cases, only the extension of the last path segment counts, matched without
  // regard to case: "/a/b.HTM" is text/html, while "/dir.v2/file" has no extension and gets "".
  // "/.json" still counts as an extension, while "/a." and "" give nothing.
  const struct {
    const char *Path;
    const char *Type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.HTM", "text/html"},
      {"/s.css", "text/css"},
      {"/m.mjs", "text/javascript"},
      {"/d.json", "application/json"},
      {"/i.PNG", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/v.webm", "video/webm"},
      {"/a.opus", "audio/ogg"},
      {"/f.ttf", "font/ttf"},
      {"/.json", "application/json"},
      // From GIO.
      {"/a.rtf", "application/rtf"},
      {"/a.epub", "application/epub+zip"},
      {"/a.ics", "text/calendar"},
      // Neither.
      {"/dir.v2/file", ""},
      {"/noext", ""},
      {"/a.xyzq", ""},
      {"", ""},
      {"/a.", ""},
  };
  for (const auto &c : cases) {
    // The guess function is passed in, so the table's answers, such as the one for "/f.ttf", come
    // first, and GIO is asked only for names like "/a.rtf" that the table lacks.
    EXPECT_EQ(ContentTypeForPath(c.Path, GioContentTypeGuess), c.Type) << c.Path;
  }
}

} // namespace
} // namespace velmora::platform
