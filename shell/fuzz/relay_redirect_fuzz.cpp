// A server's redirect may carry any bytes in its Location. The relay follows it with the real
// client, through a server of this target's own on loopback, and the page's answer must always
// be readable: valid UTF-8 and valid JSON, never a crash. Every address, whatever host it names,
// reaches only that server: it is the client's proxy for http and https alike.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/http_relay.h"
#include "base/utf8.h"
#include "platform/linux/bridge_reply.h"

namespace {

using namespace std::chrono_literals;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// One connection at a time, each closed after its one answer: "/redirect" answers 302 with the
// input as its Location, a tunnel is refused, anything else is a small 200.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_location(std::string location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      head.append(chunk, static_cast<size_t>(n));
    }
    std::string reply;
    if (head.starts_with("CONNECT ")) {
      reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (head.find(" http://127.0.0.1:" + std::to_string(port_) + "/redirect ") !=
               std::string::npos) {
      std::lock_guard lock(mutex_);
      reply = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    }
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string location_;
};

// Runs what the relay posts where it is posted; this target has no loop of its own.
class InlineApp : public vellumark::platform::App {
 public:
  vellumark::platform::Window* window(std::string_view) override { return nullptr; }
  size_t window_count() override { return 0; }
  vellumark::Result<vellumark::platform::Window*> create_window(
      const vellumark::WindowSpec&) override {
    return vellumark::error("no windows here");
  }
  void emit(std::string_view) override {}
  void exit(int) override {}
  void post(std::function<void()> task) override { task(); }
};

struct Setup {
  Setup() {
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
      ::setenv(name, server->base().c_str(), 1);
    auto made = vellumark::platform::create_http_client({2s, 2s, 10});
    if (!made) std::abort();
    client = made->release();
  }
  // Never destroyed: their threads run until the process ends.
  LoopbackServer* server = new LoopbackServer;
  vellumark::platform::HttpClient* client = nullptr;
  InlineApp app;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  setup.server->set_location(std::string(reinterpret_cast<const char*>(data), size));
  vellumark::AppHttpState state{*setup.client};
  std::promise<vellumark::Result<std::string>> replied;
  vellumark::http_request(state, setup.app,
                          vellumark::HttpInput{setup.server->base() + "/redirect", {}, {}, {}},
                          [&replied](vellumark::Result<vellumark::HttpOutput> output) {
                            if (!output) return replied.set_value(vellumark::error(output.error()));
                            replied.set_value(vellumark::platform::bridge_reply_with_text(
                                vellumark::http_output_reply(std::move(*output))));
                          });
  const vellumark::Result<std::string> reply = replied.get_future().get();
  const std::string answer = reply ? *reply : vellumark::platform::bridge_reply(reply);
  require(vellumark::is_valid_utf8(answer));
  require(nlohmann::json::accept(answer));
  return 0;
}
