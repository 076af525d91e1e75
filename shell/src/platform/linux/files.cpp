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

Error last_os_error() { return os_error(errno); }

// Writes all of `bytes`, resuming after interrupted or partial writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool attributes_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_error(code);
    }
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

int write_file_beside(const std::string& path, std::string_view bytes, bool replace, mode_t mode) {
  const std::string directory = directory_of(path);
  std::string temporary = directory + "/." + file_name_of(path) + ".XXXXXX";
  // mkostemp creates the file with mode 0600, which is what private files want.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int code = 0;
  if (mode != 0600 && ::fchmod(fd, mode) != 0) code = errno;
  if (code == 0 && (!write_all(fd, bytes) || ::fsync(fd) != 0)) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0) {
    const int placed = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::link(temporary.c_str(), path.c_str());
    if (placed != 0) code = errno;
  }
  ::unlink(temporary.c_str());  // after a rename there is nothing left to remove
  if (code != 0) return code;
  // The new name reaches the disk with the directory; a failure here changes nothing the
  // caller could act on.
  if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int make_directories(const std::string& path) {
  std::string prefix;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    prefix = path.substr(0, slash);
    at = slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

namespace {

Status status_of(int code) {
  if (code != 0) return os_error(code);
  return {};
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes) {
  return status_of(write_file_beside(path, bytes, true));
}

Status create_new_file(const std::string& path, std::string_view bytes) {
  return status_of(write_file_beside(path, bytes, false));
}

Status create_directories(const std::string& path) { return status_of(make_directories(path)); }

}  // namespace vellumark::platform
