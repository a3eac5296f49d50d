#pragma once

// What the browser window's tests and benchmark run it in: a main window of
// the test's own (GlobalMainForm) that records what the browser window asks
// of it, pages served from "vel://" through the real scheme layer, script
// evaluation with a bounded wait, and a small HTTP server on 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "protocol/AsyncPlugProto.h"
#include "site/GlobalMainForm.h"
#include "util/MessageBox.h"
#include "util/Stream.h"
#include "util/SysExceptions.h"
#include "webkit/BrowserForm.h"
#include "webkit/SchemeAdapter.h"

namespace velmora::testing {

// Runs the default main context until done() holds; false when the bound
// passes first (the bound only keeps a broken case from hanging the run). The
// loop blocks for events as gtk_main does, woken at least every few
// milliseconds to look at done() and the bound.
template <typename TDone> bool SpinUntil(TDone done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const GSourceFunc tick = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  const guint ticker = g_timeout_add(5, tick, nullptr);
  bool met = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  return met;
}

// Runs the main loop for a while (to see that something does not happen).
inline void SpinFor(std::chrono::milliseconds span) {
  SpinUntil([] { return false; }, span);
}

// The main window as the browser window sees it. Its own window embeds one
// browser form, as the runtime's main window does.
class TTestMainForm final : public TGlobalMainForm {
public:
  explicit TTestMainForm(std::string caption) : FCaption(std::move(caption)) {
    FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(FWindow);
    gtk_window_set_default_size(GTK_WINDOW(FWindow), 640, 480);
    gtk_window_set_title(GTK_WINDOW(FWindow), FCaption.c_str());
    SetGlobalMainForm(this);
  }
  TTestMainForm(const TTestMainForm &) = delete;
  TTestMainForm &operator=(const TTestMainForm &) = delete;
  ~TTestMainForm() override {
    Browser.reset();
    SetGlobalMainForm(nullptr);
    gtk_widget_destroy(FWindow);
    g_object_unref(FWindow);
  }

  // Makes the embedded browser form (reading HideJavaScriptError now) and
  // shows the window.
  platform::TBrowserForm &CreateBrowser() {
    Browser.reset();
    Browser = std::make_unique<platform::TBrowserForm>(GTK_CONTAINER(FWindow));
    gtk_widget_show_all(FWindow);
    return *Browser;
  }
  [[nodiscard]] GtkWindow *Window() const noexcept { return GTK_WINDOW(FWindow); }

  bool IsRuntime() override { return true; }
  bool OpenFile(const std::string &filePath) override {
    if (filePath == FailingFile) {
      throw Exception("Cannot open " + filePath);
    }
    Opened.push_back(filePath);
    return true;
  }
  bool PlayWavSound(const std::string &wavPath, bool loop) override {
    Played.emplace_back(wavPath, loop);
    return true;
  }
  bool HandleDownloableFiles(const std::string &url) override {
    Vetted.push_back(url);
    return url.find("/download/") != std::string::npos;
  }
  [[nodiscard]] std::string Caption() const override { return FCaption; }
  void Close() override { ++Closes; }

  std::unique_ptr<platform::TBrowserForm> Browser;
  std::string FailingFile = "missing.doc";
  std::vector<std::string> Opened;
  std::vector<std::pair<std::string, bool>> Played;
  std::vector<std::string> Vetted;
  int Closes = 0;

private:
  std::string FCaption;
  GtkWidget *FWindow;
};

// Pages of "vel://", served through the scheme registry, the WebKit session
// and a protocol component as the runtime serves its package, in a web
// context of their own that the browser controls made meanwhile use. Request
// paths are looked up with the slashes at both ends and the query removed.
class TVelPages {
public:
  TVelPages() : FContext(webkit_web_context_new_ephemeral()) {
    platform::TWebBrowser::SetWebContext(FContext);
    FSession = platform::InstallWebKitInternetSession(FContext);
    FProtocol.SetProtocol("vel");
    FProtocol.SetOnRequestStream(
        [this](protocol::TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
          std::string path = request.substr(0, request.find_first_of("?#"));
          while (!path.empty() && path.front() == '/') {
            path.erase(0, 1);
          }
          while (!path.empty() && path.back() == '/') {
            path.pop_back();
          }
          ++Requests[path];
          const auto page = Pages.find(path);
          if (page != Pages.end()) {
            auto answer = std::make_unique<TMemoryStream>();
            answer->WriteBuffer(AsBytes(page->second));
            answer->SetPosition(0);
            stream = std::move(answer);
          }
        });
    FProtocol.SetActive(true);
  }
  TVelPages(const TVelPages &) = delete;
  TVelPages &operator=(const TVelPages &) = delete;
  ~TVelPages() {
    FProtocol.SetActive(false);
    protocol::SetInternetSession(nullptr);
    FSession = nullptr;
    platform::TWebBrowser::SetWebContext(nullptr);
    g_object_unref(FContext);
  }

  std::map<std::string, std::string> Pages;
  std::map<std::string, int> Requests;

private:
  WebKitWebContext *FContext;
  protocol::TSchemeRegistryScope FRegistry;
  protocol::TComPtr<platform::TWebKitInternetSession> FSession;
  protocol::TInternetProtocol FProtocol;
};

// Evaluates script in the view's main frame and gives its value as text
// (JSON.stringify the value inside when a structure is wanted); "<timeout>"
// when no answer came within the bound, "<error: ...>" when it threw.
inline std::string Eval(WebKitWebView *view, const std::string &script,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  struct TState {
    bool Done = false;
    std::string Text = "<timeout>";
  };
  auto state = std::make_shared<TState>();
  // Owned by the callback, which always runs.
  auto holder = std::make_unique<std::shared_ptr<TState>>(state);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject *object, GAsyncResult *result, gpointer data) {
        std::unique_ptr<std::shared_ptr<TState>> owner(static_cast<std::shared_ptr<TState> *>(data));
        TState &s = **owner;
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value == nullptr) {
          s.Text = std::string("<error: ") + (error != nullptr ? error->message : "?") + ">";
          if (error != nullptr) {
            g_error_free(error);
          }
        } else {
          gchar *text = jsc_value_to_string(value);
          s.Text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        s.Done = true;
      },
      holder.release());
  SpinUntil([&] { return state->Done; }, bound);
  return state->Text;
}

// Loads url into view and waits until the load has finished.
inline bool LoadAndWait(platform::TWebBrowser &browser, const std::string &url) {
  int finished = 0;
  const gulong handler = g_signal_connect(browser.View(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_FINISHED) {
                                              ++*static_cast<int *>(data);
                                            }
                                          }),
                                          &finished);
  browser.Navigate(url);
  const bool done = SpinUntil([&] { return finished > 0; });
  g_signal_handler_disconnect(browser.View(), handler);
  return done;
}

// A message-box implementation installed for its lifetime: records every box
// and answers it with Answer.
class TAnsweringMessageBoxes final : public IMessageBoxes {
public:
  TAnsweringMessageBoxes() noexcept : FPrevious(SetMessageBoxes(this)) {}
  TAnsweringMessageBoxes(const TAnsweringMessageBoxes &) = delete;
  TAnsweringMessageBoxes &operator=(const TAnsweringMessageBoxes &) = delete;
  ~TAnsweringMessageBoxes() override { SetMessageBoxes(FPrevious); }
  TModalResult Show(const TMessageBoxRequest &request) override {
    Shown.push_back(request);
    return Answer;
  }
  TModalResult Answer = TModalResult::mrYes;
  std::vector<TMessageBoxRequest> Shown;

private:
  IMessageBoxes *FPrevious;
};

// A small HTTP server on 127.0.0.1 in the test's own main loop: answers every
// request with the page registered for its path (404 otherwise) and closes
// the connection. Stopped when it goes.
class THttpServer {
public:
  THttpServer() {
    FService = g_socket_service_new();
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress *effective = nullptr;
    GError *error = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(FService), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                      nullptr, &effective, &error) == FALSE) {
      const std::string message = error != nullptr ? error->message : "?";
      g_clear_error(&error);
      g_object_unref(address);
      g_object_unref(loopback);
      throw Exception("cannot listen on 127.0.0.1: " + message);
    }
    FPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(FService, "incoming", G_CALLBACK(&THttpServer::Incoming), this);
    g_socket_service_start(FService);
  }
  THttpServer(const THttpServer &) = delete;
  THttpServer &operator=(const THttpServer &) = delete;
  ~THttpServer() {
    g_signal_handlers_disconnect_by_data(FService, this);
    g_socket_service_stop(FService);
    g_socket_listener_close(G_SOCKET_LISTENER(FService));
    g_object_unref(FService);
  }

  [[nodiscard]] std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }
  std::map<std::string, std::string> Pages;
  int Served = 0;

private:
  static gboolean Incoming(GSocketService *, GSocketConnection *connection, GObject *, gpointer data) {
    auto *self = static_cast<THttpServer *>(data);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // The request line and headers; a blocking read is fine for the few
    // bytes a browser sends, bounded by the socket's timeout.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ');
    const std::size_t end = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
    const std::string path = end == std::string::npos ? "" : head.substr(start + 1, end - start - 1);
    const auto page = self->Pages.find(path);
    const std::string body = page != self->Pages.end() ? page->second : "not found";
    const std::string response =
        std::string("HTTP/1.1 ") + (page != self->Pages.end() ? "200 OK" : "404 Not Found") +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    ++self->Served;
    return TRUE;
  }

  GSocketService *FService;
  guint16 FPort = 0;
};

} // namespace velmora::testing
