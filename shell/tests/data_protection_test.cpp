#include "platform/data_protection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"
#include "wait_until.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using platform::protect_for_user;
using platform::unprotect_for_user;
using testing::TempHome;
using testing::wait_until;

void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

GPid spawn(const std::vector<std::string>& args, int* stdin_fd = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* err = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, flags, die_with_parent, nullptr,
                                &pid, stdin_fd, nullptr, nullptr, &err)) {
    ADD_FAILURE() << args[0] << ": " << err->message;
    g_clear_error(&err);
  }
  return pid;
}

void stop(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// One private session bus for the whole process (the bus connection is made once per process);
// it activates nothing, so a Secret Service runs only while a test runs one.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vellumark-bus-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const fs::path config = dir_ / "bus.conf";
    TempHome::write(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
        "<busconfig><type>session</type><listen>unix:path=" +
            (dir_ / "bus").string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>");
    daemon_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "bus"); })) << "no bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "bus").string()).c_str(), 1);
  }
  void TearDown() override {
    stop(daemon_);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
  GPid daemon_ = 0;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

bool secret_service_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

class DataProtection : public ::testing::Test {
 protected:
  ~DataProtection() override { stop_keyring(); }

  // A keyring daemon keeping its keyrings under `data_home`, its login keyring unlocked with a
  // password when `unlock` (as a desktop login does), else left as a fresh daemon has it.
  void start_keyring(const fs::path& data_home, bool unlock = true) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const fs::path runtime = home.root() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int in = -1;
    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) args.push_back("--unlock");
    keyring_ = spawn(args, &in);
    if (unlock) {
      ASSERT_EQ(write(in, "login", 5), 5);
    }
    close(in);
    ASSERT_TRUE(wait_until(secret_service_on_bus)) << "the keyring daemon did not come up";
    setenv("XDG_DATA_HOME", (home.root() / "data").c_str(), 1);
  }

  void stop_keyring() {
    stop(keyring_);
    wait_until([] { return !secret_service_on_bus(); });
  }

  fs::path key_file() const { return home.data_dir() / "data-protection.key"; }

  TempHome home{false};
  GPid keyring_ = 0;
};

std::string opened(const std::string& sealed) {
  const Result<std::string> r = unprotect_for_user(sealed);
  return r ? "ok: " + *r : r.error();
}

TEST_F(DataProtection, SecretServiceKeepsTheKey) {
  start_keyring(home.root() / "keyrings-a");
  const std::string password = "pässwörd-秘密";
  const Result<std::string> sealed = protect_for_user(password);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ((*sealed)[0], 1) << "format version first";
  EXPECT_EQ((*sealed)[1], 1) << "key from the Secret Service";
  EXPECT_EQ(sealed->find(password), std::string::npos);
  EXPECT_NE(*protect_for_user(password), *sealed) << "a fresh nonce each time";
  EXPECT_EQ(opened(*sealed), "ok: " + password);
  EXPECT_EQ(opened(*protect_for_user("")), "ok: ");
  EXPECT_FALSE(fs::exists(key_file())) << "no key file while the Secret Service serves";

  // Another keyring (another user's, or a new one) does not open it; the first one again does.
  stop_keyring();
  start_keyring(home.root() / "keyrings-b");
  EXPECT_EQ(opened(*sealed), "CryptUnprotectData failed");
  stop_keyring();
  start_keyring(home.root() / "keyrings-a");
  EXPECT_EQ(opened(*sealed), "ok: " + password);
}

TEST_F(DataProtection, WithoutSecretServiceAPrivateKeyFileServes) {
  const Result<std::string> sealed = protect_for_user("hunter2");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ((*sealed)[1], 2) << "key from the key file";
  EXPECT_EQ(opened(*sealed), "ok: hunter2");
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  EXPECT_EQ(fs::file_size(key_file()), 33u);
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home.config_dir())) << "never in the configuration directory";

  // A key file that others may read is not trusted.
  fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(opened(*sealed), "CryptUnprotectData failed");
  EXPECT_EQ(protect_for_user("x").error(), "CryptProtectData failed");
  fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::remove);
  EXPECT_EQ(opened(*sealed), "ok: hunter2");

  // Under another key it does not open.
  fs::remove(key_file());
  ASSERT_TRUE(protect_for_user("other"));
  EXPECT_EQ(opened(*sealed), "CryptUnprotectData failed");
}

TEST_F(DataProtection, AKeyringThatWouldPromptIsPassedOver) {
  start_keyring(home.root() / "keyrings-fresh", /*unlock=*/false);
  const Result<std::string> sealed = protect_for_user("p");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ((*sealed)[1], 2);
  EXPECT_EQ(opened(*sealed), "ok: p");
}

TEST_F(DataProtection, DamagedBytesDoNotOpen) {
  const std::string sealed = *protect_for_user("secret");
  ASSERT_EQ(opened(sealed), "ok: secret");
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string damaged = sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_EQ(opened(damaged), "CryptUnprotectData failed") << "byte " << i;
  }
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{41}, sealed.size() - 1})
    EXPECT_EQ(opened(sealed.substr(0, length)), "CryptUnprotectData failed") << length;
  EXPECT_EQ(opened(sealed + "x"), "CryptUnprotectData failed");
}

}  // namespace
}  // namespace vellumark
