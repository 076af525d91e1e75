// The libcurl client against a real server on loopback: the two time limits, the order of
// requests, connection reuse and how redirects are followed.

#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "loopback_http_server.h"

namespace vellumark::platform {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::clear_proxy_environment(); }

  std::unique_ptr<HttpClient> make_client(HttpClientLimits limits = {5s, 5s, 10}) {
    Result<std::unique_ptr<HttpClient>> client = create_http_client(limits);
    EXPECT_TRUE(client.ok()) << client.error();
    return std::move(*client);
  }

  static HttpOutcome perform(HttpClient& client, HttpRequest request) {
    std::promise<HttpOutcome> promise;
    std::future<HttpOutcome> future = promise.get_future();
    client.perform(std::move(request),
                   [&promise](HttpOutcome o) { promise.set_value(std::move(o)); });
    return future.get();
  }

  static HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, {}}; }
};

const HttpResponse& response_of(const HttpOutcome& outcome) {
  static const HttpResponse none;
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    ADD_FAILURE() << "failed: kind " << static_cast<int>(failure->kind) << " " << failure->url;
    return none;
  }
  return std::get<HttpResponse>(outcome);
}

HttpFailure failure_of(const HttpOutcome& outcome) {
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) return *failure;
  ADD_FAILURE() << "answered " << std::get<HttpResponse>(outcome).status;
  return {};
}

// A chain /r/0 → /r/1 → … → /r/N answering "done" at /r/N; every redirect sets a cookie.
std::function<void(const ReceivedRequest&, Connection&)> redirect_chain(int hops) {
  return [hops](const ReceivedRequest& r, Connection& c) {
    const int at = std::stoi(r.target.substr(3));
    if (at < hops) {
      c.send(http_response(302, "moved",
                           {"Location: /r/" + std::to_string(at + 1),
                            "Set-Cookie: hop" + std::to_string(at) + "=1"}));
    } else {
      c.send(http_response(200, "done", {"Set-Cookie: final=1"}));
    }
  };
}

// Upper bounds on time are far from the limit under test (a loaded machine is slow) and far
// below the other limit (so the right one is shown to have ended the wait).
TEST_F(HttpClientTest, AnswerLimitCoversTheWaitForHeaders) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) { c.hold(); });
  auto client = make_client({300ms, 60s, 10});
  const auto start = Clock::now();
  const HttpFailure failure = failure_of(perform(*client, get(server.url("/quiet"))));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(failure.kind, HttpFailure::Kind::sending);
  EXPECT_EQ(failure.url, server.url("/quiet"));
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 30s);
}

TEST_F(HttpClientTest, BodyGetsAFreshLimitOfItsOwn) {
  // Headers after 1.2 s, then the body trickles in for another 1.2 s: 2.4 s in all, more than
  // either limit, yet each wait stays well within its own 2 s.
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    std::this_thread::sleep_for(1200ms);
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    for (const char* part : {"a", "b", "c", "d", "e"}) {
      std::this_thread::sleep_for(240ms);
      c.send(part);
    }
  });
  auto client = make_client({2s, 2s, 10});
  const HttpOutcome outcome = perform(*client, get(server.url()));
  EXPECT_EQ(response_of(outcome).body, "abcde");
}

TEST_F(HttpClientTest, StalledBodyFailsAfterTheBodyLimit) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: s=1\r\n\r\npartial");
    c.hold();
  });
  auto client = make_client({60s, 400ms, 10});
  const auto start = Clock::now();
  const HttpFailure failure = failure_of(perform(*client, get(server.url())));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(failure.kind, HttpFailure::Kind::body);
  EXPECT_GE(elapsed, 400ms);
  EXPECT_LT(elapsed, 30s);
}

TEST_F(HttpClientTest, BodyCutShortIsABodyFailure) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    c.close();
  });
  auto client = make_client();
  EXPECT_EQ(failure_of(perform(*client, get(server.url()))).kind, HttpFailure::Kind::body);
}

TEST_F(HttpClientTest, UnreachablePortIsASendingFailure) {
  const testing::RefusingLoopbackPort refusing;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  auto client = make_client();
  const HttpFailure failure = failure_of(perform(*client, get(url)));
  EXPECT_EQ(failure.kind, HttpFailure::Kind::sending);
  EXPECT_EQ(failure.url, url);
}

// One failure must never spoil the next request: each kind of failure, then a plain request on
// the same client that must come back whole.
TEST_F(HttpClientTest, EveryFailureIsFollowedByAWorkingRequest) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/ok") {
      c.send(http_response(200, "fine " + std::to_string(r.connection)));
    } else if (r.target == "/silent") {
      c.hold();
    } else if (r.target == "/cut") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
      c.close();
    } else if (r.target == "/stalled") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      c.hold();
    } else if (r.target == "/ftp") {
      c.send(http_response(302, "", {"Location: ftp://files.example/x"}));
    } else if (r.target.starts_with("/r/")) {
      redirect_chain(11)(r, c);
    }
  });
  // Answers plain HTTP to whatever arrives, a TLS greeting included.
  LoopbackHttpServer plain([](const ReceivedRequest&, Connection&) {},
                           http_response(400, "plain HTTP here"));
  const testing::RefusingLoopbackPort refusing;
  const auto https_to_plain = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  const auto refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  struct Case {
    std::string url;
    HttpFailure::Kind kind;
  };
  const Case cases[] = {
      {"http://no-such-host.invalid/", HttpFailure::Kind::sending},
      {refused, HttpFailure::Kind::sending},
      {https_to_plain, HttpFailure::Kind::sending},
      {server.url("/silent"), HttpFailure::Kind::sending},
      {server.url("/cut"), HttpFailure::Kind::body},
      {server.url("/stalled"), HttpFailure::Kind::body},
      {server.url("/r/0"), HttpFailure::Kind::redirect},
      {server.url("/ftp"), HttpFailure::Kind::unsupported_address},
  };
  auto client = make_client({2s, 2s, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(failure_of(perform(*client, get(c.url))).kind, c.kind);
    const size_t before = server.requests().size();
    const HttpOutcome after = perform(*client, get(server.url("/ok")));
    EXPECT_EQ(response_of(after).status, 200);
    EXPECT_TRUE(response_of(after).body.starts_with("fine ")) << response_of(after).body;
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

// Counts what reaches it, keeping nothing.
struct CountingSink final : HttpResponseSink {
  void head(uint16_t, const std::vector<std::string>&, std::optional<uint64_t>) override {}
  bool body(std::string_view bytes) override {
    received += bytes.size();
    return true;
  }
  uint64_t received = 0;
};

TEST_F(HttpClientTest, NoMoreBodyThanTheLimitIsTaken) {
  static constexpr uint64_t kLimit = 64 << 10;
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/endless") {
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
      while (c.send(chunk)) {
      }
      c.close();
    } else if (r.target == "/over") {
      c.send(http_response(200, std::string(kLimit + 1, 'z')));
    } else {
      c.send(http_response(200, std::string(kLimit, 'y')));  // exactly the limit
    }
  });
  auto client = make_client({5s, 5s, 10, kLimit});
  const auto run = [&client](const std::string& url) {
    auto sink = std::make_shared<CountingSink>();
    std::promise<std::optional<HttpFailure>> promise;
    client->perform(get(url), sink,
                    [&promise](std::optional<HttpFailure> f) { promise.set_value(std::move(f)); });
    const std::optional<HttpFailure> failure = promise.get_future().get();
    EXPECT_LE(sink->received, kLimit);
    return failure ? std::optional<HttpFailure::Kind>(failure->kind) : std::nullopt;
  };
  for (const char* path : {"/endless", "/over"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run(server.url(path)), HttpFailure::Kind::body);
    EXPECT_EQ(run(server.url("/whole")), std::nullopt);
  }
  EXPECT_EQ(response_of(perform(*client, get(server.url("/whole")))).body.size(), kLimit);
}

// A big body's room is made ready on a thread of its own while the bytes arrive; the answer
// handed over is the bytes sent, and a body cut short fails as one.
TEST_F(HttpClientTest, BigBodyArrivesWholeOrFailsCutShort) {
  std::string body;
  for (size_t i = 0; body.size() < (size_t{24} << 20); ++i) body += std::to_string(i) + ",";
  LoopbackHttpServer server([&body](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/whole") {
      c.send(http_response(200, body));
    } else {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body.substr(0, body.size() / 3));
      c.close();
    }
  });
  auto client = make_client();
  EXPECT_TRUE(response_of(perform(*client, get(server.url("/whole")))).body == body);
  EXPECT_EQ(failure_of(perform(*client, get(server.url("/cut")))).kind, HttpFailure::Kind::body);
}

TEST_F(HttpClientTest, HttpsSpeaksTlsOrNothing) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&, Connection& c) { c.send(http_response(200, "plain")); });
  auto client = make_client({500ms, 500ms, 10});  // the server never answers the handshake
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const HttpFailure failure = failure_of(perform(*client, get(url)));
  EXPECT_EQ(failure.kind, HttpFailure::Kind::sending);
  EXPECT_EQ(failure.url, url);
  EXPECT_TRUE(server.requests().empty());  // no plain request ever left
}

TEST_F(HttpClientTest, RequestsRunOneAtATimeInOrderOnOneConnection) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/first") std::this_thread::sleep_for(200ms);
    c.send(http_response(200, r.target));
  });
  auto client = make_client();
  std::mutex mutex;
  std::vector<std::string> answered;
  std::promise<void> all_done;
  const std::thread::id caller = std::this_thread::get_id();
  for (const char* path : {"/first", "/second", "/third"}) {
    client->perform(get(server.url(path)), [&, path](HttpOutcome o) {
      EXPECT_NE(std::this_thread::get_id(), caller);
      std::lock_guard lock(mutex);
      answered.push_back(response_of(o).body);
      if (answered.size() == 3) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answered, (std::vector<std::string>{"/first", "/second", "/third"}));
  const std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/first");
  EXPECT_EQ(seen[1].target, "/second");
  EXPECT_EQ(seen[2].target, "/third");
  EXPECT_EQ(server.connections(), 1);  // the idle connection was reused
}

TEST_F(HttpClientTest, DestroyingTheClientDoesNotWaitForAStalledRequest) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) { c.hold(); });
  auto client = make_client({600s, 600s, 10});
  std::atomic<bool> called = false;
  client->perform(get(server.url()), [&called](HttpOutcome) { called = true; });
  const auto sent_by = Clock::now() + 30s;
  while (server.requests().empty() && Clock::now() < sent_by) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto start = Clock::now();
  client.reset();
  EXPECT_LT(Clock::now() - start, 60s);  // far below the request's own ten minutes
  EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndKeepsOnlyTheFinalCookies) {
  LoopbackHttpServer server(redirect_chain(10));
  auto client = make_client();
  const HttpOutcome outcome = perform(*client, get(server.url("/r/0")));
  EXPECT_EQ(response_of(outcome).status, 200);
  EXPECT_EQ(response_of(outcome).body, "done");
  EXPECT_EQ(response_of(outcome).set_cookies, std::vector<std::string>{"final=1"});
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(HttpClientTest, EleventhRedirectFails) {
  LoopbackHttpServer server(redirect_chain(11));
  auto client = make_client();
  const HttpFailure failure = failure_of(perform(*client, get(server.url("/r/0"))));
  EXPECT_EQ(failure.kind, HttpFailure::Kind::redirect);
  EXPECT_EQ(failure.url, server.url("/r/10"));  // the address that answered the eleventh
  EXPECT_EQ(server.requests().size(), 11u);     // /r/11 is never asked for
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    c.send(http_response(301, "", {"Location: FTP://files.example/x"}));
  });
  auto client = make_client();
  const HttpFailure failure = failure_of(perform(*client, get(server.url())));
  EXPECT_EQ(failure.kind, HttpFailure::Kind::unsupported_address);
  EXPECT_EQ(failure.url, "FTP://files.example/x");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectCodesDecideMethodAndBody) {
  struct Case {
    int code;
    std::string method;
    std::string expected_method;
    bool body_kept;
  };
  const Case cases[] = {
      {301, "POST", "GET", false},      {302, "POST", "GET", false}, {303, "PUT", "GET", false},
      {303, "HEAD", "HEAD", false},     {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
      {302, "DELETE", "DELETE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    LoopbackHttpServer server([&c](const ReceivedRequest& r, Connection& conn) {
      if (r.target == "/from") {
        conn.send(http_response(c.code, "", {"Location: /to"}));
      } else {
        conn.send(http_response(200, ""));
      }
    });
    auto client = make_client();
    const bool with_body = c.method == "POST" || c.method == "PUT";
    HttpRequest request{c.method, server.url("/from"), {{"content-type", "text/plain"}}, {}};
    if (with_body) request.body = "data";
    EXPECT_EQ(response_of(perform(*client, request)).status, 200);
    const std::vector<ReceivedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body.has_value(), with_body);
    EXPECT_EQ(seen[1].method, c.expected_method);
    EXPECT_EQ(seen[1].body, c.body_kept ? std::optional<std::string>("data") : std::nullopt);
    // The body's own headers leave with the body.
    const bool body_dropped = with_body && !c.body_kept;
    EXPECT_EQ(seen[1].values("content-type").empty(), body_dropped);
  }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
  LoopbackHttpServer other(
      [](const ReceivedRequest&, Connection& c) { c.send(http_response(200, "other")); });
  LoopbackHttpServer server([&other](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/same") {
      c.send(http_response(302, "", {"Location: /landed"}));
    } else if (r.target == "/away") {
      c.send(http_response(302, "", {"Location: " + other.url("/landed")}));
    } else {
      c.send(http_response(200, "here"));
    }
  });
  auto client = make_client();
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"authorization", "Basic dTpw"}, {"cookie", "sid=1"}, {"x-other", "kept"}};

  EXPECT_EQ(response_of(perform(*client, {"GET", server.url("/same"), secrets, {}})).body, "here");
  const ReceivedRequest same = server.requests().back();
  EXPECT_EQ(same.values("authorization"), std::vector<std::string>{"Basic dTpw"});
  EXPECT_EQ(same.values("cookie"), std::vector<std::string>{"sid=1"});

  EXPECT_EQ(response_of(perform(*client, {"GET", server.url("/away"), secrets, {}})).body, "other");
  const ReceivedRequest away = other.requests().back();
  EXPECT_TRUE(away.values("authorization").empty());
  EXPECT_TRUE(away.values("cookie").empty());
  EXPECT_EQ(away.values("x-other"), std::vector<std::string>{"kept"});
}

TEST_F(HttpClientTest, TheFirstLimitSpansEveryRedirect) {
  // Each hop takes 150 ms: five of them cannot fit in 500 ms.
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    std::this_thread::sleep_for(150ms);
    const int at = std::stoi(r.target.substr(3));
    c.send(http_response(302, "", {"Location: /r/" + std::to_string(at + 1)}));
  });
  auto client = make_client({500ms, 5s, 10});
  const HttpFailure failure = failure_of(perform(*client, get(server.url("/r/0"))));
  EXPECT_EQ(failure.kind, HttpFailure::Kind::sending);
  EXPECT_LE(server.requests().size(), 4u);
}

}  // namespace
}  // namespace vellumark::platform
