#include "app/config_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class ConfigFiles : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(ConfigFiles, DirectoryIsTheConfigFolderJoinedWithTheIdentifier) {
  EXPECT_EQ(*config_directory(), home.config_dir().string());
  EXPECT_EQ(*config_path(), (home.config_dir() / "app-config.json").string());
  EXPECT_EQ(*bounds_path(), (home.config_dir() / "window-state.json").string());
  EXPECT_EQ(*login_profiles_path(), (home.config_dir() / "login-profiles.json").string());
  EXPECT_FALSE(fs::exists(home.config_dir()));
  ASSERT_TRUE(create_config_directory());
  EXPECT_TRUE(fs::is_directory(home.config_dir()));
  EXPECT_TRUE(create_config_directory()) << "an existing directory is no error";
}

TEST_F(ConfigFiles, NoFilesGiveDefaultsAndCreateNothing) {
  EXPECT_EQ(*load_app_config(), AppConfig{});
  EXPECT_EQ(*load_window_bounds(), WindowBounds{});
  home.make_config_dir();
  EXPECT_EQ(*load_app_config(), AppConfig{});
  EXPECT_EQ(*load_window_bounds(), WindowBounds{});
  EXPECT_TRUE(entries_of(home.config_dir()).empty());
}

TEST_F(ConfigFiles, SettingsFileTexts) {
  home.make_config_dir();
  struct Case {
    std::string text;
    std::string expected;  // the record's compact form or the error text
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", R"({"apiBaseUrl":null,"closeAction":null})"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n \t\r\n", R"({"apiBaseUrl":null,"closeAction":null})"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {R"([null,"tray"])", R"({"apiBaseUrl":null,"closeAction":"tray"})"},
      {R"([null])",
       "invalid length 1, expected struct AppConfig with 2 elements at line 1 column 6"},
      {R"({"closeAction":"exit","theme":{"a":[1,2]}})",
       R"({"apiBaseUrl":null,"closeAction":"exit"})"},
      {R"({"closeAction":"a","closeAction":"b"})",
       "duplicate field `closeAction` at line 1 column 32"},
      {R"({"apiBaseUrl":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 17"},
      {"\"x\xFF\"", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    TempHome::write(home.config_file("app-config.json"), c.text);
    const Result<AppConfig> loaded = load_app_config();
    EXPECT_EQ(loaded ? record_to_json(*loaded) : loaded.error(), c.expected) << c.text;
  }
}

TEST_F(ConfigFiles, PlacementFileTexts) {
  home.make_config_dir();
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{}", "missing field `x` at line 1 column 2"},
      {"[1,2,3,4,true]", R"({"x":1,"y":2,"width":3,"height":4,"maximized":true})"},
      {"[1, 2, 3, 4]",
       "invalid length 4, expected struct WindowBounds with 5 elements at line 1 column 12"},
      {"[1,2,3,4,true,5]", "trailing characters at line 1 column 15"},
      {R"({"x":1,"y":2,"width":-1,"height":4,"maximized":true})",
       "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"x":2147483648,"y":2,"width":1,"height":4,"maximized":true})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {R"({"x":1,"y":2,"width":1,"height":1.5,"maximized":true})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 35"},
      {R"({"x":-2147483648,"y":0,"width":4294967295,"height":0,"maximized":false})",
       R"({"x":-2147483648,"y":0,"width":4294967295,"height":0,"maximized":false})"},
  };
  for (const Case& c : cases) {
    TempHome::write(home.config_file("window-state.json"), c.text);
    const Result<WindowBounds> loaded = load_window_bounds();
    EXPECT_EQ(loaded ? record_to_json(*loaded) : loaded.error(), c.expected) << c.text;
  }
}

TEST_F(ConfigFiles, ReadFailureIsTheSystemsText) {
  home.make_config_dir();
  fs::create_directory(home.config_file("app-config.json"));
  const Result<AppConfig> loaded = load_app_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST_F(ConfigFiles, SaveWritesTheIndentedFormPrivatelyAndDropsUnknownKeys) {
  home.make_config_dir();
  const fs::path file = home.config_file("app-config.json");
  TempHome::write(file, R"({"closeAction":"exit","theme":"dark"})");
  AppConfig config = *load_app_config();
  config.close_action = " Tray ";
  ASSERT_TRUE(save_app_config(config));
  EXPECT_EQ(TempHome::read(file), "{\n  \"apiBaseUrl\": null,\n  \"closeAction\": \" Tray \"\n}");
  EXPECT_EQ(*load_app_config(), config);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const WindowBounds bounds{-2147483648, 7, 4294967295u, 3, true};
  ASSERT_TRUE(save_window_bounds(bounds));
  EXPECT_EQ(*load_window_bounds(), bounds);
  // Only the two files: no temporary file is left behind.
  auto names = entries_of(home.config_dir());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app-config.json", "window-state.json"}));
}

TEST_F(ConfigFiles, DirectoryRemovedWhileRunning) {
  home.make_config_dir();
  ASSERT_TRUE(save_window_bounds(WindowBounds{1, 2, 3, 4, false}));
  fs::remove_all(home.config_dir());

  const Status saved = save_window_bounds(WindowBounds{5, 6, 7, 8, true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(save_app_config(AppConfig{}));
  EXPECT_FALSE(fs::exists(home.config_dir())) << "a save never creates the directory";
  EXPECT_EQ(*load_window_bounds(), WindowBounds{});
  EXPECT_TRUE(config_directory()) << "the path is answered while the directory is missing";
}

// A write that runs out of room part-way: the process may not grow a file past a few bytes, so
// the temporary file is cut short and the write fails as on a full disk.
TEST_F(ConfigFiles, FailedSaveLeavesTheOldFileByteForByte) {
  home.make_config_dir();
  const fs::path file = home.config_file("app-config.json");
  ASSERT_TRUE(save_app_config(AppConfig{"https://service.example/", "tray"}));
  const std::string before = TempHome::read(file);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status saved = save_app_config(AppConfig{"https://another.example/", "exit"});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(TempHome::read(file), before);
  EXPECT_EQ(entries_of(home.config_dir()), std::vector<std::string>{"app-config.json"});
}

// A copy of the program killed outright while it saves, again and again: the file is always one
// whole record, the old or the new, never empty or cut short.
TEST_F(ConfigFiles, KilledWhileSavingLeavesAWholeFile) {
  home.make_config_dir();
  const AppConfig a{"https://a.example/" + std::string(4000, 'a'), "tray"};
  const AppConfig b{"https://b.example/" + std::string(9000, 'b'), "exit"};
  ASSERT_TRUE(save_app_config(a));
  std::mt19937 random(42);
  for (int round = 0; round < 15; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_app_config(i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const Result<AppConfig> loaded = load_app_config();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(*loaded == a || *loaded == b);
  }
}

}  // namespace
}  // namespace vellumark
