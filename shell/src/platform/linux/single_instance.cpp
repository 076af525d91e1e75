#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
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
#include <list>
#include <memory>
#include <thread>
#include <utility>

#include "base/handover.h"
#include "base/utf8.h"
#include "platform/known_folders.h"

namespace vellumark::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a launch that finds the lock held keeps trying the socket before it runs as an
// ordinary copy. The holder binds right after taking the lock, so this covers only that gap
// (two launches at the same instant) and a copy that is just ending.
constexpr auto kListenerWait = std::chrono::seconds(1);
constexpr auto kRetryPause = milliseconds(10);

// The running copy's side. A launch connects and sends its whole message at once, so these
// limits only ever bite peers that are broken or hostile; when one is reached, the oldest
// unfinished connection gives way, so a real launch arriving in the middle is still served.
constexpr size_t kMaxConnections = 16;
// Room for two of the largest messages at once; each frame's buffer is sized by its header.
constexpr size_t kMaxPendingBytes = 2 * (kHandOverHeaderSize + kHandOverMaxBytes);
constexpr guint kFrameTimeLimitMs = 3000;
// Out of descriptors with nothing of ours to give back: stop watching the socket for a while
// rather than be woken for it without end.
constexpr guint kAcceptPauseMs = 250;
constexpr size_t kReadChunk = 64 * 1024;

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

// $XDG_RUNTIME_DIR when it is what the XDG rules promise. Otherwise a folder of ours in the
// user's cache folder, which nobody else can create first (anyone could in /tmp).
Result<std::string> runtime_directory(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    if (is_private_directory(xdg, true)) return std::string(xdg);
  }
  Result<std::string> cache = cache_folder();
  if (!cache) return error("no runtime directory and no cache folder: " + cache.error());
  if (g_mkdir_with_parents(cache->c_str(), 0700) != 0) {
    return error(os_error("cannot create", *cache, errno));
  }
  const std::string folder = *cache + "/" + std::string(identifier) + "-runtime";
  if (mkdir(folder.c_str(), 0700) == 0) {
    chmod(folder.c_str(), 0700);  // in case the umask took owner bits away
  } else if (errno != EEXIST) {
    return error(os_error("cannot create", folder, errno));
  }
  // Never through a link, and never one that others could have put things into.
  if (!is_private_directory(folder, false)) {
    return error("runtime directory " + folder + " is not a directory private to this user");
  }
  return folder;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

pid_t peer_process(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Serving side: lives on the main loop for the rest of the process.

class Server {
 public:
  Server(int listen_fd, SecondLaunchHandler handler)
      : listen_fd_(listen_fd), handler_(std::move(handler)) {
    watch_listener();
  }

 private:
  struct Connection {
    Connection(Server* owner, int socket) : server(owner), fd(socket) {}
    Server* server;
    int fd;
    guint watch = 0;
    guint timer = 0;
    std::string received;  // the frame so far, never more than its header announced
    size_t claimed = 0;    // bytes set aside for the whole frame once its header is in
  };
  using Iterator = std::list<Connection>::iterator;

  void watch_listener() { listen_watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_incoming, this); }

  static gboolean on_incoming(int, GIOCondition, gpointer data) {
    return static_cast<Server*>(data)->accept_some();
  }

  static gboolean on_resume(gpointer data) {
    static_cast<Server*>(data)->watch_listener();
    return G_SOURCE_REMOVE;
  }

  gboolean accept_some() {
    // A bounded batch, so that a peer connecting without pause cannot starve the rest of the loop.
    for (size_t n = 0; n < kMaxConnections; ++n) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        adopt(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Give back a descriptor of ours if we hold one; otherwise pause instead of spinning.
        if (!pending_.empty()) {
          drop(pending_.begin());
          continue;
        }
        listen_watch_ = 0;
        g_timeout_add(kAcceptPauseMs, on_resume, this);
        return G_SOURCE_REMOVE;
      }
      break;  // EAGAIN: all taken
    }
    return G_SOURCE_CONTINUE;
  }

  void adopt(int fd) {
    if (!peer_is_same_user(fd)) {
      close(fd);
      return;
    }
    if (pending_.size() >= kMaxConnections) drop(pending_.begin());
    pending_.emplace_back(this, fd);
    const Iterator it = std::prev(pending_.end());
    it->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              on_readable, &*it);
    it->timer = g_timeout_add(kFrameTimeLimitMs, on_too_slow, &*it);
    // A launch sends its message right after connecting, so it is usually here already.
    read_from(it);
  }

  static gboolean on_readable(int, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->server->read_from(connection->server->find(connection));
    return G_SOURCE_CONTINUE;  // read_from removed this source if the connection is done
  }

  static gboolean on_too_slow(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->timer = 0;  // ends with this call
    connection->server->drop(connection->server->find(connection));
    return G_SOURCE_REMOVE;
  }

  Iterator find(const Connection* connection) {
    return std::find_if(pending_.begin(), pending_.end(),
                        [connection](const Connection& c) { return &c == connection; });
  }

  void read_from(Iterator it) {
    Connection& c = *it;
    for (;;) {
      size_t want = kHandOverHeaderSize - std::min(c.received.size(), kHandOverHeaderSize);
      if (c.claimed) want = std::min(kReadChunk, c.claimed - c.received.size());
      const size_t old_size = c.received.size();
      c.received.resize(old_size + want);
      const ssize_t n = recv(c.fd, c.received.data() + old_size, want, 0);
      c.received.resize(old_size + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(it);  // gone before a whole message arrived
      if (!c.claimed && c.received.size() == kHandOverHeaderSize) {
        Result<HandOverHeader> header = parse_hand_over_header(c.received);
        if (!header) return drop(it);
        make_room(it, kHandOverHeaderSize + header->byte_count);
        c.claimed = kHandOverHeaderSize + header->byte_count;
        c.received.reserve(c.claimed);
        pending_bytes_ += c.claimed;
      }
      if (c.claimed && c.received.size() == c.claimed) return serve(it);
    }
  }

  // Oldest first, never the one asking.
  void make_room(Iterator asking, size_t bytes) {
    while (pending_bytes_ + bytes > kMaxPendingBytes) {
      const Iterator oldest =
          std::find_if(pending_.begin(), pending_.end(),
                       [&](const Connection& c) { return &c != &*asking && c.claimed; });
      if (oldest == pending_.end()) return;
      drop(oldest);
    }
  }

  // Takes the connection out of the pending list before anything runs, so that the handler may
  // run the loop or throw without leaving a half-removed entry behind.
  Connection detach(Iterator it) {
    if (it->watch) g_source_remove(it->watch);
    if (it->timer) g_source_remove(it->timer);
    pending_bytes_ -= it->claimed;
    Connection c = std::move(*it);
    pending_.erase(it);
    return c;
  }

  void drop(Iterator it) {
    if (it == pending_.end()) return;
    close(detach(it).fd);
  }

  void serve(Iterator it) {
    Connection c = detach(it);
    const Fd fd(c.fd);
    Result<HandOverHeader> header = parse_hand_over_header(c.received);
    // A launch that gave up waiting has gone: nobody is left to act for.
    pollfd p{fd.get(), 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) return;
    if (header->data_id == kSecondLaunchDataId) {
      SecondLaunch launch =
          decode_hand_over_text(std::string_view(c.received).substr(kHandOverHeaderSize));
      c.received = std::string();
      // Nothing may unwind through GLib's C frames; the other launch is answered either way.
      try {
        handler_(std::move(launch.arguments), std::move(launch.working_directory));
      } catch (...) {
      }
    }
    const std::string answer = encode_hand_over_answer(kHandOverAnswer);
    // Four bytes into an empty socket buffer: this does not block or come up short.
    send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  int listen_fd_;
  guint listen_watch_ = 0;
  SecondLaunchHandler handler_;
  std::list<Connection> pending_;  // oldest first
  size_t pending_bytes_ = 0;
};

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

enum class Attempt { answered, no_listener, busy, lost, timed_out };

struct Outcome {
  Attempt attempt;
  pid_t peer = 0;  // the running copy's process, once connected
};

// False when the deadline passes first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;  // an error or hang-up shows in the next send or receive
  }
}

Outcome hand_over(const sockaddr_un& address, std::string_view frame, Clock::time_point deadline) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return {Attempt::no_listener};
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // A full backlog answers EAGAIN: someone listens but does not take connections.
  if (rc != 0) return {errno == EAGAIN ? Attempt::busy : Attempt::no_listener};
  const pid_t peer = peer_process(fd.get());
  while (!frame.empty()) {
    const ssize_t n = send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n > 0) {
      frame.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return {Attempt::timed_out, peer};
    } else if (n < 0 && errno != EINTR) {
      return {Attempt::lost, peer};
    }
  }
  // The running copy answers once its handler has returned.
  std::string answer;
  char buffer[kHandOverAnswerSize];
  while (answer.size() < kHandOverAnswerSize) {
    const ssize_t n = recv(fd.get(), buffer, kHandOverAnswerSize - answer.size(), 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLIN, deadline)) return {Attempt::timed_out, peer};
    } else if (n == 0 || errno != EINTR) {
      return {Attempt::lost, peer};
    }
  }
  return {Attempt::answered, peer};
}

std::string no_answer_text(pid_t peer, milliseconds limit) {
  const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                       : std::to_string(limit.count()) + " ms";
  const std::string copy =
      peer > 0 ? "the running copy (process " + std::to_string(peer) + ")" : "the running copy";
  return copy + " did not answer the hand-over within " + within + "; it may be stopped or hung";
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
                                           SecondLaunchHandler on_second_launch,
                                           HandOverLimits limits) {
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
  const auto give_up = Clock::now() + limits.answer_time;
  auto no_listener_until = Clock::now() + kListenerWait;
  pid_t peer = 0;
  for (;;) {
    Result<LockState> state = try_lock(lock.get(), lock_path);
    if (!state) return error(state.error());
    if (*state == LockState::taken) {
      Result<Fd> listener = listen_at(socket_path);
      if (!listener) return error(listener.error());
      // Both stay open for the life of the process; the kernel drops the lock when it ends.
      lock.release();
      new Server(listener->release(), std::move(on_second_launch));
      return InstanceRole::first;
    }
    if (frame.empty()) {
      frame = encode_hand_over_frame(kSecondLaunchDataId,
                                     encode_hand_over_text(working_directory(), arguments));
    }
    const Outcome outcome = hand_over(*address, frame, give_up);
    if (outcome.attempt == Attempt::answered) return InstanceRole::handed_over;
    if (outcome.peer > 0) peer = outcome.peer;
    const auto now = Clock::now();
    if (outcome.attempt == Attempt::no_listener) {
      if (now >= no_listener_until) return InstanceRole::ordinary;
    } else {
      // Someone holds the lock and listens: wait for it, not for a listener. A copy that drops
      // us without an answer is usually ending and lets go of the lock in a moment.
      no_listener_until = now + kListenerWait;
      if (now >= give_up) return error(no_answer_text(peer, limits.answer_time));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace vellumark::platform
