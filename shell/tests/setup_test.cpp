// The set-up step and the tray icon's handlers, against a shell without a display and a real
// temporary configuration folder.

#include "app/setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/config_files.h"
#include "fake_shell.h"
#include "temp_home.h"

namespace vellumark {
namespace {

using testing::FakeApp;
using testing::TempHome;
using Log = std::vector<std::string>;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEventKind;

// Each test gets a fresh temporary home, so the configuration folder starts out absent. It also
// gets a fake app that logs window and tray calls in order. The home is declared first, so it
// outlives the app.
class SetUp : public ::testing::Test {
 protected:
  TempHome home;
  FakeApp app;
};

TEST_F(SetUp, FreshStartCreatesTheFolderBuildsTheTrayThenPlacesTitlesAndShowsMain) {
  // False is the normal start; true is the installer's quit path, tested further below.
  ASSERT_TRUE(setup_app(app, false));
  EXPECT_TRUE(std::filesystem::is_directory(home.config_dir()));
  // No placement saved yet: the window keeps its defined size and the system's position.
  EXPECT_EQ(app.log, (Log{"tray", "main: set_title", "main: set_icon", "main: show"}));
  // The title and the 256 by 256 icon at four bytes per pixel are set by the step itself.
  EXPECT_EQ(app.main().title, "鹭岚");
  ASSERT_TRUE(app.main().icon);
  EXPECT_EQ(app.main().icon->width, 256u);
  EXPECT_EQ(app.main().icon->rgba.size(), 256u * 256u * 4u);

  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->tooltip, "鹭岚");
  // The menu has exactly two entries; "show" and "quit" are the ids the menu handler matches on.
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "打开主窗口");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "退出");
  EXPECT_TRUE(app.tray->menu[0].enabled && app.tray->menu[1].enabled);
  EXPECT_EQ(app.tray->image.width, 256u);
  EXPECT_EQ(app.tray->image.height, 256u);
}

TEST_F(SetUp, SavedPlacementIsAppliedBeforeTheWindowIsFirstShown) {
  // The folder must exist before the placement file can be written into it.
  home.make_config_dir();
  TempHome::write(home.config_file("window-state.json"),
                  R"({"x": -20, "y": 30, "width": 1200, "height": 800, "maximized": true})");
  ASSERT_TRUE(setup_app(app, false));
  // The saved placement goes in as size, then position, then maximize. All three come after the
  // tray and before the title, icon and show.
  EXPECT_EQ(app.log, (Log{"tray", "main: set_size 1200x800", "main: set_position -20,30",
                          "main: maximize", "main: set_title", "main: set_icon", "main: show"}));
}

TEST_F(SetUp, UnreadableEmptyOrImpossiblePlacementIsNotApplied) {
  home.make_config_dir();
  // Sizes from 2^31 up are beyond what any window system takes: no placement at all.
  for (const char* text :
       {R"({"x": 5, "y": 5, "width": 0, "height": 800, "maximized": true})",
        R"({"x": 5, "y": 5, "width": 2147483648, "height": 800, "maximized": true})",
        R"({"x": 5, "y": 5, "width": 1000, "height": 2147483648, "maximized": true})",
        R"({"x": 5, "y": 5, "width": 4294967295, "height": 4294967295, "maximized": false})",
        "{\"x\": 1}", "not json"}) {
    // Each text overwrites the same file, and each run uses a fresh fake app so that logs do not
    // accumulate. A zero size, a partial record and text that is not JSON all count as no
    // placement.
    TempHome::write(home.config_file("window-state.json"), text);
    FakeApp a;
    ASSERT_TRUE(setup_app(a, false)) << text;
    EXPECT_EQ(a.log, (Log{"tray", "main: set_title", "main: set_icon", "main: show"})) << text;
  }
}

TEST_F(SetUp, InstallerQuitCreatesTheFolderAndEndsWithoutTouchingAnythingElse) {
  std::filesystem::create_directories(home.config_dir());
  // A saved placement that the installer path must leave byte for byte as it was.
  const std::string placement = R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false})";
  TempHome::write(home.config_file("window-state.json"), placement);
  // With true, the step only ensures that the folder exists and then exits with code 0. No tray is
  // built and no window is touched.
  ASSERT_TRUE(setup_app(app, true));
  EXPECT_EQ(app.log, (Log{"exit 0"}));
  EXPECT_FALSE(app.tray);
  EXPECT_EQ(TempHome::read(home.config_file("window-state.json")), placement);

  // From no folder at all, the installer path still creates one but writes no placement file into
  // it.
  std::filesystem::remove_all(home.config_dir());
  FakeApp fresh;
  ASSERT_TRUE(setup_app(fresh, true));
  EXPECT_TRUE(std::filesystem::is_directory(home.config_dir()));
  EXPECT_FALSE(std::filesystem::exists(home.config_file("window-state.json")));
}

TEST_F(SetUp, FailuresOfFolderOrTrayEndTheStepBeforeAnythingIsShown) {
  // The folder's path is taken by a file.
  std::filesystem::create_directories(home.config_dir().parent_path());
  // A regular file at the folder's path makes creating the directory fail, and the error text
  // carries the system's error code.
  TempHome::write(home.config_dir(), "");
  const Status blocked = setup_app(app, false);
  EXPECT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_TRUE(app.log.empty());

  // With the file removed the folder can be made, so the failure now comes from the tray alone.
  // Its message is passed through unchanged and nothing is logged.
  std::filesystem::remove(home.config_dir());
  FakeApp no_tray;
  no_tray.tray_failure = "no notification area";
  const Status failed = setup_app(no_tray, false);
  EXPECT_EQ(failed.error(), "no notification area");
  EXPECT_TRUE(no_tray.log.empty());
}

TEST_F(SetUp, LaterWindowFailuresAreIgnored) {
  // A window that takes neither title nor icon is still shown, and the step succeeds.
  app.main().failing = {"set_title", "set_icon"};
  ASSERT_TRUE(setup_app(app, false));
  EXPECT_EQ(app.log, (Log{"tray", "main: show"}));
  EXPECT_TRUE(app.main().visible);
  EXPECT_EQ(app.main().title, "");
  EXPECT_FALSE(app.main().icon);

  FakeApp hidden;
  // Even a failed show leaves the step successful. Only "tray" is logged, since the fake logs only
  // calls that succeed.
  hidden.main().failing = {"set_title", "set_icon", "show"};
  EXPECT_TRUE(setup_app(hidden, false));
  EXPECT_EQ(hidden.log, (Log{"tray"}));

  FakeApp no_main;
  // With no main window there is nothing to title or show, and that is not treated as a failure.
  no_main.remove_main();
  EXPECT_TRUE(setup_app(no_main, false)) << "no main window: nothing to show";
  EXPECT_EQ(no_main.log, (Log{"tray"}));
}

TEST_F(SetUp, TrayMenuShowBringsMainToViewAndQuitEndsSavingNothing) {
  ASSERT_TRUE(setup_app(app, false));
  app.log.clear();
  // The window is hidden and minimized, so show, unminimize and focus each have something to undo,
  // in that order.
  app.main().visible = false;
  app.main().minimized = true;
  app.add_window("client-1").visible = false;  // a hidden extra window stays hidden

  app.tray->on_menu_item("show");
  EXPECT_EQ(app.log, (Log{"main: show", "main: unminimize", "main: set_focus"}));
  EXPECT_TRUE(app.main().visible);
  EXPECT_FALSE(app.main().minimized);

  app.log.clear();
  // Menu ids are matched exactly: a different case or an empty id does nothing.
  app.tray->on_menu_item("Show");
  app.tray->on_menu_item("");
  EXPECT_TRUE(app.log.empty());

  app.tray->on_menu_item("quit");
  EXPECT_EQ(app.log, (Log{"exit 0"}));
  // Quitting from the menu writes no placement file, even though the main window exists.
  EXPECT_FALSE(std::filesystem::exists(home.config_file("window-state.json")));
}

TEST_F(SetUp, OnlyALeftButtonReleaseOnTheIconBringsMainToView) {
  ASSERT_TRUE(setup_app(app, false));
  // Event kinds are paired with buttons and states. Only a released left click shows the window; a
  // double click, hover events and other buttons never do.
  struct Case {
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  } cases[] = {
      {TrayEventKind::click, MouseButton::left, ButtonState::released, true},
      {TrayEventKind::click, MouseButton::left, ButtonState::pressed, false},
      {TrayEventKind::click, MouseButton::right, ButtonState::released, false},
      {TrayEventKind::click, MouseButton::middle, ButtonState::released, false},
      {TrayEventKind::double_click, MouseButton::left, ButtonState::pressed, false},
      {TrayEventKind::double_click, MouseButton::left, ButtonState::released, false},
      {TrayEventKind::enter, MouseButton::left, ButtonState::released, false},
      {TrayEventKind::move, MouseButton::left, ButtonState::released, false},
      {TrayEventKind::leave, MouseButton::left, ButtonState::released, false},
  };
  for (const Case& c : cases) {
    app.log.clear();
    app.tray->on_icon_event({c.kind, c.button, c.state});
    // Any logged call counts as showing, which is why each case starts from a cleared log.
    EXPECT_EQ(!app.log.empty(), c.shows)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " "
        << static_cast<int>(c.state);
  }
}

TEST_F(SetUp, TrayHandlersDoNothingWithoutAMainWindow) {
  ASSERT_TRUE(setup_app(app, false));
  // The main window is removed after setup, so the handlers must cope with it being gone when an
  // event comes.
  app.remove_main();
  app.log.clear();
  app.tray->on_menu_item("show");
  app.tray->on_icon_event({TrayEventKind::click, MouseButton::left, ButtonState::released});
  EXPECT_TRUE(app.log.empty());
}

}  // namespace
}  // namespace vellumark
