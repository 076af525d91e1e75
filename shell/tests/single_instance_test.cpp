// The guard across real processes: each copy is a forked child with its own GLib main context,
// all sharing one temporary runtime directory, as copies of the program share the user's.

#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handover.h"

namespace vellumark::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kId = "com.vellumark.test";

const char* role_name(InstanceRole role) {
  switch (role) {
    case InstanceRole::first:
      return "first";
    case InstanceRole::handed_over:
      return "handed_over";
    case InstanceRole::ordinary:
      return "ordinary";
  }
  return "?";
}

void write_line(int fd, const json& line) {
  const std::string text = line.dump() + "\n";
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

struct CopyOptions {
  std::vector<std::string> arguments = {"/usr/bin/vellumark-desktop"};
  std::string working_directory{};  // chdir here first when set
  std::chrono::milliseconds handler_delay{0};
  int start_gate = -1;  // read one byte from this pipe first, to start copies at the same instant
};

// One launch of the program in a child process. It reports its role, how long the guard took and
// every hand-over it handles as JSON lines; a `first` copy keeps running its main loop.
class Copy {
 public:
  explicit Copy(const std::string& identifier, CopyOptions options = {}) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(out[0]);
      run_child(identifier, options, out[1]);
    }
    close(out[1]);
    out_ = out[0];
  }
  Copy(const Copy&) = delete;
  ~Copy() {
    kill_now();
    close(out_);
  }

  // The next line the copy wrote, or nothing within the time limit.
  std::optional<json> next(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        json line = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string role() {
    std::optional<json> line = next();
    if (!line) return "no report";
    if (line->contains("error")) return "error: " + (*line)["error"].get<std::string>();
    return (*line)["role"];
  }

  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  // Waits for a copy that ends by itself and returns its exit status.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  [[noreturn]] static void run_child(const std::string& identifier, const CopyOptions& options,
                                     int out) {
    if (options.start_gate >= 0) {
      char c;
      [[maybe_unused]] ssize_t n = read(options.start_gate, &c, 1);
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(3);
    }
    const std::thread::id main_thread = std::this_thread::get_id();
    auto handler = [&](std::vector<std::string> arguments, std::string working_directory) {
      std::this_thread::sleep_for(options.handler_delay);
      write_line(out, {{"arguments", arguments},
                       {"working_directory", working_directory},
                       {"on_main_thread", std::this_thread::get_id() == main_thread &&
                                              g_main_context_is_owner(g_main_context_default())}});
    };
    const auto start = std::chrono::steady_clock::now();
    Result<InstanceRole> role = start_single_instance(identifier, options.arguments, handler);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!role) {
      write_line(out, {{"error", role.error()}});
      _exit(2);
    }
    write_line(out, {{"role", role_name(*role)},
                     {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
    if (*role == InstanceRole::first) g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    _exit(0);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/single-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);  // mode 0700, as a runtime directory is
    runtime_dir_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_dir_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_dir_) {
      setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(runtime_dir_);
  }

  std::string socket_path() const { return runtime_dir_ + "/" + kId + "-sic"; }
  std::string lock_path() const { return runtime_dir_ + "/" + kId + "-sim"; }

  // Connects to the running copy as another launch would, without the guard.
  int connect_raw() const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Sends bytes and returns what comes back before the running copy closes the connection.
  std::string exchange_raw(const std::string& bytes, bool close_after_send = false) const {
    int fd = connect_raw();
    if (fd < 0) return "no connection";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_after_send) shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[64];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, n);
    close(fd);
    return answer;
  }

  std::string runtime_dir_;
  std::optional<std::string> saved_runtime_dir_;
};

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsAndWorkingDirectoryToTheRunningCopy) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");

  const std::string work = runtime_dir_ + "/work";
  fs::create_directory(work);
  Copy second(kId, {.arguments = {"/usr/bin/vellumark-desktop", "a|b", "", "鹭岚"},
                    .working_directory = work});
  EXPECT_EQ(second.role(), "handed_over");
  EXPECT_EQ(second.wait_exit(), 0);

  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"/usr/bin/vellumark-desktop", "a", "b", "", "鹭岚"}));
  EXPECT_EQ((*handled)["working_directory"], work);
  EXPECT_EQ((*handled)["on_main_thread"], true);

  // A working directory whose name is not UTF-8 is handed over as empty.
  const std::string odd = runtime_dir_ + "/\xFF";
  fs::create_directory(odd);
  Copy third(kId, {.working_directory = odd});
  EXPECT_EQ(third.role(), "handed_over");
  handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["working_directory"], "");
  EXPECT_EQ((*handled)["arguments"], json({"/usr/bin/vellumark-desktop"}));

  EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, SecondLaunchGetsItsAnswerOnlyAfterTheHandlerReturns) {
  Copy first(kId, {.handler_delay = 600ms});
  ASSERT_EQ(first.role(), "first");
  Copy second(kId);
  std::optional<json> report = second.next();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["role"], "handed_over");
  EXPECT_GE((*report)["ms"].get<int>(), 600);
  EXPECT_TRUE(first.next(0ms)) << "the handler had returned before the answer";
}

TEST_F(SingleInstance, StartAfterACopyWasKilledIsAFirstStart) {
  Copy killed(kId);
  ASSERT_EQ(killed.role(), "first");
  killed.kill_now();
  ASSERT_TRUE(fs::is_socket(socket_path())) << "the killed copy's socket file stays behind";

  Copy next(kId);
  ASSERT_EQ(next.role(), "first");
  Copy later(kId, {.arguments = {"prog", "again"}});
  EXPECT_EQ(later.role(), "handed_over");
  std::optional<json> handled = next.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "again"}));
}

TEST_F(SingleInstance, LockHeldButNobodyAnsweringStartsAnOrdinaryCopy) {
  int lock = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  // First with no socket file at all, then with a dead one left behind.
  for (bool stale_socket : {false, true}) {
    if (stale_socket) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket_path().c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(fd);
    }
    Copy copy(kId);
    std::optional<json> report = copy.next();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["role"], "ordinary") << stale_socket;
    EXPECT_LT((*report)["ms"].get<int>(), 2000) << "the wait for a listener is bounded";
    EXPECT_EQ(copy.wait_exit(), 0);
  }
  close(lock);
}

TEST_F(SingleInstance, CopiesStartedAtTheSameInstantEndAsOneFirstAndOneHandOver) {
  for (int round = 0; round < 20; ++round) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    Copy a(kId, {.arguments = {"prog", "a"}, .start_gate = gate[0]});
    Copy b(kId, {.arguments = {"prog", "b"}, .start_gate = gate[0]});
    ASSERT_EQ(write(gate[1], "go", 2), 2);  // one byte each: both start now
    close(gate[0]);
    close(gate[1]);
    const std::string role_a = a.role();
    const std::string role_b = b.role();
    ASSERT_EQ((std::multiset<std::string>{role_a, role_b}),
              (std::multiset<std::string>{"first", "handed_over"}))
        << "round " << round;
    Copy& first = role_a == "first" ? a : b;
    std::optional<json> handled = first.next();
    ASSERT_TRUE(handled) << "round " << round;
    EXPECT_EQ((*handled)["arguments"][1], &first == &a ? "b" : "a");
    // Each round leaves its socket behind for the next one to clear.
    first.kill_now();
  }
}

TEST_F(SingleInstance, AnswersEveryWellFormedMessageButHandlesOnlySecondLaunches) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  const std::string text =
      encode_hand_over_text("/w", std::vector<std::string>{"prog", "--quit-for-install"});
  const std::string answer = encode_hand_over_answer(kHandOverAnswer);

  EXPECT_EQ(exchange_raw(encode_hand_over_frame(7, text)), answer);
  // Too large, or cut short: dropped without an answer and without a call.
  std::string oversized = encode_hand_over_frame(kSecondLaunchDataId, "");
  oversized.replace(4, 4, "\xFF\xFF\xFF\xFF"s);
  EXPECT_EQ(exchange_raw(oversized), "");
  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, text).substr(0, 12), true),
            "");
  EXPECT_FALSE(first.next(200ms));

  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, text)), answer);
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "--quit-for-install"}));
  EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, SocketAndLockAreForThisUserOnly) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  struct stat st {};
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SingleInstance, RefusesAPeerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  // Open the way on purpose, so that only the peer check stands in between.
  chmod(runtime_dir_.c_str(), 0755);
  chmod(socket_path().c_str(), 0666);
  const std::string frame = encode_hand_over_frame(
      kSecondLaunchDataId, encode_hand_over_text("/w", std::vector<std::string>{"intruder"}));
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string answer = exchange_raw(frame);
    _exit(answer == "no connection" ? 4 : answer.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, and was dropped without an answer";
  EXPECT_FALSE(first.next(200ms));
}

TEST_F(SingleInstance, WithoutAPrivateRuntimeDirectoryUsesOneOfItsOwnUnderTmp) {
  const std::string id = "com.vellumark.test-" + std::to_string(getpid());
  const std::string fallback = "/tmp/" + id + "-" + std::to_string(geteuid());
  fs::remove_all(fallback);

  // Unset, and set to a directory others can enter: both fall back.
  unsetenv("XDG_RUNTIME_DIR");
  Copy first(id);
  EXPECT_EQ(first.role(), "first");
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_socket(fallback + "/" + id + "-sic"));

  chmod(runtime_dir_.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  Copy second(id);
  EXPECT_EQ(second.role(), "handed_over");
  first.kill_now();

  // A fallback directory that others can write to is refused, not used.
  chmod(fallback.c_str(), 0777);
  Copy refused(id);
  EXPECT_EQ(refused.role().rfind("error: ", 0), 0u);
  fs::remove_all(fallback);
}

}  // namespace
}  // namespace vellumark::platform
