/*
 * Checks how dispatch_command routes named commands with JSON or bytes arguments to window, app,
 * settings, account-profile and HTTP handlers, and the exact text each one answers with. The
 * Dispatcher fixture builds a platform::CommandCall around fakes. It sends the call, then drains
 * the fake app's posted tasks until the expected number of replies has arrived. The fakes are
 * FakeWindow, which records or refuses operations, FakeApp, which queues posted tasks, and
 * FakeHttpClient, which answers at once. Replies are flattened to "ok: …", "error: …" or "text: …"
 * strings so each test compares whole answers. The reply callback also checks that every answer
 * arrives on the test's own thread.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "temp_home.h"
#include "wait_until.h"

namespace vellumark {
namespace {

// The window as the desktop shell would give it: remembers what was done to it and can be told
// to refuse an operation with the shell's text.
class FakeWindow : public platform::Window {
 public:
  // Names of operations that went through, in call order; a refused operation adds nothing.
  std::vector<std::string> done;
  bool maximized = false;
  std::optional<std::string> refuse;  // every operation fails with this text

  const std::string& label() const override { return label_; }
  Status show() override { return act("show"); }
  Status hide() override { return act("hide"); }
  Status minimize() override { return act("minimize"); }
  Status unminimize() override { return act("unminimize"); }
  // maximized changes only when the operation succeeds, so a refused toggle leaves it as it was.
  Status maximize() override {
    Status s = act("maximize");
    if (s) maximized = true;
    return s;
  }
  Status unmaximize() override {
    Status s = act("unmaximize");
    if (s) maximized = false;
    return s;
  }
  Status set_focus() override { return act("set_focus"); }
  Status start_drag() override { return act("start_drag"); }
  // Refused like the operations, so a command that first asks whether the window is maximized
  // fails before maximizing or unmaximizing anything.
  Result<bool> is_maximized() override {
    if (refuse) return error(*refuse);
    return maximized;
  }
  // Position and size always fail here, while scale_factor always reports 1.0.
  Result<platform::PhysicalPosition> outer_position() override { return error("unused"); }
  Result<platform::PhysicalSize> inner_size() override { return error("unused"); }
  Result<double> scale_factor() override { return 1.0; }
  Status set_size(double, double) override { return act("set_size"); }
  Status set_position(double, double) override { return act("set_position"); }
  Status set_title(std::string_view) override { return act("set_title"); }
  Status set_icon(const Image&) override { return act("set_icon"); }

 private:
  // The refusal is checked before recording, so `done` stays empty while `refuse` is set.
  Status act(const char* what) {
    if (refuse) return error(*refuse);
    done.emplace_back(what);
    return {};
  }
  std::string label_ = "main";
};

// Resolves only the label "main"; every other label gives null, window_count is fixed at 1 and
// every attempt to open another window fails with a fixed text.
class FakeApp : public platform::App {
 public:
  explicit FakeApp(FakeWindow& main) : main_(main) {}
  std::vector<std::string> emitted;
  std::optional<int> exit_code;

  platform::Window* window(std::string_view label) override {
    return label == "main" ? &main_ : nullptr;
  }
  size_t window_count() override { return 1; }
  Result<platform::Window*> create_window(const WindowSpec&) override {
    return error("no more windows here");
  }
  void emit(std::string_view event) override { emitted.emplace_back(event); }
  // Only records the code, so app_exit does not end the test process.
  void exit(int code) override { exit_code = code; }
  // Account commands answer from a thread of their own.
  void post(std::function<void()> task) override {
    // Locked because tasks arrive from the account commands' own thread while the test thread
    // drains them.
    std::lock_guard lock(posting_);
    posted.push_back(std::move(task));
  }

  // Takes the queue under the lock and runs the tasks after releasing it, so a task that posts
  // again does not deadlock; what it posts waits for the next call.
  void run_posted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(posting_);
      tasks = std::move(posted);
      // A moved-from vector is left valid but unspecified; clearing makes it empty for the next
      // post.
      posted.clear();
    }
    for (auto& task : tasks) task();
  }

 private:
  FakeWindow& main_;
  std::mutex posting_;
  std::vector<std::function<void()>> posted;
};

// Answers every request at once with 200 "hi" and remembers what it was asked.
class FakeHttpClient : public platform::HttpClient {
 public:
  std::vector<platform::HttpRequest> requests;
  // Calls `done` synchronously, before perform returns, with status 200, one cookie "a=1" and body
  // "hi"; each request is kept so tests can inspect method, url and body.
  void perform(platform::HttpRequest request,
               std::function<void(platform::HttpOutcome)> done) override {
    requests.push_back(request);
    done(platform::HttpResponse{200, {"a=1"}, "hi"});
  }
};

class Dispatcher : public ::testing::Test {
 protected:
  // Dispatches `name` with `args` (JSON text, or nullopt for a raw bytes payload) and waits for
  // its answer. Returns whether the dispatcher handled it; replies land in `replies`.
  bool call(const std::string& name, std::optional<std::string> args = "{}") {
    // Counting from the current size lets the wait target exactly one more reply even when earlier
    // replies are still kept.
    const size_t before = replies.size();
    const bool handled = send(name, std::move(args));
    // A command the dispatcher took is answered, if not at once then from the main loop.
    if (handled) settle(before + 1);
    return handled;
  }

  // Dispatches without waiting for the answer.
  bool send(const std::string& name, std::optional<std::string> args = "{}") {
    // parsed_ is a member because the call holds a pointer to it; a null args pointer is how a
    // bytes payload is passed.
    parsed_ = args ? nlohmann::json::parse(*args) : nlohmann::json();
    platform::CommandCall c{name, args ? &parsed_ : nullptr, window_, app_,
                            [this](Result<std::string> r) {
                              // Answers produced on another thread must come back through post,
                              // since run_posted and this check both run on the test thread.
                              EXPECT_EQ(std::this_thread::get_id(), main_thread_);
                              replies.push_back(r ? "ok: " + *r : "error: " + r.error());
                            }};
    if (texts_apart_) {
      // Set only on request; without it, as in HttpRequestGoesToTheSharedClient, the body stays
      // inside the JSON reply.
      c.respond_with_text = [this](platform::TextReply r) {
        replies.push_back("text: " + r.json + " " + r.key + "=" + r.text + " lost: " + r.lost);
      };
    }
    // Returns false for names the dispatcher does not take; those are never answered.
    return dispatch_command(http_, c);
  }

  // Runs what was posted to the main loop until `count` replies are in.
  void settle(size_t count) {
    // Each poll drains posted tasks first, so answers posted from another thread turn into replies
    // here.
    EXPECT_TRUE(testing::wait_until([&] {
      app_.run_posted();
      return replies.size() >= count;
    })) << "answers missing";
  }

  // The one reply of the last call.
  std::string reply() {
    // Fails the test on zero or several replies; the empty string returned for none also fails the
    // caller's comparison.
    EXPECT_EQ(replies.size(), 1u);
    std::string r = replies.empty() ? "" : replies.back();
    replies.clear();
    return r;
  }

  testing::TempHome home_;
  FakeWindow window_;
  FakeApp app_{window_};
  FakeHttpClient client_;
  AppHttpState http_{client_};
  nlohmann::json parsed_;
  std::vector<std::string> replies;
  // The shell hands long texts over apart.
  bool texts_apart_ = false;
  // Captured at construction, on the same thread that runs the test body.
  const std::thread::id main_thread_ = std::this_thread::get_id();
};

// Matching is exact: case, surrounding blanks, an empty name, a plugin-style name and a trailing
// NUL all go unhandled.
TEST_F(Dispatcher, NamesMatchExactly) {
  for (const char* name : {"Window_minimize", "window_minimize ", " window_minimize",
                           "WINDOW_MINIMIZE", "", "plugin:event|listen"}) {
    EXPECT_FALSE(call(name, R"({"enable":true})")) << name;
  }
  // Sixteen bytes: the 15 characters of the name plus an embedded NUL, which std::string keeps.
  EXPECT_FALSE(call(std::string("window_minimize\0", 16)));
  // Unhandled names are never answered and never reach the window.
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(window_.done.empty());
}

// No config directory is made here, so some commands may answer with an error; each must still
// answer exactly once and never reject its arguments.
TEST_F(Dispatcher, EveryCommandIsAnsweredOnce) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"http_request", R"({"input":{"url":"http://127.0.0.1:9/"}})"},
      {"window_start_drag", "{}"},
      {"window_minimize", "{}"},
      {"window_toggle_maximize", "{}"},
      {"window_request_close", "{}"},
      {"app_exit", "{}"},
      {"open_additional_window", "{}"},
      {"set_auto_start", R"({"enable":false})"},
      {"config_dir", "{}"},
      {"save_app_config", R"({"config":{}})"},
      {"load_app_config", "{}"},
      {"save_window_bounds", R"({"bounds":[0,0,0,0,false]})"},
      {"load_window_bounds", "{}"},
      {"read_login_profiles", "{}"},
      {"save_login_profile", R"({"email":"a","password":"p","autoLogin":true})"},
      {"delete_login_profile", R"({"email":"a"})"},
      {"decrypt_login_password", R"({"email":"a"})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_TRUE(call(name, args)) << name;
    ASSERT_EQ(replies.size(), 1u) << name;
    // Every argument above is valid, so whatever the command answers, it took them.
    EXPECT_FALSE(replies[0].starts_with("error: invalid args")) << name << ": " << replies[0];
    replies.clear();
  }
}

TEST_F(Dispatcher, AccountCommandsAreAnsweredInTheOrderTheyCame) {
  home_.make_config_dir();
  // All taken before any is answered: each sees what the ones before it did.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"save_login_profile", R"({"email":"a","password":"one","autoLogin":false})"},
      {"decrypt_login_password", R"({"email":"a"})"},
      {"save_login_profile", R"({"email":"a","password":"two","autoLogin":true})"},
      {"decrypt_login_password", R"({"email":"a"})"},
      {"delete_login_profile", R"({"email":"a"})"},
      {"read_login_profiles", "{}"},
      {"decrypt_login_password", R"({"email":"a"})"},
  };
  // send does not wait, so all seven are taken before settle drains any answer.
  for (const auto& [name, args] : calls) EXPECT_TRUE(send(name, args)) << name;
  settle(calls.size());
  // Traced: each save answers null, the first decrypt gives "one", the overwrite makes the next
  // give "two", delete answers null, the listing is then empty, and the last decrypt fails.
  EXPECT_EQ(replies,
            (std::vector<std::string>{"ok: null", "ok: \"one\"", "ok: null", "ok: \"two\"",
                                      "ok: null", R"(ok: {"profiles":[],"lastUsedEmail":null})",
                                      "error: profile not found"}));
}

// Each message names the parameter and the command, then the reason; the command still counts as
// handled and answers with that error.
TEST_F(Dispatcher, ArgumentErrors) {
  struct Case {
    std::string name;
    std::optional<std::string> args;
    std::string expected;
  };
  // Keys are case-sensitive and a top-level array supplies no named keys. Struct arguments also
  // accept fixed-length arrays. When several arguments are bad, password is reported before
  // autoLogin, whatever their order in the JSON.
  const std::vector<Case> cases = {
      {"set_auto_start", "{}",
       "invalid args `enable` for command `set_auto_start`: command set_auto_start missing "
       "required key enable"},
      {"set_auto_start", R"({"enable":1})",
       "invalid args `enable` for command `set_auto_start`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_auto_start", R"({"enable":null})",
       "invalid args `enable` for command `set_auto_start`: invalid type: null, expected a "
       "boolean"},
      {"set_auto_start", R"({"Enable":true})",
       "invalid args `enable` for command `set_auto_start`: command set_auto_start missing "
       "required key enable"},
      {"set_auto_start", "[true]",
       "invalid args `enable` for command `set_auto_start`: command set_auto_start missing "
       "required key enable"},
      {"set_auto_start", std::nullopt,
       "invalid args `enable` for command `set_auto_start`: command set_auto_start expected a "
       "value for key enable but the IPC call used a bytes payload"},
      {"save_login_profile", R"({"email":"a@x"})",
       "invalid args `password` for command `save_login_profile`: command save_login_profile "
       "missing required key password"},
      {"save_login_profile", R"({"autoLogin":"yes","password":"p","email":"a@x"})",
       "invalid args `autoLogin` for command `save_login_profile`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"save_login_profile", R"({"autoLogin":1,"password":2.5,"email":"a@x"})",
       "invalid args `password` for command `save_login_profile`: invalid type: floating point "
       "`2.5`, expected a string"},
      {"delete_login_profile", R"({"email":["a"]})",
       "invalid args `email` for command `delete_login_profile`: invalid type: sequence, "
       "expected a string"},
      {"decrypt_login_password", R"({"email":{}})",
       "invalid args `email` for command `decrypt_login_password`: invalid type: map, expected "
       "a string"},
      {"http_request", R"({"input":null})",
       "invalid args `input` for command `http_request`: invalid type: null, expected struct "
       "HttpInput"},
      {"http_request", "{}",
       "invalid args `input` for command `http_request`: command http_request missing required "
       "key input"},
      {"http_request", R"({"input":["http://h/",null,null]})",
       "invalid args `input` for command `http_request`: invalid length 3, expected struct "
       "HttpInput with 4 elements"},
      {"save_app_config", R"({"config":null})",
       "invalid args `config` for command `save_app_config`: invalid type: null, expected struct "
       "AppConfig"},
      {"save_window_bounds", R"({"bounds":{"x":1,"y":2,"width":-1}})",
       "invalid args `bounds` for command `save_window_bounds`: invalid value: integer `-1`, "
       "expected u32"},
      {"save_window_bounds", R"({"bounds":[1,2,3,4,true,null]})",
       "invalid args `bounds` for command `save_window_bounds`: invalid length 6, expected fewer "
       "elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(call(c.name, c.args));
    EXPECT_EQ(reply(), "error: " + c.expected) << c.name << " " << c.args.value_or("(bytes)");
  }
  // Rejected arguments never reach the HTTP client.
  EXPECT_TRUE(client_.requests.empty());
}

TEST_F(Dispatcher, SettingsAndPlacementCommands) {
  EXPECT_TRUE(call("config_dir"));
  // The path is reported even before the directory exists.
  EXPECT_EQ(reply(), "ok: \"" + home_.config_dir().string() + "\"");
  EXPECT_TRUE(call("load_app_config"));
  // With no directory yet, loads fall back to defaults instead of failing.
  EXPECT_EQ(reply(), R"(ok: {"apiBaseUrl":null,"closeAction":null})");
  EXPECT_TRUE(call("load_window_bounds"));
  EXPECT_EQ(reply(), R"(ok: {"x":0,"y":0,"width":0,"height":0,"maximized":false})");
  EXPECT_TRUE(call("save_app_config", R"({"config":{"closeAction":"tray"}})"));
  // Saving does not create the directory, so the operating system's error text becomes the answer.
  EXPECT_EQ(reply(), "error: No such file or directory (os error 2)");

  home_.make_config_dir();
  // The unknown key x is dropped and closeAction is stored verbatim, blanks and case included, as
  // the later load shows.
  EXPECT_TRUE(call("save_app_config", R"({"config":{"closeAction":" Tray ","x":1}})"));
  EXPECT_EQ(reply(), "ok: null");
  // A rejected save leaves the earlier saved config in place.
  EXPECT_TRUE(call("save_app_config", R"({"config":null})"));
  EXPECT_EQ(reply(),
            "error: invalid args `config` for command `save_app_config`: invalid type: null, "
            "expected struct AppConfig");
  EXPECT_TRUE(call("load_app_config"));
  EXPECT_EQ(reply(), R"(ok: {"apiBaseUrl":null,"closeAction":" Tray "})");

  // Bounds go in as a five-element array with a negative x allowed, and come back as a named
  // object.
  EXPECT_TRUE(call("save_window_bounds", R"({"bounds":[-5,6,700,500,true]})"));
  EXPECT_EQ(reply(), "ok: null");
  EXPECT_TRUE(call("load_window_bounds"));
  EXPECT_EQ(reply(), R"(ok: {"x":-5,"y":6,"width":700,"height":500,"maximized":true})");
}

TEST_F(Dispatcher, WindowCommandsActOnTheCallingWindow) {
  // Keys a command does not name are ignored, and so is a bytes payload it never looks at.
  EXPECT_TRUE(call("window_minimize", R"({"unrelated":1,"enable":"x"})"));
  EXPECT_EQ(reply(), "ok: null");
  // nullopt sends a bytes payload, which a command without arguments accepts.
  EXPECT_TRUE(call("window_start_drag", std::nullopt));
  EXPECT_EQ(reply(), "ok: null");
  EXPECT_EQ(window_.done, (std::vector<std::string>{"minimize", "start_drag"}));

  window_.done.clear();
  // The toggle reads is_maximized and does the opposite, so two toggles give maximize then
  // unmaximize.
  EXPECT_TRUE(call("window_toggle_maximize"));
  EXPECT_EQ(reply(), "ok: null");
  EXPECT_TRUE(window_.maximized);
  EXPECT_TRUE(call("window_toggle_maximize"));
  EXPECT_EQ(reply(), "ok: null");
  EXPECT_FALSE(window_.maximized);
  EXPECT_EQ(window_.done, (std::vector<std::string>{"maximize", "unmaximize"}));
}

TEST_F(Dispatcher, WindowFailuresAnswerTheShellsText) {
  // The refusal comes before any effect, so each command answers the shell's text verbatim and
  // nothing is recorded or maximized.
  window_.refuse = "the window is gone";
  for (const char* name : {"window_start_drag", "window_minimize", "window_toggle_maximize"}) {
    EXPECT_TRUE(call(name));
    EXPECT_EQ(reply(), "error: the window is gone") << name;
  }
  EXPECT_FALSE(window_.maximized);
  EXPECT_TRUE(window_.done.empty());
}

TEST_F(Dispatcher, OpenAdditionalWindowRefusedByTheShellAnswersItsText) {
  EXPECT_TRUE(call("open_additional_window"));
  EXPECT_EQ(reply(), "error: no more windows here");
  // Nothing was done to the calling window either.
  EXPECT_TRUE(window_.done.empty());
}

// The unknown key extra is ignored; method, url and body reach the client unchanged, and the
// answer carries status, ok, body and the cookie values.
TEST_F(Dispatcher, HttpRequestGoesToTheSharedClient) {
  EXPECT_TRUE(call("http_request",
                   R"({"input":{"url":"http://127.0.0.1:9/p","method":"PUT","body":"{}",)"
                   R"("headers":{"X-A":"1"},"extra":[1]}})"));
  EXPECT_EQ(reply(), R"(ok: {"status":200,"ok":true,"body":"hi","setCookies":["a=1"]})");
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].method, "PUT");
  EXPECT_EQ(client_.requests[0].url, "http://127.0.0.1:9/p");
  EXPECT_EQ(client_.requests[0].body, "{}");
}

TEST_F(Dispatcher, HttpRequestHandsTheBodyOverApartWhereTheShellCan) {
  // With the text path present, the JSON holds body null while the body travels beside it under
  // the key body, together with the `lost` text.
  texts_apart_ = true;
  EXPECT_TRUE(call("http_request", R"({"input":{"url":"http://127.0.0.1:9/"}})"));
  EXPECT_EQ(reply(), R"(text: {"status":200,"ok":true,"body":null,"setCookies":["a=1"]} )"
                     "body=hi lost: error decoding response body");
  // Failures stay plain error texts.
  EXPECT_TRUE(call("http_request", R"({"input":{"url":"http://127.0.0.1:9/","method":""}})"));
  EXPECT_EQ(reply(), "error: invalid HTTP method");
}

}  // namespace
}  // namespace vellumark
