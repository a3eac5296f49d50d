#pragma once

// A small HTTP server on 127.0.0.1 (ephemeral port) for the download tests:
// each path answers with a fixed body and extra headers, or breaks off after
// part of an announced body, as a server whose connection drops does.
// Connections are served on GIO's worker threads, so a request that the
// browser opens without sending anything does not stall the test's main
// loop. The answers are set before the first request.

#include <atomic>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

#include <gio/gio.h>

namespace velmora::testing {

struct TDownloadAnswer {
  std::string ContentType = "text/html; charset=utf-8";
  std::string ExtraHeaders; // whole lines, each ending in "\r\n"
  std::string Body;
  // When set, Content-Length announces this many bytes but only Body is
  // sent before the connection is closed.
  std::size_t AnnouncedLength = 0;
  std::string Status = "200 OK";
};

class TDownloadHttpServer {
public:
  TDownloadHttpServer() {
    FService = g_threaded_socket_service_new(8);
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress *effective = nullptr;
    GError *error = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(FService), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error) != FALSE;
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
      const std::string message = error != nullptr ? error->message : "?";
      g_clear_error(&error);
      g_object_unref(FService);
      throw std::runtime_error("cannot listen on 127.0.0.1: " + message);
    }
    FPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(FService, "run", G_CALLBACK(&TDownloadHttpServer::Run), this);
  }
  TDownloadHttpServer(const TDownloadHttpServer &) = delete;
  TDownloadHttpServer &operator=(const TDownloadHttpServer &) = delete;
  ~TDownloadHttpServer() {
    g_socket_service_stop(FService);
    g_socket_listener_close(G_SOCKET_LISTENER(FService));
    g_signal_handlers_disconnect_by_data(FService, this);
    g_object_unref(FService);
  }

  // Starts answering; Answers must not change afterwards.
  void Start() { g_socket_service_start(FService); }

  [[nodiscard]] std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }

  std::map<std::string, TDownloadAnswer> Answers;
  std::atomic<int> Served{0};

private:
  // On a worker thread of the service.
  static gboolean Run(GThreadedSocketService *, GSocketConnection *connection, GObject *, gpointer data) {
    auto *self = static_cast<TDownloadHttpServer *>(data);
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) {
        return TRUE; // a connection opened ahead of need, never used
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ');
    const std::size_t end = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
    const std::string path = end == std::string::npos ? "" : head.substr(start + 1, end - start - 1);
    const auto found = self->Answers.find(path);
    std::string response;
    if (found == self->Answers.end()) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    } else {
      const TDownloadAnswer &answer = found->second;
      const std::size_t length = answer.AnnouncedLength != 0 ? answer.AnnouncedLength : answer.Body.size();
      response = "HTTP/1.1 " + answer.Status + "\r\nContent-Type: " + answer.ContentType + "\r\n" +
                 answer.ExtraHeaders + "Content-Length: " + std::to_string(length) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + answer.Body;
    }
    g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    ++self->Served;
    return TRUE;
  }

  GSocketService *FService;
  guint16 FPort = 0;
};

} // namespace velmora::testing
