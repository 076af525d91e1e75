#include "app/config_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_output.h"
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

// What is not a regular file is refused after opening it without waiting, and a file past the
// bound is refused before it is read; each is a load's failure with its own text.
TEST_F(ConfigFiles, LoadsReadOnlyRegularFilesOfBoundedSize) {
  home.make_config_dir();
  const fs::path file = home.config_file("app-config.json");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"a 2 GiB file", [&] { fs::resize_file(file, 2ull << 30); }, "File too large (os error 27)"},
      {"one byte past 16 MiB", [&] { TempHome::write(file, "{}" + std::string(16 << 20, ' ')); },
       "File too large (os error 27)"},
      {"16 MiB", [&] { TempHome::write(file, "{}" + std::string((16 << 20) - 2, ' ')); },
       R"({"apiBaseUrl":null,"closeAction":null})"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.name == "a 2 GiB file") TempHome::write(file, "");
    c.make();
    auto loading = std::async(std::launch::async, [] { return load_app_config(); });
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the load waits";
      // A writer that comes and goes lets a reader blocked on the FIFO go on.
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const Result<AppConfig> loaded = loading.get();
    EXPECT_EQ(loaded ? record_to_json(*loaded) : loaded.error(), c.expected) << c.name;
  }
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

// True while the process holds a file in `directory` open: the new file of a save under way.
bool writing_in(pid_t pid, const fs::path& directory) {
  const std::string inside = directory.string() + "/";
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
    if (fs::read_symlink(fd.path(), ignored).string().starts_with(inside)) return true;
  return false;
}

// A copy of the program killed outright while it saves, again and again: the file is always one
// whole record, the old or the new, never empty or cut short; the next save leaves nothing else.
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
    // Stopped at random moments until it is caught with its new file open: each kill lands in
    // the middle of a save.
    bool caught = false;
    for (int attempt = 0; attempt < 2000 && !caught; ++attempt) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      kill(child, SIGSTOP);
      waitpid(child, nullptr, WUNTRACED);
      caught = writing_in(child, home.config_dir());
      if (!caught) kill(child, SIGCONT);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(caught) << "round " << round << ": never caught saving";
    const Result<AppConfig> loaded = load_app_config();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(*loaded == a || *loaded == b);
    ASSERT_TRUE(save_app_config(a));
    EXPECT_EQ(entries_of(home.config_dir()), std::vector<std::string>{"app-config.json"});
  }
}

// The system ends the process in the middle of writing the new file (past its file-size limit):
// the old file stays whole and there is no temporary file, not even for a next save to remove.
TEST_F(ConfigFiles, EndedMidWriteLeavesNothingBehind) {
  home.make_config_dir();
  ASSERT_TRUE(save_app_config(AppConfig{"https://service.example/", "tray"}));
  const std::string before = TempHome::read(home.config_file("app-config.json"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_DUMPABLE, 0);  // the signal's core dump, not wanted here
    rlimit small{};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_DFL);
    (void)save_app_config(AppConfig{"https://another.example/" + std::string(4000, 'x'), "exit"});
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(TempHome::read(home.config_file("app-config.json")), before);
  EXPECT_EQ(entries_of(home.config_dir()), std::vector<std::string>{"app-config.json"});
}

TEST_F(ConfigFiles, ASaveRemovesWhatAnEarlierCrashOfItsOwnLeft) {
  home.make_config_dir();
  const std::vector<std::string> others = {
      ".app-config.json.backup",           // the user's
      ".app-config.json.saving-AbC1234",   // not a name of ours
      ".window-state.json.saving-AbC123",  // another file's, left for its own save
  };
  for (const std::string& name : others) TempHome::write(home.config_file(name), "kept");
  TempHome::write(home.config_file(".app-config.json.saving-AbC123"), "an old copy");
  ASSERT_TRUE(save_app_config(AppConfig{}));
  auto names = entries_of(home.config_dir());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = others;
  expected.push_back("app-config.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(ConfigFiles, ASaveGoesThroughSymbolicLinksToTheFileTheyName) {
  home.make_config_dir();
  const fs::path dotfiles = home.root() / "dotfiles";
  fs::create_directories(dotfiles);
  TempHome::write(dotfiles / "settings.json", "{}");
  // A relative link to a relative link to the file.
  fs::create_symlink("../../dotfiles/link", home.config_file("app-config.json"));
  fs::create_symlink("settings.json", dotfiles / "link");
  const AppConfig config{"https://service.example/", "tray"};
  ASSERT_TRUE(save_app_config(config));
  EXPECT_EQ(fs::read_symlink(home.config_file("app-config.json")), "../../dotfiles/link");
  EXPECT_EQ(fs::read_symlink(dotfiles / "link"), "settings.json");
  EXPECT_EQ(TempHome::read(dotfiles / "settings.json"), record_to_pretty_json(config));
  EXPECT_EQ(*load_app_config(), config);
  EXPECT_EQ(entries_of(home.config_dir()), std::vector<std::string>{"app-config.json"});

  // A link to a file that is not there yet: the file is made where the link points.
  fs::create_symlink(dotfiles / "bounds.json", home.config_file("window-state.json"));
  ASSERT_TRUE(save_window_bounds(WindowBounds{1, 2, 3, 4, true}));
  EXPECT_TRUE(fs::is_symlink(home.config_file("window-state.json")));
  EXPECT_EQ(*load_window_bounds(), (WindowBounds{1, 2, 3, 4, true}));
  auto names = entries_of(dotfiles);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bounds.json", "link", "settings.json"}));

  // A link to itself fails as opening it would.
  fs::create_symlink("login-profiles.json", home.config_file("login-profiles.json"));
  EXPECT_EQ(save_record_file(login_profiles_path(), LoginProfilesFile{}).error(),
            "Too many levels of symbolic links (os error 40)");
}

// Runs `body` as a user other than root (root may write any file): in a child that gives the
// test's home to "nobody" and becomes that user. Its text comes back through a pipe.
std::string as_ordinary_user(const fs::path& home, const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  return testing::child_output([&](int out) {
    constexpr uid_t nobody = 65534;
    std::error_code ignored;
    lchown(home.c_str(), nobody, nobody);
    for (const auto& entry : fs::recursive_directory_iterator(home, ignored))
      lchown(entry.path().c_str(), nobody, nobody);
    if (setgid(nobody) != 0 || setuid(nobody) != 0) return;
    const std::string text = body();
    (void)!write(out, text.data(), text.size());
  });
}

TEST_F(ConfigFiles, AFileTheUserMadeReadOnlyFailsAsWritingInPlaceWouldAndStays) {
  home.make_config_dir();
  const fs::path file = home.config_file("app-config.json");
  ASSERT_TRUE(save_app_config(AppConfig{"https://service.example/", "tray"}));
  const std::string before = TempHome::read(file);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string outcome = as_ordinary_user(home.root(), [] {
    const Status saved = save_app_config(AppConfig{"https://another.example/", "exit"});
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
  EXPECT_EQ(TempHome::read(file), before);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(entries_of(home.config_dir()), std::vector<std::string>{"app-config.json"});
}

}  // namespace
}  // namespace vellumark
