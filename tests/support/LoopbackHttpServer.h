#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests that need
// no main loop of their own: one thread accepts, each connection is answered
// on a thread of its own (a browser's spare connection that never sends a
// request holds up nothing else), one request per connection. What each
// request gets is the handler's answer; the handler runs on those threads.
// The destructor stops accepting, breaks off open connections and joins every
// thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

struct THttpAnswer {
  std::string Status = "200 OK";
  std::string ContentType = "text/html; charset=utf-8";
  std::string ExtraHeaders; // whole lines, each ending in "\r\n"
  std::string Body;
};

class TLoopbackHttpServer {
public:
  // target: the request target as sent ("/path?query").
  using THandler = std::function<THttpAnswer(const std::string &target)>;

  explicit TLoopbackHttpServer(THandler handler) : FHandler(std::move(handler)) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(FListener, 64) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::pipe2(FWake, O_CLOEXEC) != 0) {
      Close();
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
  }
  TLoopbackHttpServer(const TLoopbackHttpServer &) = delete;
  TLoopbackHttpServer &operator=(const TLoopbackHttpServer &) = delete;
  ~TLoopbackHttpServer() {
    if (FAcceptor.joinable()) {
      const char stop = 1;
      [[maybe_unused]] const ssize_t written = ::write(FWake[1], &stop, 1);
      FAcceptor.join();
    }
    std::vector<std::thread> workers;
    {
      const std::lock_guard lock(FMutex);
      for (const int connection : FOpen) {
        ::shutdown(connection, SHUT_RDWR);
      }
      workers.swap(FWorkers);
    }
    for (std::thread &worker : workers) {
      worker.join();
    }
    Close();
  }

  [[nodiscard]] int Port() const noexcept { return FPort; }
  [[nodiscard]] std::string Origin() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  [[nodiscard]] std::string Url(const std::string &target) const { return Origin() + target; }

  // The targets of the requests so far, in the order they came.
  [[nodiscard]] std::vector<std::string> Requests() const {
    const std::lock_guard lock(FMutex);
    return FRequests;
  }

private:
  void Close() noexcept {
    for (int *fd : {&FListener, &FWake[0], &FWake[1]}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

  void Accept() {
    while (true) {
      pollfd watched[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        continue;
      }
      if (watched[1].revents != 0) {
        return;
      }
      const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        continue;
      }
      const std::lock_guard lock(FMutex);
      FOpen.push_back(connection);
      FWorkers.emplace_back([this, connection] { Serve(connection); });
    }
  }

  void Serve(int connection) {
    // A bound on a client that connects and stays silent.
    const timeval timeout{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ');
    const std::size_t end = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
    if (end != std::string::npos) {
      const std::string target = head.substr(start + 1, end - start - 1);
      {
        const std::lock_guard lock(FMutex);
        FRequests.push_back(target);
      }
      const THttpAnswer answer = FHandler(target);
      const std::string response = "HTTP/1.1 " + answer.Status + "\r\nContent-Type: " + answer.ContentType +
                                   "\r\nContent-Length: " + std::to_string(answer.Body.size()) +
                                   "\r\nCache-Control: no-store\r\nConnection: close\r\n" + answer.ExtraHeaders +
                                   "\r\n" + answer.Body;
      std::size_t sent = 0;
      while (sent < response.size()) {
        const ssize_t n = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
    const std::lock_guard lock(FMutex);
    std::erase(FOpen, connection);
    ::close(connection);
  }

  THandler FHandler;
  int FListener = -1;
  int FWake[2] = {-1, -1};
  int FPort = 0;
  std::thread FAcceptor;
  mutable std::mutex FMutex;
  std::vector<int> FOpen;
  std::vector<std::thread> FWorkers;
  std::vector<std::string> FRequests;
};

} // namespace velmora::testing
