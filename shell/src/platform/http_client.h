#pragma once

// The one HTTP client of the process. It runs requests one at a time, in the order they were
// handed to it, on a worker thread of its own, so that no window waits for the network.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vellumark::platform {

// One request as the relay has checked it.
struct HttpRequest {
  std::string method;
  // An absolute http or https address, already normalised, without user information.
  std::string url;
  // Names in lower case, each at most once. The client adds "accept: */*" when there is no
  // accept header, and nothing else of its own.
  std::vector<std::pair<std::string, std::string>> headers;
  // Absent means no body at all; an empty text is a body of length 0.
  std::optional<std::string> body;
};

// The final answer, after every redirect the client followed.
struct HttpResponse {
  uint16_t status = 0;
  // Values of the final answer's Set-Cookie lines, bytes as received, in order.
  std::vector<std::string> set_cookies;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    // A redirect pointed at an address the client does not speak (not http or https) or at one
    // that cannot be made out at all.
    unsupported_address,
    // No final answer: resolution, connection, TLS, transfer, or the first time limit.
    sending,
    // An eleventh redirect answer.
    redirect,
    // The final answer's body could not be read whole, was longer than the client takes, or
    // the second time limit ran out.
    body,
  };
  Kind kind;
  // The address the failure concerns, as the client last used or was sent to it; valid UTF-8,
  // each ill-formed sequence of a server's bytes replaced by U+FFFD.
  std::string url;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// What `reserve_body` may leave running: the fresh memory of a big body made ready on a thread
// of its own while the bytes arrive, since the kernel clears each page at its first touch (on a
// virtual machine whose host takes free memory back, slower than the transfer itself). Going, it
// stops that thread and waits for it, so it must go before the body's room moves or is freed:
// before the body outgrows the room, is moved away or destroyed.
class BodyRoom {
 public:
  BodyRoom() = default;
  explicit BodyRoom(std::jthread ready) : ready_(std::move(ready)) {}

 private:
  std::jthread ready_;
};

// Makes room in `body` for an answer's body of `length` bytes (within the client's limit), in
// the form this platform fills fastest. Room a shorter body leaves unused is never written.
[[nodiscard]] BodyRoom reserve_body(std::string& body, uint64_t length);

// Takes the final answer as it arrives, on the client's worker thread, so that a big body need
// not be held whole before its reader starts on it.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  // The final answer's status line and headers are in; its body follows. `length` is the
  // declared body length, when there is one; never more than the client takes, though the body
  // may still end short of it.
  virtual void head(uint16_t status, const std::vector<std::string>& set_cookies,
                    std::optional<uint64_t> length) = 0;
  // The next bytes of the body. False gives the body up, and the request fails as a body
  // failure.
  virtual bool body(std::string_view bytes) = 0;
};

// Collects the final answer whole.
class HttpResponseCollector final : public HttpResponseSink {
 public:
  void head(uint16_t status, const std::vector<std::string>& set_cookies,
            std::optional<uint64_t> length) override {
    room = {};
    response.status = status;
    response.set_cookies = set_cookies;
    if (length) room = reserve_body(response.body, *length);
  }
  bool body(std::string_view bytes) override {
    if (bytes.size() > response.body.capacity() - response.body.size()) room = {};
    try {
      response.body.append(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  HttpResponse response;
  // Let go before `response` is taken.
  BodyRoom room;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Queues `request` behind every request queued before it. `done` is called exactly once, on
  // the client's worker thread, when the request has ended, with the answer collected whole or
  // with the failure. Requests still queued or running when the client is destroyed end
  // without a call.
  virtual void perform(HttpRequest request, std::function<void(HttpOutcome)> done) = 0;

  // The same, with the final answer handed to `sink` as it arrives; `done` then gets nothing
  // when the whole answer has reached the sink. A client that cannot hand an answer over in
  // pieces hands it over whole.
  virtual void perform(HttpRequest request, std::shared_ptr<HttpResponseSink> sink,
                       std::function<void(std::optional<HttpFailure>)> done) {
    perform(std::move(request), [sink = std::move(sink), done = std::move(done)](HttpOutcome o) {
      if (auto* failure = std::get_if<HttpFailure>(&o)) return done(std::move(*failure));
      const HttpResponse& response = std::get<HttpResponse>(o);
      sink->head(response.status, response.set_cookies, response.body.size());
      if (!sink->body(response.body)) return done(HttpFailure{HttpFailure::Kind::body, {}});
      done(std::nullopt);
    });
  }
};

struct HttpClientLimits {
  // From handing the request over until the final answer's status line and headers,
  // redirects included.
  std::chrono::milliseconds answer{std::chrono::seconds(120)};
  // From then on, for the whole body.
  std::chrono::milliseconds body{std::chrono::seconds(120)};
  // Redirect answers followed for one request; one more is a failure.
  int max_redirects = 10;
  // The most body bytes one answer may bring; a longer body (or a longer declared length) is a
  // body failure, and no more than this is ever handed on.
  uint64_t max_body_bytes = uint64_t{256} << 20;
};

// Creates the client and starts its worker thread.
Result<std::unique_ptr<HttpClient>> create_http_client(const HttpClientLimits& limits);

}  // namespace vellumark::platform
