#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/handover.h"
#include "base/utf8.h"

namespace vellumark::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a launch that finds the lock held keeps trying the socket before it runs as an
// ordinary copy. The holder binds right after taking the lock, so this covers only that gap
// (two launches at the same instant) and a copy that is just ending.
constexpr auto kListenerWait = std::chrono::seconds(1);
constexpr auto kRetryPause = std::chrono::milliseconds(10);
// A running copy that drops us without an answer is usually ending; look again a few times.
constexpr int kLostAnswerRetries = 3;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string os_error(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// A directory only this user can enter: ours, with no access for anyone else.
bool is_private_directory(const std::string& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is what the XDG rules promise; otherwise a directory of our own in
// /tmp, which the sticky bit keeps others from replacing once we own it.
Result<std::string> runtime_directory(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    if (is_private_directory(xdg, true)) return std::string(xdg);
  }
  const std::string fallback =
      "/tmp/" + std::string(identifier) + "-" + std::to_string(static_cast<unsigned>(geteuid()));
  if (mkdir(fallback.c_str(), 0700) == 0) {
    chmod(fallback.c_str(), 0700);  // in case the umask took owner bits away
  } else if (errno != EEXIST) {
    return error(os_error("cannot create", fallback, errno));
  }
  // Never through a link: in /tmp anyone could have planted one under our name.
  if (!is_private_directory(fallback, false)) {
    return error("runtime directory " + fallback + " is not a directory private to this user");
  }
  return fallback;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Serving side.

struct Server {
  int lock_fd;
  int listen_fd;
  SecondLaunchHandler on_second_launch;
};

struct Connection {
  Server* server;
  int fd;
  std::string received;
};

void close_connection(Connection* connection) {
  close(connection->fd);
  delete connection;
}

void serve(Connection* connection, const HandOverHeader& header) {
  if (header.data_id == kSecondLaunchDataId) {
    SecondLaunch launch = decode_hand_over_text(
        std::string_view(connection->received).substr(kHandOverHeaderSize, header.byte_count));
    // Nothing may unwind through GLib's C frames; the other launch is answered either way.
    try {
      connection->server->on_second_launch(std::move(launch.arguments),
                                           std::move(launch.working_directory));
    } catch (...) {
    }
  }
  const std::string answer = encode_hand_over_answer(kHandOverAnswer);
  // Four bytes into an empty socket buffer: this does not block or come up short.
  send(connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

gboolean on_connection_readable(int fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) break;  // gone before a whole message arrived
    connection->received.append(chunk, static_cast<size_t>(n));
    if (connection->received.size() < kHandOverHeaderSize) continue;
    Result<HandOverHeader> header = parse_hand_over_header(connection->received);
    if (!header) break;
    if (connection->received.size() - kHandOverHeaderSize >= header->byte_count) {
      serve(connection, *header);
      break;
    }
  }
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(int fd, GIOCondition, gpointer data) {
  auto* server = static_cast<Server*>(data);
  for (;;) {
    const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return G_SOURCE_CONTINUE;
    }
    if (!peer_is_same_user(accepted)) {
      close(accepted);
      continue;
    }
    g_unix_fd_add(accepted, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  on_connection_readable, new Connection{server, accepted, {}});
  }
}

// Called with the lock held, so whatever sits at the socket path is a dead copy's.
Result<Fd> listen_at(const std::string& path) {
  Result<sockaddr_un> address = socket_address(path);
  if (!address) return error(address.error());
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return error(os_error("cannot create socket for", path, errno));
  fchmod(fd.get(), 0600);  // Linux gives the bound file the socket's mode
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return error(os_error("cannot remove stale", path, errno));
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return error(os_error("cannot bind", path, errno));
  }
  chmod(path.c_str(), 0600);
  if (listen(fd.get(), SOMAXCONN) != 0) return error(os_error("cannot listen on", path, errno));
  return fd;
}

// Launching side.

enum class Attempt { answered, no_listener, lost };

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool receive_exactly(int fd, std::string& out, size_t size) {
  char buffer[16];
  while (out.size() < size) {
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Waits for the answer as long as the running copy takes: it answers once its handler returns.
Attempt hand_over(const sockaddr_un& address, std::string_view frame) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Attempt::no_listener;
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Attempt::no_listener;
  std::string answer;
  if (!send_all(fd.get(), frame) || !receive_exactly(fd.get(), answer, kHandOverAnswerSize)) {
    return Attempt::lost;
  }
  return Attempt::answered;
}

// Empty when it cannot be read or is not valid UTF-8.
std::string working_directory() {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return {};
  std::string path(cwd);
  std::free(cwd);
  return is_valid_utf8(path) ? path : std::string();
}

enum class LockState { taken, held_elsewhere };

Result<LockState> try_lock(int fd, const std::string& path) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LockState::held_elsewhere;
    if (errno != EINTR) return error(os_error("cannot lock", path, errno));
  }
  return LockState::taken;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<InstanceRole> start_single_instance(std::string_view identifier,
                                           const std::vector<std::string>& arguments,
                                           SecondLaunchHandler on_second_launch) {
  if (!is_plain_name(identifier)) {
    return error("invalid single-instance identifier: " + std::string(identifier));
  }
  Result<std::string> directory = runtime_directory(identifier);
  if (!directory) return error(directory.error());
  const std::string lock_path = *directory + "/" + std::string(identifier) + "-sim";
  const std::string socket_path = *directory + "/" + std::string(identifier) + "-sic";
  Result<sockaddr_un> address = socket_address(socket_path);
  if (!address) return error(address.error());

  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return error(os_error("cannot open", lock_path, errno));

  std::string frame;  // built on first need: a first copy never sends one
  int lost_answers = 0;
  auto deadline = Clock::now() + kListenerWait;
  for (;;) {
    Result<LockState> state = try_lock(lock.get(), lock_path);
    if (!state) return error(state.error());
    if (*state == LockState::taken) {
      Result<Fd> listener = listen_at(socket_path);
      if (!listener) return error(listener.error());
      // Both stay open for the life of the process; the kernel drops the lock when it ends.
      auto* server = new Server{lock.release(), listener->release(), std::move(on_second_launch)};
      g_unix_fd_add(server->listen_fd, G_IO_IN, on_incoming, server);
      return InstanceRole::first;
    }
    if (frame.empty()) {
      frame = encode_hand_over_frame(kSecondLaunchDataId,
                                     encode_hand_over_text(working_directory(), arguments));
    }
    const Attempt attempt = hand_over(*address, frame);
    if (attempt == Attempt::answered) return InstanceRole::handed_over;
    if (attempt == Attempt::lost && ++lost_answers <= kLostAnswerRetries) {
      deadline = Clock::now() + kListenerWait;
    }
    if (Clock::now() >= deadline) return InstanceRole::ordinary;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace vellumark::platform
