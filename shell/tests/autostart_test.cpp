// Start at sign-in through the XDG autostart folder of a temporary configuration home.

#include "app/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_output.h"
#include "platform/autostart.h"
#include "temp_home.h"
#include "wait_until.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

class AutoStart : public ::testing::Test {
 protected:
  std::filesystem::path entry() const {
    return home.root() / "config/autostart/VellumarkDesktop.desktop";
  }
  TempHome home;
};

TEST_F(AutoStart, OnTwiceLeavesOneEntryStartingThisProgram) {
  ASSERT_TRUE(set_auto_start(true));
  ASSERT_TRUE(set_auto_start(true));
  const auto folder = entry().parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  const std::string text = TempHome::read(entry());
  const std::string program = *platform::running_program_path();
  EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
}

TEST_F(AutoStart, OffTwiceSucceedsAndRemovesTheEntry) {
  ASSERT_TRUE(set_auto_start(true));
  ASSERT_TRUE(set_auto_start(false));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(set_auto_start(false));
}

TEST_F(AutoStart, OffCreatesNoFolder) {
  EXPECT_TRUE(set_auto_start(false));
  EXPECT_FALSE(std::filesystem::exists(home.root() / "config"));
}

TEST_F(AutoStart, AnUnusableFolderFailsAtOpeningAndChangesNothing) {
  std::filesystem::create_directories(home.root() / "config");
  TempHome::write(home.root() / "config/autostart", "a file in the folder's place");
  for (const bool enable : {true, false}) {
    const Status status = set_auto_start(enable);
    EXPECT_EQ(status.error(), "RegOpenKeyEx failed: 20");  // ENOTDIR
  }
  EXPECT_EQ(TempHome::read(home.root() / "config/autostart"), "a file in the folder's place");
}

TEST_F(AutoStart, AnEntryThatCannotBeReplacedOrRemovedNamesTheStep) {
  // A folder in the entry's place: neither renamed over nor unlinked.
  std::filesystem::create_directories(entry() / "inside");
  EXPECT_EQ(set_auto_start(true).error(), "RegSetValueEx failed: 21");  // EISDIR
  EXPECT_EQ(set_auto_start(false).error(), "RegDeleteValue failed: 21");
  EXPECT_TRUE(std::filesystem::is_directory(entry() / "inside"));
}

// What the probe (the program's stand-in beside this test) prints for "on" or "off", run from
// `path`.
std::string run_probe(const fs::path& path, const char* argument) {
  return testing::child_output([&](int out) {
    dup2(out, STDOUT_FILENO);
    execl(path.c_str(), path.c_str(), argument, static_cast<char*>(nullptr));
  });
}

// Has GLib's own desktop-entry loader read the entry and start what it names, with
// VELLUMARK_PROBE_MARK set to `mark`; false when the loader refuses the entry.
bool launch_with_glib(const fs::path& entry, const fs::path& mark) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return false;
  GAppLaunchContext* context = g_app_launch_context_new();
  g_app_launch_context_setenv(context, "VELLUMARK_PROBE_MARK", mark.c_str());
  GError* failure = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, context, &failure);
  if (failure != nullptr) {
    ADD_FAILURE() << failure->message;
    g_error_free(failure);
  }
  g_object_unref(context);
  g_object_unref(info);
  return launched;
}

// The program at awkward paths: the entry it writes for itself is escaped by the desktop-entry
// rules, and GLib's loader (that of GNOME, Cinnamon, MATE, Xfce…) accepts it and starts that
// very program.
TEST_F(AutoStart, AnyProgramPathIsStartedByGlibsLoader) {
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "autostart_probe";
  const std::string root = home.root().string();
  ASSERT_EQ(root.find_first_of("\"`$\\% \t\n"), std::string::npos) << "a plain temporary folder";
  struct Case {
    std::string place;  // below the temporary folder
    std::string exec;   // the Exec line's value after the temporary folder, as the file holds it
  };
  const std::vector<Case> cases = {
      {"/a b/say \"hi\"", R"(/a b/say \\"hi\\"")"},
      {"/$HOME/`id` 'x';y", R"(/\\$HOME/\\`id\\` 'x';y")"},
      {"/back\\slash", R"(/back\\\\slash")"},
      {"/tab\tand\nline", R"(/tab\tand\nline")"},
      {"/鹭岚 é", R"(/鹭岚 é")"},
      {"/100%/%u %%f", R"(/100%%/%%u %%%%f")"},
      {"/50% \"$x\" \\`", R"(/50%% \\"\\$x\\" \\\\\\`")"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const fs::path program = root + c.place;
    fs::create_directories(program.parent_path());
    fs::copy_file(probe, program);
    ASSERT_EQ(run_probe(program, "on"), "ok");
    const std::string shell =
        c.place.find('%') == std::string::npos ? "" : R"(/bin/sh -c "exec \\"\\$0\\"" )";
    EXPECT_EQ(
        TempHome::read(entry()),
        "[Desktop Entry]\nType=Application\nName=鹭岚\nIcon=vellumark-desktop\nExec=" + shell +
            "\"" + root + c.exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    const fs::path mark = home.root() / ("started-" + std::to_string(++round));
    ASSERT_TRUE(launch_with_glib(entry(), mark)) << "GLib's loader refused the entry";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(mark); }, std::chrono::seconds(30)));
    EXPECT_TRUE(testing::wait_until([&] { return TempHome::read(mark) == program.string(); }));
  }
}

// What the probe at `path` prints for "on" when `meanwhile` has run after it started.
std::string run_probe_after(const fs::path& path, const std::function<void()>& meanwhile) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execl(path.c_str(), path.c_str(), "on", "wait", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string text;
  char buf[256];
  bool ran = false;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
    if (!ran && text.starts_with("running\n")) {
      meanwhile();
      close(in[1]);
      ran = true;
      text.erase(0, 8);
    }
  }
  if (!ran) close(in[1]);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// An upgrade replaces the program file while the program runs; the kernel then names the running
// file by its path with " (deleted)" after it. The entry names the path, and GLib's loader starts
// the new file from it. A file removed and not replaced, or one that cannot be run, gets no entry
// and an error; a file whose name truly ends so keeps its name.
TEST_F(AutoStart, AProgramFileReplacedWhileItRunsIsNamedByItsPath) {
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "autostart_probe";
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const fs::path& program)> meanwhile;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"replaced", "vellumark-desktop",
       [&](const fs::path& program) {
         const fs::path upgrade = program.string() + ".new";
         fs::copy_file(probe, upgrade);
         fs::rename(upgrade, program);
       },
       "ok"},
      {"removed", "vellumark-desktop", [](const fs::path& program) { fs::remove(program); },
       "RegSetValueEx failed: 2"},  // ENOENT
      // Not even root may run a file without an execute bit, nor a folder.
      {"left without execute bits", "vellumark-desktop",
       [](const fs::path& program) {
         fs::permissions(program,
                         fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                         fs::perm_options::remove);
       },
       "RegSetValueEx failed: 13"},  // EACCES
      {"a folder in its place", "vellumark-desktop",
       [](const fs::path& program) {
         fs::remove(program);
         fs::create_directory(program);
       },
       "RegSetValueEx failed: 13"},
      {"named so", "vellumark-desktop (deleted)", [](const fs::path&) {}, "ok"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = home.root() / ("app-" + std::to_string(++round));
    const fs::path program = folder / c.name;
    fs::create_directories(folder);
    fs::copy_file(probe, program);
    ASSERT_TRUE(set_auto_start(false));
    EXPECT_EQ(run_probe_after(program, [&] { c.meanwhile(program); }), c.answer);
    if (c.answer != "ok") {
      EXPECT_FALSE(fs::exists(entry()));
      continue;
    }
    EXPECT_NE(TempHome::read(entry()).find("\nExec=\"" + program.string() + "\"\n"),
              std::string::npos)
        << TempHome::read(entry());
    const fs::path mark = folder / "started";
    ASSERT_TRUE(launch_with_glib(entry(), mark)) << "GLib's loader refused the entry";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(mark); }, std::chrono::seconds(30)));
    EXPECT_TRUE(testing::wait_until([&] { return TempHome::read(mark) == program.string(); }));
  }
}

// A path that is not UTF-8 cannot be named in an entry: the step fails, and an entry written
// before stays as it was.
TEST_F(AutoStart, AProgramPathThatIsNotUtf8IsRefused) {
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "autostart_probe";
  const fs::path program = home.root() / "caf\xE9";
  fs::copy_file(probe, program);
  ASSERT_TRUE(set_auto_start(true));
  const std::string before = TempHome::read(entry());
  EXPECT_EQ(run_probe(program, "on"), "RegSetValueEx failed: 84");  // EILSEQ
  EXPECT_EQ(TempHome::read(entry()), before);
}

}  // namespace
}  // namespace vellumark
