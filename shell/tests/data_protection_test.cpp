#include "platform/data_protection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.h"
#include "wait_until.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using platform::UserKeys;
using testing::TempHome;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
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
  kill(pid, SIGCONT);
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

  // The daemon stops where it stands and answers nothing, as a hung one; or goes on again.
  void pause_keyring() { kill(keyring_, SIGSTOP); }
  void resume_keyring() { kill(keyring_, SIGCONT); }

  fs::path key_file() const { return home.data_dir() / "data-protection.key"; }

  // The keys of a new run of the program.
  void new_run() { keys.emplace(); }

  // Sealed by this run's keys, waiting for the keyring until the deadline.
  std::string seal(const std::string& plain, Clock::duration wait = seconds(5)) {
    const Result<std::string> r = keys->protect(plain, Clock::now() + wait);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  }
  std::string opened(const std::string& sealed, Clock::duration wait = seconds(5)) {
    const Result<std::string> r = keys->unprotect(sealed, Clock::now() + wait);
    return r ? "ok: " + *r : r.error();
  }

  TempHome home{false};
  GPid keyring_ = 0;
  std::optional<UserKeys> keys{std::in_place};
};

// How many items hold the program's key in the running keyring.
size_t keys_in_keyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "purpose", "password-protection");
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    ADD_FAILURE() << err->message;
    g_clear_error(&err);
    return 0;
  }
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  const size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return count;
}

// Sealed bytes of the right form that name the keyring's key.
std::string sealed_under_keyring_key() {
  std::string bytes(2 + 24 + 16, '\0');
  bytes[0] = 1;
  bytes[1] = 1;
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(DataProtection, SecretServiceKeepsTheKey) {
  start_keyring(home.root() / "keyrings-a");
  const std::string password = "pässwörd-秘密";
  const std::string sealed = seal(password);
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(sealed[0], 1) << "format version first";
  EXPECT_EQ(sealed[1], 1) << "key from the Secret Service";
  EXPECT_EQ(sealed.find(password), std::string::npos);
  EXPECT_NE(seal(password), sealed) << "a fresh nonce each time";
  EXPECT_EQ(opened(sealed), "ok: " + password);
  EXPECT_EQ(opened(seal("")), "ok: ");
  EXPECT_FALSE(fs::exists(key_file())) << "no key file while the Secret Service serves";
  EXPECT_EQ(keys_in_keyring(), 1u);

  // Another keyring (another user's, or a new one) does not open it in a new run; the first one
  // again does.
  stop_keyring();
  start_keyring(home.root() / "keyrings-b");
  new_run();
  EXPECT_EQ(opened(sealed), "CryptUnprotectData failed");
  stop_keyring();
  start_keyring(home.root() / "keyrings-a");
  new_run();
  EXPECT_EQ(opened(sealed), "ok: " + password);
}

TEST_F(DataProtection, TheKeyOnceReadServesTheWholeRun) {
  start_keyring(home.root() / "keyrings");
  const std::string first = seal("first");
  ASSERT_EQ(first[1], 1);

  // A keyring that no longer answers, or another one, is not asked again: a look-up could not
  // answer by the deadline, and the seal would fall back on the key file.
  pause_keyring();
  const std::string second = seal("second", seconds(1));
  EXPECT_EQ(second[1], 1) << "sealed with the kept key, not the key file";
  EXPECT_EQ(opened(first, seconds(1)), "ok: first");
  stop_keyring();
  start_keyring(home.root() / "other-keyrings");
  EXPECT_EQ(opened(second), "ok: second");
  EXPECT_EQ(keys_in_keyring(), 0u) << "nothing made in the other keyring";
  EXPECT_FALSE(fs::exists(key_file()));
}

// The ids of this process's threads but the caller's; when `asleep`, nothing unless each of them
// sleeps, as each does once whatever it had to ask a stopped keyring is on its way.
std::optional<std::set<std::string>> other_threads(bool asleep = false) {
  const std::string self = std::to_string(gettid());
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const std::string id = task.path().filename();
    if (id == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (asleep && (name_end == std::string::npos || line.substr(name_end, 3) != ") S"))
      return std::nullopt;
    ids.insert(id);
  }
  return ids;
}

TEST_F(DataProtection, SavesWaitingTogetherOnAnEmptyKeyringMakeOneKey) {
  start_keyring(home.root() / "keyrings");
  // The saves all start while the keyring is held, so any look-ups they set off stand at its
  // door together and hear "no key" together when it answers.
  pause_keyring();
  const std::set<std::string> before = *other_threads();
  constexpr size_t kSaves = 8;
  std::vector<std::string> sealed(kSaves);
  std::vector<std::thread> saves;
  for (size_t i = 0; i < kSaves; ++i)
    saves.emplace_back([&, i] { sealed[i] = seal("pw " + std::to_string(i), seconds(60)); });
  // Still for five looks in a row: every look-up a save set off is waiting for the keyring.
  std::set<std::string> waiting;
  size_t still = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::optional<std::set<std::string>> now = other_threads(true);
        still = now ? still + 1 : 0;
        if (now) waiting = *now;
        return still >= 5;
      },
      seconds(30)));
  std::erase_if(waiting, [&](const std::string& id) { return before.contains(id); });
  // Beside the saves themselves, the one look-up they all wait for.
  EXPECT_EQ(waiting.size(), kSaves + 1);
  resume_keyring();
  for (std::thread& save : saves) save.join();

  EXPECT_EQ(keys_in_keyring(), 1u);
  new_run();
  for (size_t i = 0; i < kSaves; ++i) {
    EXPECT_EQ(sealed[i].substr(0, 2), std::string("\x01\x01", 2))
        << i << ": under the keyring's key";
    EXPECT_EQ(opened(sealed[i]), "ok: pw " + std::to_string(i)) << i << " in the next run";
  }
}

TEST_F(DataProtection, AHungKeyringHoldsACallOnlyUntilItsDeadline) {
  start_keyring(home.root() / "keyrings");
  const std::string in_keyring = seal("kept in the keyring");

  new_run();
  pause_keyring();
  auto start = Clock::now();
  const std::string in_file = seal("p", seconds(1));
  EXPECT_LT(seconds_since(start), 10.0) << "the bus alone waits 25 s a call";
  EXPECT_EQ(in_file[1], 2) << "sealed under the key file meanwhile";
  start = Clock::now();
  EXPECT_EQ(opened(in_keyring, seconds(1)), "key store unavailable");
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_EQ(opened(in_file, seconds(1)), "ok: p");

  // The keyring answers late: its key serves from then on, and the look-up made no other.
  resume_keyring();
  EXPECT_TRUE(
      wait_until([&] { return opened(in_keyring) == "ok: kept in the keyring"; }, seconds(30)));
  EXPECT_EQ(seal("q")[1], 1);
  EXPECT_EQ(keys_in_keyring(), 1u);
  EXPECT_EQ(opened(in_file), "ok: p");
}

TEST_F(DataProtection, ALookUpNobodyWaitsForAnyMoreMakesNoKey) {
  start_keyring(home.root() / "keyrings");
  pause_keyring();
  EXPECT_EQ(seal("p", seconds(1))[1], 2);

  // The look-up the save gave up on learns that there is no key, and makes none; only a save
  // that waits for it does.
  resume_keyring();
  EXPECT_EQ(opened(sealed_under_keyring_key(), seconds(30)), "CryptUnprotectData failed");
  EXPECT_EQ(keys_in_keyring(), 0u);
  EXPECT_EQ(seal("q")[1], 1);
  EXPECT_EQ(keys_in_keyring(), 1u);
}

// A key the keyring holds but does not hand over now (hung, locked, gone from the bus) is a
// refusal of its own: the bytes may open later, and say nothing of damage. Only a keyring that
// answers tells a key that is gone, or bytes that are damaged.
TEST_F(DataProtection, AKeyTheKeyringCannotHandOverNowIsNoDamage) {
  const fs::path keyrings = home.root() / "keyrings";
  start_keyring(keyrings);
  const std::string sealed = seal("pw");
  const std::string empty = seal("");
  ASSERT_EQ(sealed[1], 1);
  ASSERT_EQ(empty[1], 1);
  std::string damaged = sealed;
  damaged.back() = static_cast<char>(damaged.back() ^ 0x01);

  new_run();
  pause_keyring();
  const std::string in_file = seal("in the file", seconds(1));
  ASSERT_EQ(in_file[1], 2);
  const auto unreadable_now = [&](const char* why, Clock::duration wait) {
    SCOPED_TRACE(why);
    EXPECT_EQ(opened(sealed, wait), "key store unavailable");
    EXPECT_EQ(opened(damaged, wait), "key store unavailable") << "no key to tell damage by";
    EXPECT_EQ(opened(empty, wait), "ok: ") << "the empty text is known by its length";
    EXPECT_EQ(opened(in_file, wait), "ok: in the file") << "the key file needs no keyring";
  };
  unreadable_now("hung", seconds(1));

  stop_keyring();
  start_keyring(keyrings, /*unlock=*/false);
  new_run();
  unreadable_now("locked", seconds(5));

  stop_keyring();
  new_run();
  unreadable_now("not on the bus", seconds(5));

  start_keyring(keyrings);
  new_run();
  EXPECT_EQ(opened(sealed), "ok: pw");
  EXPECT_EQ(opened(damaged), "CryptUnprotectData failed");
  EXPECT_EQ(keys_in_keyring(), 1u);
}

TEST_F(DataProtection, WithoutSecretServiceAPrivateKeyFileServes) {
  const std::string sealed = seal("hunter2");
  EXPECT_EQ(sealed[1], 2) << "key from the key file";
  EXPECT_EQ(opened(sealed), "ok: hunter2");
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  EXPECT_EQ(fs::file_size(key_file()), 33u);
  EXPECT_EQ(fs::status(key_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home.config_dir())) << "never in the configuration directory";

  // A key file that others may read is not trusted.
  fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(opened(sealed), "CryptUnprotectData failed");
  EXPECT_EQ(keys->protect("x", Clock::now()).error(), "CryptProtectData failed");
  fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::remove);
  EXPECT_EQ(opened(sealed), "ok: hunter2");

  // Under another key it does not open.
  fs::remove(key_file());
  seal("other");
  EXPECT_EQ(opened(sealed), "CryptUnprotectData failed");
}

TEST_F(DataProtection, AKeyringThatWouldPromptIsPassedOver) {
  start_keyring(home.root() / "keyrings-fresh", /*unlock=*/false);
  const std::string sealed = seal("p");
  EXPECT_EQ(sealed[1], 2);
  EXPECT_EQ(opened(sealed), "ok: p");
}

TEST_F(DataProtection, DamagedBytesDoNotOpen) {
  const std::string sealed = seal("secret");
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
