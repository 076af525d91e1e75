// The guard across real processes: each copy is a forked child with its own GLib main context,
// all sharing one temporary runtime directory, as copies of the program share the user's.

#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/handover.h"
#include "wait_until.h"

namespace vellumark::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::wait_until;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Most copies share this identifier, so they contend for one socket and one lock in the temporary
// runtime directory.
constexpr const char* kId = "com.vellumark.test";

// Turns the guard's result into the names the child reports and the tests compare. "?" covers a
// value outside the three listed.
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

// Writes one JSON document per line, so the parent can split the pipe stream at newlines. A short
// or failed write is ignored, and the parent then sees no report within its time limit.
void write_line(int fd, const json& line) {
  const std::string text = line.dump() + "\n";
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

struct CopyOptions {
  // With no options, a copy hands over exactly this one argument.
  std::vector<std::string> arguments = {"/usr/bin/vellumark-desktop"};
  std::string working_directory{};  // chdir here first when set
  // Sleep before the handler reports. It shows that a second launch is answered only after the
  // handler returns.
  std::chrono::milliseconds handler_delay{0};
  int start_gate = -1;  // read one byte from this pipe first, to start copies at the same instant
  std::string throw_on{};  // the handler throws when the arguments hold this
  // Tests shorten this so that a launch nobody answers fails quickly.
  std::chrono::milliseconds answer_time = HandOverLimits{}.answer_time;
  int descriptor_room = -1;  // a first copy may then open only this many more descriptors
};

// Huge arguments are reported by their size: the report goes through a pipe.
json report_of(const std::vector<std::string>& arguments) {
  json out = json::array();
  for (const std::string& a : arguments) {
    // For example, a 5000-byte argument reports as "<5000 bytes>".
    out.push_back(a.size() > 1000 ? "<" + std::to_string(a.size()) + " bytes>" : a);
  }
  return out;
}

// Lets a process open only about `room` more descriptors from now on.
void limit_descriptors(int room) {
  // Open numbers are skipped when counting free ones below the limit. The descriptor that lists
  // /proc/self/fd is itself among them and closes afterwards, so the room is only approximate.
  std::set<int> open_fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    open_fds.insert(std::stoi(entry.path().filename().string()));
  }
  int limit = 0;
  // Raises the limit until `room` unused numbers lie below it. For example, with {0,1,2,5} open
  // and room 4, the numbers 3, 4, 6 and 7 count as free, so the limit ends at 8.
  for (int free_numbers = 0; free_numbers < room; ++limit) {
    if (!open_fds.contains(limit)) ++free_numbers;
  }
  // Descriptors already open above the limit stay usable.
  rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  // Sets both the soft and the hard limit, so the copy cannot raise them again. A failure aborts
  // the child.
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) std::abort();
}

// What a process has used of the processor so far, and the most memory it has held.
std::chrono::milliseconds cpu_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces, so fields are read after the last ')' and the
  // space after it. The first field read is then field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks at 100
    // ticks per second give 2500 ms.
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

long peak_memory_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the spaces after the label and stops at " kB". -1 means the line was not found.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// One launch of the program in a child process. It reports its role, how long the guard took and
// every hand-over it handles as JSON lines; a `first` copy keeps running its main loop.
class Copy {
 public:
  // The child keeps only the write end and never returns from run_child. The parent keeps only the
  // read end, so its reads see end of file once the child exits.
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
  // Reaps any copy still running, so no child outlives its test.
  ~Copy() {
    kill_now();
    close(out_);
  }

  // The next line the copy wrote, or nothing within the time limit: only a bound against hanging,
  // generous for a loaded machine.
  std::optional<json> next(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Lines already buffered are handed out one per call, before any waiting.
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        json line = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // A negative remaining time is clamped to zero, because poll treats a negative timeout as
      // waiting forever.
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      // Zero means the child closed the pipe, so no more lines can come.
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid() const { return pid_; }

  std::string role(std::chrono::milliseconds limit = 20s) {
    std::optional<json> line = next(limit);
    if (!line) return "no report";
    // Failures become a string starting "error: ", so tests compare roles and errors alike.
    if (line->contains("error")) return "error: " + (*line)["error"].get<std::string>();
    return (*line)["role"];
  }

  bool running() {
    if (pid_ <= 0) return false;
    // waitpid with WNOHANG gives 0 while the child runs. Otherwise pid_ is cleared, so later calls
    // never signal a reused process id.
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  // Waits for a copy that ends by itself and returns its exit status.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A copy ended by a signal gives -1, unlike the exit codes 0, 2 and 3 that run_child uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill_now() {
    // Once pid_ is cleared, repeated calls, including the destructor's, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Ends with _exit, so the parent's exit handlers never run in the child. Exit code 3 means chdir
  // failed, 2 means the guard returned an error, and 0 means a normal end.
  [[noreturn]] static void run_child(const std::string& identifier, const CopyOptions& options,
                                     int out) {
    if (options.start_gate >= 0) {
      char c;
      // Blocks until the parent writes. Each gated child takes exactly one byte.
      [[maybe_unused]] ssize_t n = read(options.start_gate, &c, 1);
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(3);
    }
    const std::thread::id main_thread = std::this_thread::get_id();
    // The handler captures options and the pipe end by reference. This holds because the child
    // never leaves this function while its main loop runs.
    auto handler = [&](std::vector<std::string> arguments, std::string working_directory) {
      std::this_thread::sleep_for(options.handler_delay);
      if (!options.throw_on.empty() &&
          std::ranges::find(arguments, options.throw_on) != arguments.end()) {
        throw std::runtime_error("handler failed");
      }
      // on_main_thread is true only when the call comes on the thread that started the guard and
      // that thread owns the default GLib context, as during main-loop dispatch.
      write_line(out, {{"arguments", report_of(arguments)},
                       {"working_directory", working_directory},
                       {"on_main_thread", std::this_thread::get_id() == main_thread &&
                                              g_main_context_is_owner(g_main_context_default())}});
    };
    // A handed-over copy's "ms" includes its wait for the running copy's answer.
    const auto start = std::chrono::steady_clock::now();
    Result<InstanceRole> role = start_single_instance(identifier, options.arguments, handler,
                                                      {.answer_time = options.answer_time});
    const auto took = std::chrono::steady_clock::now() - start;
    if (!role) {
      write_line(out, {{"error", role.error()}});
      _exit(2);
    }
    write_line(out, {{"role", role_name(*role)},
                     {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
    if (*role == InstanceRole::first) {
      // The limit is applied after the guard has set up, so only the later accepts are starved.
      if (options.descriptor_room >= 0) limit_descriptors(options.descriptor_room);
      // The loop is never quit, so a first copy runs until the test kills it.
      g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class SingleInstance : public ::testing::Test {
 protected:
  // Copies forked later inherit these variables. The saved values, unset ones included, are
  // restored in TearDown.
  void SetUp() override {
    char pattern[] = "/tmp/single-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);  // mode 0700, as a runtime directory is
    runtime_dir_ = pattern;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(name);
      saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    // Where a fallback would go: never the real user's folder.
    setenv("XDG_CACHE_HOME", (runtime_dir_ + "/cache").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // Also clears the sockets and cache folders that copies created under it.
    fs::remove_all(runtime_dir_);
  }

  // The tests expect the guard to name its files after the identifier, with these suffixes.
  std::string socket_path() const { return runtime_dir_ + "/" + kId + "-sic"; }
  std::string lock_path() const { return runtime_dir_ + "/" + kId + "-sim"; }

  // Connects to the running copy as another launch would, without the guard.
  int connect_raw() const {
    // Gives -1 when nothing listens, for example on a stale socket file.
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
    // An empty answer means the connection was dropped without an answer. This differs from "no
    // connection".
    int fd = connect_raw();
    if (fd < 0) return "no connection";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The half-close lets the running copy see end of stream on a cut-short message instead of
    // waiting for the rest.
    if (close_after_send) shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[64];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, n);
    close(fd);
    return answer;
  }

  // Opens many connections that send nothing; returns their descriptors.
  std::vector<int> idle_connections(int count) const {
    // Failed connects are left out, so the result can be shorter than count. The callers assert
    // the size.
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      const int fd = connect_raw();
      if (fd >= 0) fds.push_back(fd);
    }
    return fds;
  }

  std::string runtime_dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Closed by the running copy: end of stream or an error, rather than still waiting.
bool closed_by_peer(int fd) {
  // With a zero timeout, a socket with nothing pending counts as open. A readable socket counts as
  // closed if recv reads 0 or fails, and as open if a byte arrives.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

size_t count_closed(const std::vector<int>& fds) {
  return static_cast<size_t>(std::ranges::count_if(fds, closed_by_peer));
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// The expected list shows "a|b" arriving as the two arguments "a" and "b". The empty argument and
// the non-ASCII text pass unchanged.
TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsAndWorkingDirectoryToTheRunningCopy) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");

  const std::string work = runtime_dir_ + "/work";
  fs::create_directory(work);
  Copy second(kId, {.arguments = {"/usr/bin/vellumark-desktop", "a|b", "", "鹭岚"},
                    .working_directory = work});
  EXPECT_EQ(second.role(), "handed_over");
  // Exit 0 shows that a handed-over copy ends by itself.
  EXPECT_EQ(second.wait_exit(), 0);

  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"/usr/bin/vellumark-desktop", "a", "b", "", "鹭岚"}));
  EXPECT_EQ((*handled)["working_directory"], work);
  EXPECT_EQ((*handled)["on_main_thread"], true);

  // A working directory whose name is not UTF-8 is handed over as empty.
  const std::string odd = runtime_dir_ + "/\xFF";
  fs::create_directory(odd);
  // No arguments are given, so the default program path alone is handed over.
  Copy third(kId, {.working_directory = odd});
  EXPECT_EQ(third.role(), "handed_over");
  handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["working_directory"], "");
  EXPECT_EQ((*handled)["arguments"], json({"/usr/bin/vellumark-desktop"}));

  EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, SecondLaunchGetsItsAnswerOnlyAfterTheHandlerReturns) {
  // The handler sleeps 600 ms, so a report of at least 600 ms proves the second launch waited.
  Copy first(kId, {.handler_delay = 600ms});
  ASSERT_EQ(first.role(), "first");
  Copy second(kId);
  std::optional<json> report = second.next();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["role"], "handed_over");
  EXPECT_GE((*report)["ms"].get<int>(), 600);
  // A zero timeout succeeds only if the handler's line was already written when the second copy
  // reported.
  EXPECT_TRUE(first.next(0ms)) << "the handler had returned before the answer";
}

TEST_F(SingleInstance, StartAfterACopyWasKilledIsAFirstStart) {
  Copy killed(kId);
  ASSERT_EQ(killed.role(), "first");
  // SIGKILL leaves the copy no chance to remove its socket file.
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
  // While the test process holds the lock, the guard sees another copy running, yet nothing
  // answers on the socket.
  int lock = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  // First with no socket file at all, then with a dead one left behind.
  for (bool stale_socket : {false, true}) {
    if (stale_socket) {
      // Binding and then closing leaves a socket file that nobody listens on, so a connect to it
      // is refused.
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket_path().c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(fd);
    }
    Copy copy(kId);
    // The limit is longer than the default because the copy may wait for a listener before
    // becoming ordinary.
    std::optional<json> report = copy.next(30s);
    ASSERT_TRUE(report) << "the wait for a listener is bounded";
    EXPECT_EQ((*report)["role"], "ordinary") << stale_socket;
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
    // Both children are forked and blocked on the gate before this write.
    ASSERT_EQ(write(gate[1], "go", 2), 2);  // one byte each: both start now
    close(gate[0]);
    close(gate[1]);
    const std::string role_a = a.role();
    const std::string role_b = b.role();
    ASSERT_EQ((std::multiset<std::string>{role_a, role_b}),
              (std::multiset<std::string>{"first", "handed_over"}))
        << "round " << round;
    // The winner must report the loser's argument: if "a" wins it gets "b", and the reverse.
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

  // A frame with id 7 is answered like any well-formed one. Yet the later check shows it caused no
  // handler call, even though it carries the installer switch.
  EXPECT_EQ(exchange_raw(encode_hand_over_frame(7, text)), answer);
  // Too large, or cut short: dropped without an answer and without a call.
  std::string oversized = encode_hand_over_frame(kSecondLaunchDataId, "");
  // Overwrites the four header bytes at offset 4, which this test and the flood test use as the
  // declared size.
  oversized.replace(4, 4, "\xFF\xFF\xFF\xFF"s);
  EXPECT_EQ(exchange_raw(oversized), "");
  // Only the first 12 bytes are sent, then the write side is half-closed.
  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, text).substr(0, 12), true),
            "");

  // The first call the copy makes is for this one: none of the above was handled.
  const std::string served = encode_hand_over_text("/w", std::vector<std::string>{"prog", "ok"});
  // The first handled line being this one proves that the earlier frames made no call.
  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, served)), answer);
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "ok"}));
  EXPECT_TRUE(first.running());
}

TEST_F(SingleInstance, SocketAndLockAreForThisUserOnly) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  struct stat st {};
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  // The socket must be exactly 0600. For the lock, only the group and other bits are checked.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SingleInstance, RefusesAPeerOfAnotherUser) {
  // Only root can switch to another user id. 65534 serves as that other user below.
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
    // The exit code tells the parent what happened: 3 means the user switch failed, 4 no
    // connection, 0 connected but no answer, and 1 an answer came.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string answer = exchange_raw(frame);
    _exit(answer == "no connection" ? 4 : answer.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, and was dropped without an answer";
  // The directory is made private again before a launch by the same user.
  chmod(runtime_dir_.c_str(), 0700);
  Copy own(kId, {.arguments = {"prog", "own user"}});
  EXPECT_EQ(own.role(), "handed_over");
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "own user"})) << "the intruder was handled";
}

TEST_F(SingleInstance, WithoutAPrivateRuntimeDirectoryUsesAFolderOfItsOwnInTheCache) {
  // The pid keeps the identifier, and its /tmp name, distinct between concurrent runs.
  const std::string id = "com.vellumark.test-" + std::to_string(getpid());
  const std::string cache = runtime_dir_ + "/cache";  // not there yet
  const std::string folder = cache + "/" + id + "-runtime";
  // What another user could plant in /tmp under the name we used to fall back to.
  const std::string squatted = "/tmp/" + id + "-" + std::to_string(geteuid());
  // Making it world-writable and, as root, giving it to another user mimics a planted directory.
  // It must stay empty.
  fs::create_directory(squatted);
  chmod(squatted.c_str(), 0777);
  if (geteuid() == 0) [[maybe_unused]]
    int rc = chown(squatted.c_str(), 65534, 65534);

  // Unset, and set to a directory others can enter: both use the same folder.
  unsetenv("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR unset, the guard is expected to create the folder under the
  // XDG_CACHE_HOME that SetUp pointed inside the temporary directory.
  Copy first(id);
  EXPECT_EQ(first.role(), "first");
  struct stat st {};
  // lstat rather than stat, so a symlink in place of the folder does not pass as a directory.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_socket(folder + "/" + id + "-sic"));
  EXPECT_TRUE(fs::is_empty(squatted));

  // Once the runtime directory is 0755, the second copy must still reach the first through the
  // same cache folder, which it shows by handing over.
  chmod(runtime_dir_.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  Copy second(id);
  EXPECT_EQ(second.role(), "handed_over");
  // The first copy is killed, so each refused copy below meets only the spoiled folder.
  first.kill_now();
  unsetenv("XDG_RUNTIME_DIR");

  // A folder that others could have put things into, or that is not ours, is refused.
  const std::string other = runtime_dir_ + "/elsewhere";
  fs::create_directory(other);
  chmod(other.c_str(), 0700);
  const std::vector<std::function<void()>> spoilers = {
      [&] { chmod(folder.c_str(), 0777); },
      [&] {
        fs::remove_all(folder);
        fs::create_directory_symlink(other, folder);
      },
      [&] {
        if (geteuid() == 0) [[maybe_unused]]
          int rc = chown(folder.c_str(), 65534, 65534);
      },
  };
  // Each round recreates a private folder, spoils it one way, and expects the error to start with
  // "runtime directory " followed by the folder path.
  for (size_t i = 0; i < spoilers.size(); ++i) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    chmod(folder.c_str(), 0700);
    spoilers[i]();
    // Without root the chown did nothing, so the folder is still valid.
    if (i == 2 && geteuid() != 0) continue;  // only root can give a folder away
    Copy refused(id);
    EXPECT_EQ(refused.role().rfind("error: runtime directory " + folder, 0), 0u) << i;
  }
  // This folder lies in /tmp, outside the fixture's directory, so TearDown would not remove it.
  fs::remove_all(squatted);
}

TEST_F(SingleInstance, IdleConnectionsAreFewAndShortLivedAndALaunchStillGetsThrough) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  const std::vector<int> idle = idle_connections(200);
  ASSERT_EQ(idle.size(), 200u);

  Copy launch(kId, {.arguments = {"prog", "amid idle connections"}});
  std::optional<json> report = launch.next();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["role"], "handed_over");
  // Under 2 s shows the launch was not queued behind the idle connections.
  EXPECT_LT((*report)["ms"].get<int>(), 2000) << "waited for idle connections to end";
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "amid idle connections"}));

  // Only a few are kept at all, and those not for long.
  EXPECT_TRUE(wait_until([&] { return count_closed(idle) >= idle.size() - 16; }, 10s))
      << count_closed(idle) << " closed";
  EXPECT_TRUE(wait_until([&] { return count_closed(idle) == idle.size(); }, 15s))
      << count_closed(idle) << " closed";
  close_all(idle);
}

TEST_F(SingleInstance, OutOfDescriptorsTheCopyNeitherSpinsNorTurnsALaunchAway) {
  // With room for about four more descriptors, most of the 40 connections below cannot be
  // accepted.
  Copy first(kId, {.descriptor_room = 4});
  ASSERT_EQ(first.role(), "first");
  const std::vector<int> idle = idle_connections(40);

  const auto cpu_before = cpu_time_of(first.pid());
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // a window to measure the processor time in
  const auto cpu = cpu_time_of(first.pid()) - cpu_before;
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  // Using under a quarter of the window on the processor shows the copy is not retrying accepts in
  // a busy loop.
  EXPECT_LT(cpu * 4, wall) << "busy for " << cpu.count() << " ms of the window";

  Copy launch(kId, {.arguments = {"prog", "out of descriptors"}});
  std::optional<json> report = launch.next();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["role"], "handed_over");
  EXPECT_LT((*report)["ms"].get<int>(), 2000);
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "out of descriptors"}));
  close_all(idle);
}

TEST_F(SingleInstance, UnfinishedMessagesTogetherHoldBoundedMemory) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  const long before = peak_memory_kib(first.pid());

  // Each claims the largest message and sends all of it but the last byte.
  std::string frame = encode_hand_over_frame(kSecondLaunchDataId, "");
  // The same header bytes as in the oversize check, set here to the largest size. The body is one
  // byte short, so no message ever completes.
  frame.replace(4, 4, "\0\0\0\x01"s);
  frame.append(kHandOverMaxBytes - 1, 'x');
  struct Sender {
    int fd;
    size_t sent = 0;
  };
  std::vector<Sender> senders;
  for (int fd : idle_connections(24)) {
    // Non-blocking, so one full socket buffer cannot stall the pass over the others.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    senders.push_back({fd});
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Runs until every sender has sent all of its frame or been dropped, or 60 s pass. busy is
  // recomputed on each pass.
  for (size_t busy = senders.size(); busy > 0 && std::chrono::steady_clock::now() < deadline;) {
    std::vector<pollfd> polls;
    for (const Sender& s : senders) {
      if (s.fd >= 0 && s.sent < frame.size()) polls.push_back({s.fd, POLLOUT, 0});
    }
    busy = polls.size();
    // If no send is pending, the poll list is empty, so the wait is 100 ms, busy is 0 and the loop
    // ends.
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (Sender& s : senders) {
      if (s.fd < 0 || s.sent == frame.size()) continue;
      const ssize_t n = send(s.fd, frame.data() + s.sent, frame.size() - s.sent, MSG_NOSIGNAL);
      if (n > 0) s.sent += static_cast<size_t>(n);
      // EAGAIN means the buffer is full and the send is retried. Any other error means the
      // connection was dropped.
      if (n < 0 && errno != EAGAIN) {
        close(s.fd);  // dropped by the running copy
        s.fd = -1;
      }
    }
  }
  // The growth of the peak resident size, in MiB. For example, 40960 KiB more reads as 40.
  const long grown_mib = (peak_memory_kib(first.pid()) - before) / 1024;
  EXPECT_LT(grown_mib, 100) << "MiB held at the peak";

  Copy launch(kId, {.arguments = {"prog", "after the flood"}});
  EXPECT_EQ(launch.role(), "handed_over");
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "after the flood"}));
  for (const Sender& s : senders) {
    if (s.fd >= 0) close(s.fd);
  }
}

TEST_F(SingleInstance, TheLargestMessageIsHandledAndOneByteMoreIsNot) {
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  const std::string prefix = "/w|prog|";
  // The text is exactly kHandOverMaxBytes long, trailing NUL included. The reported argument size
  // leaves the NUL out.
  std::string text = prefix + std::string(kHandOverMaxBytes - prefix.size() - 1, 'x') + '\0';
  ASSERT_EQ(text.size(), kHandOverMaxBytes);

  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, text)),
            encode_hand_over_answer(kHandOverAnswer));
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  // "/w" does not appear among the arguments. It arrives as the working directory.
  EXPECT_EQ(
      (*handled)["arguments"],
      json({"prog", "<" + std::to_string(kHandOverMaxBytes - prefix.size() - 1) + " bytes>"}));

  // One more filler byte makes the text one byte over the largest size.
  text.insert(prefix.size(), "x");
  EXPECT_EQ(exchange_raw(encode_hand_over_frame(kSecondLaunchDataId, text)), "");
  Copy launch(kId, {.arguments = {"prog", "next"}});
  EXPECT_EQ(launch.role(), "handed_over");
  handled = first.next();
  ASSERT_TRUE(handled);
  // The next handled line must be the launch's own, so the oversized text made no call.
  EXPECT_EQ((*handled)["arguments"], json({"prog", "next"})) << "the oversized one was handled";
}

TEST_F(SingleInstance, AHandlerThatThrowsStillAnswersAndTheCopyServesOn) {
  Copy first(kId, {.throw_on = "boom"});
  ASSERT_EQ(first.role(), "first");
  Copy failing(kId, {.arguments = {"prog", "boom"}});
  EXPECT_EQ(failing.role(), "handed_over");
  // The handed-over copy still got its answer and exits 0.
  EXPECT_EQ(failing.wait_exit(), 0);
  Copy next(kId, {.arguments = {"prog", "next"}});
  EXPECT_EQ(next.role(), "handed_over");
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  EXPECT_EQ((*handled)["arguments"], json({"prog", "next"}));
  EXPECT_TRUE(first.running());
}

// Holds the lock and listens as a running copy would, and drops the first `drops` connections
// without an answer (a copy that is ending, or broken).
class DroppingCopy {
 public:
  // Takes the lock before listening, so a launch sees a copy running. Any failed step aborts.
  DroppingCopy(const std::string& lock_path, const std::string& socket_path, int drops)
      : lock_(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
        listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) std::abort();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      std::abort();
    }
    // Polls in 20 ms steps so stop_ is checked regularly, which keeps the join in the destructor
    // short.
    thread_ = std::thread([this, drops] {
      for (int n = 0; !stop_;) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        // The first `drops` connections are closed unread. Later ones have their header and body
        // read in full, then get a well-formed answer.
        if (n++ >= drops) {
          char header[kHandOverHeaderSize];
          if (recv(fd, header, sizeof header, MSG_WAITALL) == sizeof header) {
            std::string text(parse_hand_over_header({header, sizeof header})->byte_count, '\0');
            recv(fd, text.data(), text.size(), MSG_WAITALL);
            const std::string answer = encode_hand_over_answer(kHandOverAnswer);
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          }
        }
        close(fd);
      }
    });
  }
  // The socket file stays behind. The test below removes it itself.
  ~DroppingCopy() {
    stop_ = true;
    thread_.join();
    close(listener_);
    close(lock_);
  }
  int connections() const { return connections_; }

 private:
  int lock_;
  int listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(SingleInstance, ALaunchDroppedWithoutAnAnswerTriesAgain) {
  // Two drops: the launch tries again and is answered on its third connection.
  DroppingCopy running(lock_path(), socket_path(), 2);
  Copy launch(kId);
  EXPECT_EQ(launch.role(), "handed_over");
  EXPECT_EQ(launch.wait_exit(), 0);
  EXPECT_EQ(running.connections(), 3);
}

TEST_F(SingleInstance, ALaunchEndsWithAnErrorWhenTheRunningCopyNeverAnswers) {
  {
    // Always dropped.
    DroppingCopy running(lock_path(), socket_path(), 1000000);
    // The error names getpid() because DroppingCopy runs inside the test process.
    Copy launch(kId, {.answer_time = 1s});
    EXPECT_EQ(launch.role(), "error: the running copy (process " + std::to_string(getpid()) +
                                 ") did not answer the hand-over within 1 s; it may be stopped "
                                 "or hung");
    // At least two connections show that the launch tried again before giving up.
    EXPECT_GE(running.connections(), 2);
  }
  fs::remove(socket_path());

  // Stopped: connecting and sending still succeed, the answer never comes.
  Copy first(kId);
  ASSERT_EQ(first.role(), "first");
  // SIGSTOP leaves the process and its listening socket in place, but none of its code runs.
  ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
  Copy launch(kId, {.arguments = {"prog", "gave up"}, .answer_time = 1s});
  std::optional<json> report = launch.next(10s);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["error"], "the running copy (process " + std::to_string(first.pid()) +
                                    ") did not answer the hand-over within 1 s; it may be "
                                    "stopped or hung");
  // 2 is run_child's exit code after the guard fails.
  EXPECT_EQ(launch.wait_exit(), 2);
  ASSERT_EQ(kill(first.pid(), SIGCONT), 0);

  // Once it runs again it serves the next launch, and not the one that gave up.
  Copy next(kId, {.arguments = {"prog", "next"}});
  EXPECT_EQ(next.role(), "handed_over");
  std::optional<json> handled = first.next();
  ASSERT_TRUE(handled);
  // Getting "next" first shows the launch that gave up made no handler call.
  EXPECT_EQ((*handled)["arguments"], json({"prog", "next"}));
}

}  // namespace
}  // namespace vellumark::platform
