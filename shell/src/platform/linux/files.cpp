#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/file_writes.h"

namespace vellumark::platform {
namespace {

Error os_error(int code) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not be in `buf`.
  const char* message = strerror_r(code, buf, sizeof buf);
  return error(std::string(message) + " (os error " + std::to_string(code) + ")");
}

Status status_of(int code) {
  if (code != 0) return os_error(code);
  return {};
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool attributes_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_whole_file(const std::string& path) {
  // Opening never waits (a FIFO with no writer, a device); what it opened is then looked at.
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxFileSize)) return os_error(EFBIG);
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A file may grow while it is read, or not tell its size (as those under /proc).
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) return os_error(EFBIG);
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Status replace_file(const std::string& path, std::string_view bytes) {
  return status_of(write_file_beside(path, bytes, true));
}

Status create_new_file(const std::string& path, std::string_view bytes) {
  return status_of(write_file_beside(path, bytes, false));
}

Status create_directories(const std::string& path) { return status_of(make_directories(path)); }

}  // namespace vellumark::platform
