#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request as it arrived and
// lets each test answer with raw bytes, stall, or keep a connection open for reuse.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellumark::testing {

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

struct ReceivedRequest {
  std::string head;  // request line and header lines as received, blank line included
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // present when the request declared a length
  int connection = 0;               // 1 for the first accepted connection, and so on

  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (ascii_lowered(n) == ascii_lowered(name)) out.push_back(v);
    }
    return out;
  }
};

class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Sends nothing more until the client gives up on the connection or the server stops.
  void hold() {
    char buffer[4096];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd_, buffer, sizeof buffer, 0) <= 0) break;
    }
    close();
  }

  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool closed_ = false;
};

// A TCP socket on 127.0.0.1 with a port the system picked, listening or not; throws when it
// cannot be had.
inline int loopback_socket(bool listening, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

  // `greeting` goes out on every connection as soon as it is accepted, before any request.
  explicit LoopbackHttpServer(Handler handler, std::string greeting = {})
      : handler_(std::move(handler)), greeting_(std::move(greeting)) {
    listener_ = loopback_socket(true, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listener_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const int id = ++connections_;
      workers_.emplace_back([this, fd, id] {
        serve(fd, id);
        ::close(fd);
      });
    }
  }

  // Reads until `wanted` bytes are buffered; false when the client closed or the server stops.
  bool fill(int fd, std::string& buffer, size_t wanted) {
    char chunk[65536];
    while (buffer.size() < wanted && !stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return buffer.size() >= wanted;
  }

  void serve(int fd, int id) {
    std::string buffer;
    Connection connection(fd, stopping_);
    if (!greeting_.empty() && !connection.send(greeting_)) return;
    while (!connection.closed()) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, buffer, buffer.size() + 1)) return;
      }
      ReceivedRequest request;
      request.connection = id;
      request.head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      parse_head(request);
      const std::vector<std::string> lengths = request.values("content-length");
      if (!lengths.empty()) {
        const size_t length = std::stoul(lengths.front());
        if (!fill(fd, buffer, length)) return;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(request, connection);
    }
  }

  static void parse_head(ReceivedRequest& request) {
    std::string_view rest = request.head;
    const size_t line_end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, line_end);
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    rest.remove_prefix(line_end + 2);
    while (rest.size() > 2) {
      const size_t e = rest.find("\r\n");
      const std::string_view header = rest.substr(0, e);
      const size_t colon = header.find(':');
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
      rest.remove_prefix(e + 2);
    }
  }

  Handler handler_;
  std::string greeting_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor alone until it has ended
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

// A whole answer with a length; `extra` lines go between the status line and the length.
inline std::string http_response(int status, std::string_view body,
                                 const std::vector<std::string>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const std::string& line : extra) out += line + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// A loopback port that refuses connections: bound but never listening, and held until the end
// of its scope, so no other process can take it in between.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort() : fd_(loopback_socket(false, port_)) {}
  ~RefusingLoopbackPort() { ::close(fd_); }
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_;
};

// The client must reach the test's own server directly, whatever the machine's proxy settings.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

}  // namespace vellumark::testing
