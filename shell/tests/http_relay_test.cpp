// `http_request` end to end against a real server on loopback: what goes on the wire, what
// comes back to the page, every error text, and that the caller's thread is never held.

#include "app/http_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "loopback_http_server.h"

namespace vellumark {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Connection;
using testing::http_response;
using testing::LoopbackHttpServer;
using testing::ReceivedRequest;

// Stands in for the shell's event loop: posted tasks run on the test's thread, the main thread.
class MainLoop : public platform::App {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Runs posted tasks until `done` holds; false when `timeout` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

  platform::Window* window(std::string_view) override { return nullptr; }
  size_t window_count() override { return 0; }
  Result<platform::Window*> create_window(const WindowSpec&) override {
    return error("no windows in this test");
  }
  void emit(std::string_view) override {}
  void exit(int) override {}

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

class HttpRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::clear_proxy_environment(); }

  void SetUp() override { client_ = make_client({5s, 5s, 10}); }

  static std::unique_ptr<platform::HttpClient> make_client(platform::HttpClientLimits limits) {
    Result<std::unique_ptr<platform::HttpClient>> client = platform::create_http_client(limits);
    EXPECT_TRUE(client.ok()) << client.error();
    return std::move(*client);
  }

  // The reply as the page gets it.
  Result<std::string> relay(HttpInput input) {
    AppHttpState state{*client_};
    std::optional<Result<std::string>> reply;
    const std::thread::id main_thread = std::this_thread::get_id();
    http_request(state, loop_, std::move(input), [&](Result<HttpOutput> r) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      EXPECT_FALSE(reply.has_value()) << "answered twice";
      reply = r ? Result<std::string>(http_output_to_json(*r)) : error(r.error());
    });
    EXPECT_TRUE(loop_.run_until([&] { return reply.has_value(); }, 10s)) << "never answered";
    return reply ? std::move(*reply) : Result<std::string>(error("no reply"));
  }

  json relay_ok(HttpInput input) {
    Result<std::string> reply = relay(std::move(input));
    if (!reply) {
      ADD_FAILURE() << reply.error();
      return json();
    }
    return json::parse(*reply);
  }

  std::string relay_error(HttpInput input) {
    Result<std::string> reply = relay(std::move(input));
    EXPECT_FALSE(reply.ok()) << *reply;
    return reply.ok() ? std::string() : reply.error();
  }

  MainLoop loop_;
  std::unique_ptr<platform::HttpClient> client_;
};

using Headers = std::map<std::string, std::string>;

// Answers 200 "ok" to anything.
void answer_ok(const ReceivedRequest&, Connection& c) { c.send(http_response(200, "ok")); }

HttpInput input_for(std::string url) { return HttpInput{std::move(url), {}, {}, {}}; }

TEST_F(HttpRelayTest, SendsTheMethodAsWrittenAndNothingOfItsOwn) {
  LoopbackHttpServer server(answer_ok);
  relay_ok(input_for(server.url("/plain")));
  HttpInput lower = input_for(server.url("/lower"));
  lower.method = "get";
  relay_ok(lower);

  const std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].head.starts_with("GET /plain HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_TRUE(seen[1].head.starts_with("get /lower HTTP/1.1\r\n")) << seen[1].head;
  // Host and the client's accept, nothing more: no user agent, cookie, compression or body.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "accept"}));
  EXPECT_EQ(seen[0].values("accept"), std::vector<std::string>{"*/*"});
  EXPECT_FALSE(seen[0].body.has_value());
}

TEST_F(HttpRelayTest, RefusesBadMethodsAndHeadersBeforeSendingAnything) {
  LoopbackHttpServer server(answer_ok);
  struct Case {
    std::optional<std::string> method;
    Headers headers;
    std::string url;
    std::string expected;
  };
  const std::string good = server.url();
  const Case cases[] = {
      {"", {}, good, "invalid HTTP method"},
      {"GE T", {}, good, "invalid HTTP method"},
      {"G\xC3\xA9T", {}, good, "invalid HTTP method"},
      {{}, Headers{{"x-a", "fine"}, {"x-b", "two\nlines"}}, good, "failed to parse header value"},
      {{}, Headers{{"x-a", "nul\x01"}}, good, "failed to parse header value"},
      {{}, Headers{{"x-a", "del\x7F"}}, good, "failed to parse header value"},
      {{}, Headers{{"bad name", "v"}}, good, "invalid HTTP header name"},
      {{}, Headers{{"", "v"}}, good, "invalid HTTP header name"},
      {{}, Headers{{std::string(65536, 'a'), "v"}}, good, "invalid HTTP header name"},
      // The method and the headers are checked before the address.
      {"", {}, "not a url", "invalid HTTP method"},
      {{}, Headers{{"bad name", "v"}}, "ftp://h/", "invalid HTTP header name"},
  };
  for (const Case& c : cases) {
    HttpInput input = input_for(c.url);
    input.method = c.method;
    input.headers = c.headers;
    EXPECT_EQ(relay_error(input), c.expected) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRelayTest, HeaderValuesGoOutAsTheirUtf8BytesUnderLowerCaseNames) {
  LoopbackHttpServer server(answer_ok);
  HttpInput input = input_for(server.url());
  input.headers =
      Headers{{"X-Name", "caf\xC3\xA9"}, {"Accept", "text/plain"}, {"accept", "application/json"},
              {"X-Tab", "a\tb"},         {"X-Empty", ""},          {"X-Blank", " \t "},
              {"X-Padded", "  a  "}};
  relay_ok(input);
  const ReceivedRequest seen = server.requests().at(0);
  EXPECT_NE(seen.head.find("\r\nx-name: caf\xC3\xA9\r\n"), std::string::npos) << seen.head;
  // Members are taken in the byte order of their names, so the later "accept" replaces "Accept".
  EXPECT_EQ(seen.values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.values("x-tab"), std::vector<std::string>{"a\tb"});
  EXPECT_EQ(seen.values("x-empty"), std::vector<std::string>{""});
  EXPECT_EQ(seen.values("x-blank"), std::vector<std::string>{""});
  EXPECT_NE(seen.head.find("\r\nx-padded:   a  \r\n"), std::string::npos);  // nothing trimmed
  for (const auto& [name, value] : seen.headers) {
    if (name != "Host") {
      EXPECT_EQ(name, testing::ascii_lowered(name));
    }
  }
}

TEST_F(HttpRelayTest, BodyOnlyWhenGiven) {
  LoopbackHttpServer server(answer_ok);
  HttpInput empty = input_for(server.url("/empty"));
  empty.method = "POST";
  empty.body = "";
  relay_ok(empty);
  HttpInput absent = input_for(server.url("/absent"));
  absent.method = "POST";
  relay_ok(absent);
  // Big enough that libcurl would otherwise ask for 100-continue.
  HttpInput big = input_for(server.url("/big"));
  big.method = "PUT";
  big.body = std::string(2 << 20, 'x');
  relay_ok(big);

  const std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].values("content-length"), std::vector<std::string>{"0"});
  EXPECT_EQ(seen[0].body, "");
  EXPECT_TRUE(seen[1].values("content-length").empty());
  EXPECT_TRUE(seen[1].values("transfer-encoding").empty());
  EXPECT_EQ(seen[2].body, big.body);
  for (const ReceivedRequest& r : seen) {
    EXPECT_TRUE(r.values("content-type").empty()) << r.target;
    EXPECT_TRUE(r.values("expect").empty()) << r.target;
  }
}

TEST_F(HttpRelayTest, AnyStatusIsAReply) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    const int status = std::stoi(r.target.substr(1));
    if (status == 500) {
      c.send(http_response(500, R"({"error":"boom"})",
                           {"Content-Type: application/json", "Set-Cookie: e=1"}));
    } else {
      c.send(http_response(status, "s"));
    }
  });
  EXPECT_EQ(*relay(input_for(server.url("/500"))),
            R"({"status":500,"ok":false,"body":"{\"error\":\"boom\"}","setCookies":["e=1"]})");
  for (const auto& [status, ok] : {std::pair{200, true}, {299, true}, {300, false}, {404, false}}) {
    const json reply = relay_ok(input_for(server.url("/" + std::to_string(status))));
    EXPECT_EQ(reply["status"], status);
    EXPECT_EQ(reply["ok"], ok) << status;
  }
  // A 1xx is never a final answer on the wire; the rule still holds at the border.
  EXPECT_FALSE(http_output_from_response({199, {}, ""}).ok);
}

TEST_F(HttpRelayTest, OnlyPrintableSetCookieValuesInOrder) {
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    c.send(http_response(200, "",
                         {"Set-Cookie: a=1", "Set-Cookie: n=caf\xE9", "set-cookie: b=2",
                          "Set-Cookie: t=x\ty; Path=/"}));
  });
  EXPECT_EQ(relay_ok(input_for(server.url()))["setCookies"],
            json::array({"a=1", "b=2", "t=x\ty; Path=/"}));
}

TEST_F(HttpRelayTest, BodyDecodedAsUtf8WithReplacements) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/pieces") {
      // Each character's bytes arrive apart.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n\xE8");
      for (const char* piece : {"\xAF", "\x81\xF0", "\x9F\x98", "\x80ok"}) {
        std::this_thread::sleep_for(20ms);
        c.send(piece);
      }
    } else if (r.target == "/latin1") {
      c.send(
          http_response(200, "caf\xE9 na\xEFve", {"Content-Type: text/plain; charset=iso-8859-1"}));
    } else {
      c.send(http_response(200, "\xEF\xBB\xBFhi \xF0\x9F\x98\x80 \xE2\x82"));
    }
  });
  EXPECT_EQ(relay_ok(input_for(server.url("/latin1")))["body"], "caf\xEF\xBF\xBD na\xEF\xBF\xBDve");
  EXPECT_EQ(relay_ok(input_for(server.url("/pieces")))["body"], "\xE8\xAF\x81\xF0\x9F\x98\x80ok");
  EXPECT_EQ(relay_ok(input_for(server.url("/mixed")))["body"],
            "\xEF\xBB\xBFhi \xF0\x9F\x98\x80 \xEF\xBF\xBD");
}

TEST_F(HttpRelayTest, BodiesUpToTheLimitArriveWhole) {
  static constexpr size_t kLimit = 64 << 10;
  client_ = make_client({5s, 5s, 10, kLimit});
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    const size_t size = std::stoul(r.target.substr(1));
    if (r.target.ends_with("chunked")) {
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (size_t sent = 0; sent < size; sent += 1000) {
        const size_t n = std::min<size_t>(1000, size - sent);
        char length[16];
        std::snprintf(length, sizeof length, "%zx\r\n", n);
        c.send(length + std::string(n, 'c') + "\r\n");
      }
      c.send("0\r\n\r\n");
    } else {
      c.send(http_response(200, std::string(size, 'd')));
    }
  });
  for (const std::string suffix : {"", "-chunked"}) {
    SCOPED_TRACE(suffix);
    for (const size_t size : {size_t{0}, size_t{1}, kLimit - 1, kLimit}) {
      const json reply = relay_ok(input_for(server.url("/" + std::to_string(size) + suffix)));
      EXPECT_EQ(reply["body"].get<std::string>().size(), size);
    }
    EXPECT_EQ(relay_error(input_for(server.url("/" + std::to_string(kLimit + 1) + suffix))),
              "error decoding response body");
  }
}

TEST_F(HttpRelayTest, AddressesThatCannotBeSent) {
  const testing::RefusingLoopbackPort refusing;
  const std::string port = std::to_string(refusing.port());
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://files.example/a", "builder error for url (ftp://files.example/a)"},
      {"FILE:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"not a url", "builder error"},
      {"", "builder error"},
      {"http://", "builder error"},
      {"HTTP://User:Secret@127.0.0.1:" + port + "/a b/../c?q r#frag",
       "error sending request for url (http://127.0.0.1:" + port + "/c?q%20r#frag)"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(relay_error(input_for(url)), expected);
}

TEST_F(HttpRelayTest, StalledBodyLosesTheWholeAnswer) {
  client_ = make_client({5s, 300ms, 10});
  LoopbackHttpServer server([](const ReceivedRequest&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 10\r\n\r\nabc");
    c.hold();
  });
  EXPECT_EQ(relay_error(input_for(server.url())), "error decoding response body");
}

TEST_F(HttpRelayTest, RedirectFailures) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/elsewhere") {
      c.send(http_response(302, "", {"Location: ftp://Files.Example:21/x"}));
      return;
    }
    const int at = std::stoi(r.target.substr(3));
    c.send(http_response(307, "", {"Location: /r/" + std::to_string(at + 1)}));
  });
  EXPECT_EQ(relay_error(input_for(server.url("/r/0"))),
            "error following redirect for url (" + server.url("/r/10") + ")");
  EXPECT_EQ(relay_error(input_for(server.url("/elsewhere"))),
            "builder error for url (ftp://files.example/x)");
}

// A server's redirect may carry any bytes; the page always gets a readable error text, and the
// next request goes through.
TEST_F(HttpRelayTest, RedirectsToUnusableAddressesAnswerTextAndSpoilNothing) {
  LoopbackHttpServer server([](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/ftp") {
      c.send(http_response(302, "", {"Location: ftp://a b\xFF"}));
    } else if (r.target == "/host") {
      c.send(http_response(302, "",
                           {"Location: http://a\xFF"
                            "b/x"}));
    } else if (r.target == "/garbage") {
      c.send(http_response(301, "", {"Location: \x01\xFE\xFF :: %%% \x7F"}));
    } else {
      c.send(http_response(200, "fine"));
    }
  });
  const std::pair<std::string, std::string> cases[] = {
      {"/ftp", "builder error for url (ftp://a b\xEF\xBF\xBD)"},
      {"/host",
       "error sending request for url (http://a\xEF\xBF\xBD"
       "b/x)"},
      {"/garbage", "builder error for url (\x01\xEF\xBF\xBD\xEF\xBF\xBD :: %%% \x7F)"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(relay_error(input_for(server.url(path))), expected);
    EXPECT_EQ(relay_ok(input_for(server.url("/next")))["body"], "fine");
  }
}

TEST_F(HttpRelayTest, UserInformationBecomesBasicAuthorization) {
  LoopbackHttpServer server(answer_ok);
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  relay_ok(input_for("http://Aladdin:open%20sesame@" + authority + "/a#fragment"));
  HttpInput replaced = input_for("http://user:pw@" + authority + "/b");
  replaced.headers = Headers{{"Authorization", "Bearer t"}};
  relay_ok(replaced);

  const std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].values("authorization"),
            std::vector<std::string>{"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
  EXPECT_TRUE(seen[0].head.starts_with("GET /a HTTP/1.1\r\nHost: " + authority + "\r\n"));
  EXPECT_EQ(seen[1].values("authorization"), std::vector<std::string>{"Bearer t"});
}

TEST_F(HttpRelayTest, TheMainThreadIsFreeWhileARequestWaits) {
  client_ = make_client({5s, 5s, 10});
  std::atomic<bool> release = false;
  LoopbackHttpServer server([&release](const ReceivedRequest& r, Connection& c) {
    if (r.target == "/slow") {
      while (!release) std::this_thread::sleep_for(5ms);
    }
    c.send(http_response(200, r.target));
  });
  AppHttpState state{*client_};
  std::vector<std::string> answers;
  const auto collect = [&answers](Result<HttpOutput> r) {
    answers.push_back(r ? r->body : r.error());
  };
  http_request(state, loop_, input_for(server.url("/slow")), collect);
  http_request(state, loop_, input_for(server.url("/next")), collect);
  // An input error needs no network and is answered at once.
  http_request(state, loop_, HttpInput{server.url(), std::string(""), {}, {}}, collect);
  EXPECT_EQ(answers, std::vector<std::string>{"invalid HTTP method"});

  // Other work posted to the main loop runs while the slow request is outstanding.
  bool other_work_done = false;
  loop_.post([&] { other_work_done = true; });
  ASSERT_TRUE(loop_.run_until([&] { return other_work_done; }, 10s));
  EXPECT_EQ(answers.size(), 1u);

  release = true;
  ASSERT_TRUE(loop_.run_until([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"invalid HTTP method", "/slow", "/next"}));
}

// Posting to it waits until the main thread has run the task and let it go, so whatever the
// client's thread still holds afterwards is released there, last.
class HandingOverLoop : public MainLoop {
 public:
  void post(std::function<void()> task) override {
    std::promise<void> released;
    MainLoop::post([task = std::move(task), &released]() mutable {
      task();
      task = nullptr;
      released.set_value();
    });
    released.get_future().wait();
  }
};

TEST_F(HttpRelayTest, TheCallersAnswerIsReleasedOnTheMainThread) {
  LoopbackHttpServer server(answer_ok);
  HandingOverLoop loop;
  AppHttpState state{*client_};
  // Stands in for the page's pending call, which only the main thread may release.
  struct ReleaseProbe {
    std::atomic<std::thread::id>* released_on;
    ~ReleaseProbe() { *released_on = std::this_thread::get_id(); }
  };
  std::atomic<std::thread::id> released_on;
  auto probe = std::make_shared<ReleaseProbe>(&released_on);
  bool answered = false;
  http_request(state, loop, input_for(server.url()),
               [probe, &answered](Result<HttpOutput> reply) { answered = reply.ok(); });
  probe.reset();
  ASSERT_TRUE(loop.run_until([&] { return answered; }));
  // The client's thread ends the request after the answer; give it every chance to drop its part.
  client_.reset();
  EXPECT_EQ(released_on.load(), std::this_thread::get_id());
}

TEST(HttpInputReading, ObjectAndArrayForms) {
  const Result<HttpInput> object = read_http_input(json::parse(
      R"({"url":"http://h/","method":null,"headers":{"A":"1"},"body":"x","extra":[1,{}]})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->url, "http://h/");
  EXPECT_FALSE(object->method.has_value());
  EXPECT_EQ(object->headers, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_EQ(object->body, "x");

  const Result<HttpInput> array = read_http_input(json::parse(R"(["http://h/",null,null,null])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->url, "http://h/");
  EXPECT_FALSE(array->method || array->headers || array->body);
}

TEST(HttpInputReading, Messages) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected struct HttpInput"},
      {"true", "invalid type: boolean `true`, expected struct HttpInput"},
      {"7", "invalid type: integer `7`, expected struct HttpInput"},
      {"1.5", "invalid type: floating point `1.5`, expected struct HttpInput"},
      {R"("http://h/")", R"(invalid type: string "http://h/", expected struct HttpInput)"},
      {"{}", "missing field `url`"},
      {R"({"method":"GET"})", "missing field `url`"},
      {R"({"url":null})", "invalid type: null, expected a string"},
      {R"({"url":"u","method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"url":"u","headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"url":"u","headers":"h"})", R"(invalid type: string "h", expected a map)"},
      {R"({"url":"u","headers":{"a":1}})", "invalid type: integer `1`, expected a string"},
      // Members are examined in the byte order of their keys: body before url.
      {R"({"url":1,"body":{}})", "invalid type: map, expected a string"},
      {R"({"url":1})", "invalid type: integer `1`, expected a string"},
      {R"(["u",null,null])", "invalid length 3, expected struct HttpInput with 4 elements"},
      {"[]", "invalid length 0, expected struct HttpInput with 4 elements"},
      {R"(["u",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["u",false])", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<HttpInput> input = read_http_input(json::parse(text));
    ASSERT_FALSE(input.ok()) << text;
    EXPECT_EQ(input.error(), expected) << text;
  }
}

TEST(HttpOutputWriter, SameOutputHoweverTheBodyIsSplit) {
  const std::string bodies[] = {
      "",
      "plain \"quoted\" \\ text\n\t\x01",
      "\xEF\xBB\xBF\xE8\xAF\x81\xE4\xB9\xA6 \xF0\x9F\x98\x80 caf\xC3\xA9",
      "bad \xE9 \xC3\x28 \xF0\x9F\x98 \xED\xA0\x80 \xFF\xC0\xAF end",
      "cut at the end \xF0\x9F\x98",
      "\xE2\x82",
      "\x80\x80 trailing bytes first, then a lone lead \xC3",
  };
  const std::vector<std::string> cookies = {"a=1", "n=caf\xE9", "b=2"};
  for (const std::string& body : bodies) {
    const std::string expected =
        http_output_to_json(http_output_from_response({404, cookies, body}));
    // Every split into two pieces, and one byte at a time.
    for (size_t cut = 0; cut <= body.size() + 1; ++cut) {
      HttpOutputWriter writer;
      writer.head(404, cookies, body.size());
      if (cut <= body.size()) {
        ASSERT_TRUE(writer.body(std::string_view(body).substr(0, cut)));
        ASSERT_TRUE(writer.body(std::string_view(body).substr(cut)));
      } else {
        for (const char c : body) ASSERT_TRUE(writer.body(std::string_view(&c, 1)));
      }
      EXPECT_EQ(http_output_to_json(writer.finish()), expected)
          << "cut " << cut << " of " << ::testing::PrintToString(body);
    }
  }
}

// A big declared body has its memory made ready on a thread of its own while the bytes arrive:
// whether the body fills that room, ends short of it, outgrows it or never comes, the text is the
// bytes that came.
TEST(HttpOutputWriter, BigBodyIsTheBytesThatCameWhateverItsDeclaredLength) {
  std::string bytes;
  for (size_t i = 0; bytes.size() < (size_t{48} << 20); ++i)
    bytes += i % 7 ? "{\"id\":" + std::to_string(i) + "}," : "\xE8\xAF\x81\xE4\xB9\xA6,";
  // Cut after a comma, so that every cut is whole text.
  const auto cut_near = [&bytes](size_t n) { return bytes.find(',', n) + 1; };
  const size_t kDeclared = cut_near(size_t{24} << 20);
  for (const size_t sent : {kDeclared, cut_near(kDeclared / 3), bytes.size(), size_t{0}}) {
    HttpOutputWriter writer;
    writer.head(200, {}, kDeclared);
    for (size_t at = 0; at < sent; at += 256 << 10)
      ASSERT_TRUE(
          writer.body(std::string_view(bytes).substr(at, std::min<size_t>(256 << 10, sent - at))));
    const HttpOutput output = writer.finish();
    EXPECT_EQ(output.body.size(), sent);
    EXPECT_TRUE(output.body == std::string_view(bytes).substr(0, sent)) << sent << " bytes";
  }
  HttpOutputWriter given_up;  // a request that fails at once: the writer goes unfinished
  given_up.head(200, {}, size_t{200} << 20);
}

TEST(HttpOutputJson, CompactInKeyOrder) {
  HttpOutput output{201, true, "a\"b\\c\n\x01\xC3\xA9", {"x=1", "y=2"}};
  EXPECT_EQ(http_output_to_json(output),
            "{\"status\":201,\"ok\":true,\"body\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\","
            "\"setCookies\":[\"x=1\",\"y=2\"]}");
  EXPECT_EQ(http_output_to_json({}), R"({"status":0,"ok":false,"body":"","setCookies":[]})");
}

TEST(HttpOutputJson, BodyApartLeavesItsMemberNull) {
  const platform::TextReply reply =
      http_output_reply({404, false, "a\"b \xC3\xA9", {"x=1", "y=\"2\""}});
  EXPECT_EQ(reply.json, R"({"status":404,"ok":false,"body":null,"setCookies":["x=1","y=\"2\""]})");
  EXPECT_EQ(reply.key, "body");
  EXPECT_EQ(reply.text, "a\"b \xC3\xA9");
  EXPECT_EQ(reply.lost, "error decoding response body");
}

}  // namespace
}  // namespace vellumark
