// Window placement, close requests, second launches and the window commands, against a shell
// without a display and real files in a temporary configuration folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/close_behaviour.h"
#include "app/config_files.h"
#include "app/dispatcher.h"
#include "app/extra_windows.h"
#include "app/lifecycle.h"
#include "app/window_placement.h"
#include "fake_shell.h"
#include "platform/http_client.h"
#include "temp_home.h"

namespace vellumark {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using testing::TempHome;
using Log = std::vector<std::string>;

// home is declared before app, so the temporary XDG folders and the absent session bus are in
// place before FakeApp is built; the constructor creates the config folder so files can be written
// into it at once.
class WindowBehaviour : public ::testing::Test {
 protected:
  WindowBehaviour() { home.make_config_dir(); }

  // Tells "nothing written" by the state file's absence, not by the result of load_window_bounds.
  std::optional<WindowBounds> saved() {
    if (!std::filesystem::exists(home.config_file("window-state.json"))) return std::nullopt;
    return *load_window_bounds();
  }
  void save(const WindowBounds& b) { ASSERT_TRUE(save_window_bounds(b)); }
  // json_value is pasted in unquoted, so callers pass JSON text: a quoted string, null or a
  // number.
  void set_close_action(const std::string& json_value) {
    TempHome::write(home.config_file("app-config.json"),
                    "{\"apiBaseUrl\": null, \"closeAction\": " + json_value + "}");
  }

  TempHome home;
  FakeApp app;
};

// Physical pixels are divided by the scale and truncated toward zero. For example, 300/1.5 gives
// 200 and 1650/1.5 gives 1100, while -301/1.5 = -200.67 gives -200, not -201, and 1/1.5 gives 0.
TEST_F(WindowBehaviour, CapturedPlacementIsLogicalPixelsTruncatedTowardZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // At scale 0.0, 0/0 yields 0 and 5/0 reaches the type's maximum. At scale 0.5 the int32 minimum
  // doubles past the range and stays at the minimum, while 10 becomes 20.
  struct Case {
    int32_t x, y;
    uint32_t w, h;
    double scale;
    WindowBounds expected;
  } cases[] = {
      {300, 150, 1650, 1125, 1.5, {200, 100, 1100, 750, false}},
      {-301, -1, 1651, 1, 1.5, {-200, 0, 1100, 0, false}},
      {100, 100, 800, 600, 1.0, {100, 100, 800, 600, false}},
      // a quotient that is not a number gives 0; one out of range is held at the range's end
      {0,
       5,
       0,
       5,
       0.0,
       {0, std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<uint32_t>::max(), false}},
      {-5, 5, 5, 5, nan, {0, 0, 0, 0, false}},
      {std::numeric_limits<int32_t>::min(),
       0,
       std::numeric_limits<uint32_t>::max(),
       10,
       0.5,
       {std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<uint32_t>::max(), 20, false}},
  };
  // Every case reuses the one main window and overwrites position, size and scale, never
  // maximized, so each expected last field is false.
  for (const Case& c : cases) {
    FakeWindow& w = app.main();
    w.position = {c.x, c.y};
    w.size = {c.w, c.h};
    w.scale = c.scale;
    EXPECT_EQ(capture_window_bounds(w), c.expected) << c.x << "," << c.y << " @" << c.scale;
  }
}

// Scale and maximised state are optional. When reading them fails, the capture keeps 30,40 and
// 1000x700 as if the scale were 1 and the window not maximised. Losing position or size gives no
// bounds at all.
TEST_F(WindowBehaviour, CaptureFallsBackOrGivesUpStepByStep) {
  FakeWindow& w = app.main();
  w.position = {30, 40};
  w.size = {1000, 700};
  w.scale = 2.0;
  w.maximized = true;
  w.failing = {"scale_factor", "is_maximized"};
  EXPECT_EQ(capture_window_bounds(w), (WindowBounds{30, 40, 1000, 700, false}));
  for (const char* unreadable : {"outer_position", "inner_size"}) {
    w.failing = {unreadable};
    EXPECT_EQ(capture_window_bounds(w), std::nullopt) << unreadable;
  }
}

// Capture fails here, yet the window is still hidden, and the earlier state file is neither
// overwritten nor removed.
TEST_F(WindowBehaviour, HideToTrayHidesEvenWhenNothingCanBeSaved) {
  save({1, 2, 3, 4, false});
  app.main().visible = true;
  app.main().failing = {"inner_size"};
  hide_to_tray(app.main());
  EXPECT_FALSE(app.main().visible);
  EXPECT_EQ(saved(), (WindowBounds{1, 2, 3, 4, false})) << "the file keeps its content";
}

// Round trip at scale 1.5: the capture stores 200,100 and 1100x750, and applying that to a fresh
// window of the same scale must read back identically, maximised flag included.
TEST_F(WindowBehaviour, AppliedPlacementComesBackUnchangedAlsoMaximised) {
  for (const bool maximized : {false, true}) {
    FakeWindow& w = app.add_window(maximized ? "b" : "a");
    w.scale = 1.5;
    w.position = {300, 150};
    w.size = {1650, 1125};
    w.maximized = maximized;
    hide_to_tray(w);
    const WindowBounds bounds = *saved();
    EXPECT_EQ(bounds, (WindowBounds{200, 100, 1100, 750, maximized}));

    FakeWindow& fresh = app.add_window(maximized ? "b2" : "a2");
    fresh.scale = 1.5;
    apply_window_bounds(fresh, bounds);
    EXPECT_EQ(capture_window_bounds(fresh), bounds);
  }
  // app.log collects every window's calls, so back() is the last call of the fresh window in the
  // maximised pass.
  EXPECT_EQ(app.log.back(), "b2: maximize") << "maximised after size and position";
}

// A width of 0 marks a placement as unusable: nothing is applied, not even maximize.
TEST_F(WindowBehaviour, ApplyingIgnoresWidthZeroAndGoesOnAfterFailures) {
  apply_window_bounds(app.main(), {10, 20, 0, 500, true});
  EXPECT_TRUE(app.log.empty());
  // A size from 2^31 up is one no window system takes: as if nothing had been saved.
  const uint32_t too_big = uint32_t{1} << 31;
  // Either dimension at 2^31 is refused in the same way.
  for (const auto& [width, height] : {std::pair{too_big, 500u}, std::pair{800u, too_big}})
    apply_window_bounds(app.main(), {10, 20, width, height, true});
  EXPECT_TRUE(app.log.empty());
  // 2^31 - 1 is still taken: the size is set first, then the position, and maximized false adds no
  // maximize call.
  apply_window_bounds(app.main(), {10, 20, too_big - 1, too_big - 1, false});
  EXPECT_EQ(app.log, (Log{"main: set_size 2147483647x2147483647", "main: set_position 10,20"}));
  app.log.clear();

  // A failing set_size is skipped and the remaining steps still run in order.
  app.main().failing = {"set_size"};
  apply_window_bounds(app.main(), {10, 20, 800, 600, true});
  EXPECT_EQ(app.log, (Log{"main: set_position 10,20", "main: maximize"}));
}

// The setting is read from app-config.json on every close request, so rewriting it between cases
// takes effect. Surrounding White_Space, including U+00A0 and U+3000, is trimmed and letter case
// ignored. Anything else, including empty, null or no file, means ask.
TEST_F(WindowBehaviour, CloseRequestFollowsTheCloseActionReadAfresh) {
  struct Case {
    const char* setting;  // JSON value of closeAction; nullptr: no settings file
    const char* expected;
  } cases[] = {
      {"\"tray\"", "tray"},
      {"\"  tray\\t\"", "tray"},
      {"\"\\u00a0TrAy\\u3000\"", "tray"},
      {"\" EXIT \"", "exit"},
      {"\"Exit\\n\"", "exit"},
      {"\"ask\"", "ask"},
      {"\"Ask\"", "ask"},
      {"\"\"", "ask"},
      {"\"trays\"", "ask"},
      {"\"t ray\"", "ask"},
      {"\"\\uff34\\uff32\\uff21\\uff39\"", "ask"},  // full-width letters are other letters
      {"\"\\u200btray\"", "ask"},                   // a zero-width space is no White_Space
      {"null", "ask"},
      {nullptr, "ask"},
  };
  for (const Case& c : cases) {
    // The state file is removed first, so each case shows whether this close request wrote it.
    std::filesystem::remove(home.config_file("window-state.json"));
    if (c.setting)
      set_close_action(c.setting);
    else
      std::filesystem::remove(home.config_file("app-config.json"));
    // A fresh FakeApp per case keeps the log to this case's calls. The expected 1100x750 is the
    // fake window's size, which no case sets.
    FakeApp a;
    a.main().visible = true;
    a.main().position = {7, 8};
    handle_window_event(a, a.main(), platform::WindowEvent::close_requested);

    const std::string what = c.setting ? c.setting : "no file";
    // Tray and exit both save the placement before acting; ask only emits an event to the page and
    // saves nothing.
    if (std::string(c.expected) == "tray") {
      EXPECT_EQ(a.log, (Log{"main: hide"})) << what;
      EXPECT_EQ(saved(), (WindowBounds{7, 8, 1100, 750, false})) << what;
    } else if (std::string(c.expected) == "exit") {
      EXPECT_EQ(a.log, (Log{"exit 0"})) << what;
      EXPECT_EQ(saved(), (WindowBounds{7, 8, 1100, 750, false})) << what;
    } else {
      EXPECT_EQ(a.log, (Log{"emit app-close-requested"})) << what;
      EXPECT_EQ(saved(), std::nullopt) << what;
    }
  }
}

// Broken JSON, a closeAction that is not a string, and bytes that are not UTF-8 all fall back to
// asking.
TEST_F(WindowBehaviour, UnreadableSettingsAsk) {
  for (const char* text : {"{", "{\"closeAction\": 1}", "\xff"}) {
    TempHome::write(home.config_file("app-config.json"), text);
    FakeApp a;
    handle_window_event(a, a.main(), platform::WindowEvent::close_requested);
    EXPECT_EQ(a.log, (Log{"emit app-close-requested"})) << text;
  }
}

// Exit saves the main window's placement whichever window was closed, but tray hides and saves the
// window that was asked, here the extra one at x 500.
TEST_F(WindowBehaviour, CloseOnAnExtraWindow) {
  FakeWindow& extra = app.add_window("client-1");
  extra.position = {500, 500};
  app.main().position = {5, 5};

  set_close_action("\"exit\"");
  handle_window_event(app, extra, platform::WindowEvent::close_requested);
  EXPECT_EQ(saved()->x, 5) << "the main window's placement, whichever window was asked";
  EXPECT_EQ(app.log, (Log{"exit 0"}));

  app.log.clear();
  set_close_action("\"tray\"");
  handle_window_event(app, extra, platform::WindowEvent::close_requested);
  EXPECT_EQ(saved()->x, 500);
  EXPECT_EQ(app.log, (Log{"client-1: hide"}));
}

// The installer switch may follow other arguments. The running instance saves the main window's
// placement and exits with 0, without showing anything.
TEST_F(WindowBehaviour, SecondLaunchWithTheInstallerSwitchSavesAndEnds) {
  app.main().position = {42, 43};
  const std::vector<std::string> args = {"/usr/bin/vellumark-desktop", "x", "--quit-for-install"};
  handle_second_launch(app, args, "/somewhere");
  EXPECT_EQ(app.log, (Log{"exit 0"}));
  EXPECT_EQ(saved(), (WindowBounds{42, 43, 1100, 750, false}));
}

TEST_F(WindowBehaviour, SecondLaunchWithoutTheSwitchTellsThePagesThenShowsMain) {
  // Only the exact switch counts: other case, an =value suffix or a single dash do not. The page
  // is told first, then the main window is shown, unminimised and focused, and nothing is saved.
  for (const char* other : {"--QUIT-FOR-INSTALL", "--quit-for-install=1", "-quit-for-install"}) {
    FakeApp a;
    a.main().minimized = true;
    handle_second_launch(a, {"/usr/bin/vellumark-desktop", other}, "");
    EXPECT_EQ(a.log, (Log{"emit second-launch-requested", "main: show", "main: unminimize",
                          "main: set_focus"}))
        << other;
  }
  EXPECT_EQ(saved(), std::nullopt);
}

// Without a main window a plain second launch logs nothing, and the switch still exits, with no
// placement to save.
TEST_F(WindowBehaviour, BeforeMainExistsSecondLaunchesDoNothingButEnd) {
  app.remove_main();
  handle_second_launch(app, {"p"}, "");
  EXPECT_TRUE(app.log.empty());
  handle_second_launch(app, {"p", "--quit-for-install"}, "");
  EXPECT_EQ(app.log, (Log{"exit 0"}));
  EXPECT_EQ(saved(), std::nullopt);
}

// The label is client- plus whole milliseconds since the epoch. The 999 microseconds are dropped,
// so t labels client-1700000000123. The number ending each title counts extra windows opened: 1,
// then 2.
TEST_F(WindowBehaviour, ExtraWindowsAreLabelledByTheClockAndNumbered) {
  using namespace std::chrono;
  const system_clock::time_point t{milliseconds(1'700'000'000'123) + microseconds(999)};
  ASSERT_TRUE(open_additional_window(app, t));
  ASSERT_TRUE(open_additional_window(app, t + milliseconds(1)));
  ASSERT_EQ(app.created.size(), 2u);
  const WindowSpec& first = app.created[0];
  EXPECT_EQ(first.label, "client-1700000000123");
  EXPECT_EQ(first.title, "鹭岚 - 客户端 1");
  EXPECT_EQ(app.created[1].title, "鹭岚 - 客户端 2");
  EXPECT_EQ(first.page, "index.html");
  EXPECT_EQ((std::vector<double>{first.width, first.height, first.min_width, first.min_height}),
            (std::vector<double>{1100, 750, 900, 600}));
  EXPECT_TRUE(first.resizable);
  EXPECT_FALSE(first.visible);
  EXPECT_FALSE(first.decorations);
  EXPECT_TRUE(static_cast<FakeWindow*>(app.window("client-1700000000124"))->icon.has_value());

  // The same millisecond again: the shell's text, and no window.
  const Status again = open_additional_window(app, t - microseconds(999));
  // t minus 999 microseconds falls in the same millisecond as the first window, so its label
  // collides. The shell's error text is passed on unchanged.
  EXPECT_EQ(again.error(), "a window with label `client-1700000000123` already exists");
  // The count includes the main window, so 3 means the failed call added nothing.
  EXPECT_EQ(app.window_count(), 3u);

  // A time before the epoch is refused with its own message, again without creating a window.
  const Status early = open_additional_window(app, system_clock::time_point{-milliseconds(1)});
  EXPECT_EQ(early.error(), "the system clock is set before 1970-01-01 00:00:00 UTC");
  EXPECT_EQ(app.window_count(), 3u);
}

// The saved placement is applied after creation but before the icon and show, so the window first
// appears already in place.
TEST_F(WindowBehaviour, ExtraWindowTakesTheSavedPlacementBeforeItIsShown) {
  save({60, 70, 1000, 700, false});
  ASSERT_TRUE(open_additional_window(app, std::chrono::system_clock::now()));
  const std::string label = app.created[0].label;
  EXPECT_EQ(app.log, (Log{"create " + label, label + ": set_size 1000x700",
                          label + ": set_position 60,70", label + ": set_icon", label + ": show",
                          label + ": unminimize", label + ": set_focus"}));
}

// Width 0 in the saved file means no placement: no set_size is logged, so the window keeps the
// size from its spec.
TEST_F(WindowBehaviour, ExtraWindowWithoutPlacementKeepsItsDefinedSize) {
  save({60, 70, 0, 700, true});
  ASSERT_TRUE(open_additional_window(app, std::chrono::system_clock::now()));
  for (const std::string& entry : app.log) EXPECT_EQ(entry.find("set_size"), std::string::npos);
}

// The three window commands through the dispatcher, as the page calls them.
class WindowCommands : public WindowBehaviour {
 protected:
  // Drops every request without calling back; it exists only to build the AppHttpState that
  // dispatch_command takes.
  class NoHttp : public platform::HttpClient {
    void perform(platform::HttpRequest, std::function<void(platform::HttpOutcome)>) override {}
  };

  // Dispatches name with an empty JSON object as arguments, on behalf of the window from. It
  // returns the success text, or "error: " followed by the error. dispatch_command must report the
  // name as known.
  std::string call(const std::string& name, platform::Window& from) {
    std::string reply;
    const nlohmann::json args = nlohmann::json::object();
    platform::CommandCall c{name, &args, from, app,
                            [&](Result<std::string> r) { reply = r ? *r : "error: " + r.error(); }};
    EXPECT_TRUE(dispatch_command(http, c));
    return reply;
  }

  NoHttp client;
  AppHttpState http{client};
};

// The command hides the calling window and saves its placement. When capture fails it still
// answers null and writes no file.
TEST_F(WindowCommands, RequestCloseHidesTheCallingWindowAndAnswersNull) {
  FakeWindow& extra = app.add_window("client-9");
  extra.position = {11, 12};
  EXPECT_EQ(call("window_request_close", extra), "null");
  EXPECT_EQ(app.log, (Log{"client-9: hide"}));
  EXPECT_EQ(saved()->x, 11);

  extra.failing = {"outer_position"};
  std::filesystem::remove(home.config_file("window-state.json"));
  EXPECT_EQ(call("window_request_close", extra), "null");
  EXPECT_EQ(saved(), std::nullopt);
}

// app_exit saves the main window's placement even when called from an extra window.
TEST_F(WindowCommands, AppExitSavesTheMainWindowThenEnds) {
  FakeWindow& extra = app.add_window("client-9");
  app.main().position = {21, 22};
  EXPECT_EQ(call("app_exit", extra), "null");
  EXPECT_EQ(app.log, (Log{"exit 0"}));
  EXPECT_EQ(saved()->x, 21);
}

// Success answers null, and the new window joins the main one, giving 2.
TEST_F(WindowCommands, OpenAdditionalWindowAnswersNullOrTheShellsText) {
  EXPECT_EQ(call("open_additional_window", app.main()), "null");
  EXPECT_EQ(app.window_count(), 2u);
}

}  // namespace
}  // namespace vellumark
