// Whole-file writes that a crash cannot cut short and that leave nothing behind.

#include "platform/linux/file_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vellumark::platform {
namespace {

constexpr int kMaxLinks = 40;  // as many as the system follows in a path
// What a temporary file's name adds to the file's: "." name ".saving-" and six random letters.
constexpr char kSavingTag[] = ".saving-";
constexpr size_t kRandomLetters = 6;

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

// `path` with its last component's links followed to the end, as opening it would.
int follow_links(std::string& path) {
  for (int hops = 0;; ++hops) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;  // no link (any more)
    if (static_cast<size_t>(n) == target.size()) return ENAMETOOLONG;
    if (hops == kMaxLinks) return ELOOP;
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
  }
}

// A FIFO or a device the user put in the file's place is written to, as in place, but never
// waited on.
int write_in_place(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  int code = write_all(fd, bytes) ? 0 : errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

// Temporary files of ours that a crash left beside the file. Only one copy of the program runs,
// so none of them is being written.
void remove_leftovers(const std::string& directory, const std::string& prefix) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + kRandomLetters && name.starts_with(prefix))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

std::string random_letters() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters] = {};
  (void)::getrandom(bytes, sizeof bytes, 0);
  std::string out;
  for (const unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
  return out;
}

// Gives the unnamed file open as `fd` the name `name`; EEXIST when something has it.
int link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
}

// Writes the bytes to a new file in `directory` and gives it a name: `target` itself when it
// may not be replaced, otherwise a temporary one in `temporary`. Until then the file has no name
// where the file system allows that, so a crash leaves nothing behind.
int write_new_file(const std::string& directory, const std::string& prefix,
                   const std::string& target, bool replace, std::string_view bytes, mode_t mode,
                   std::string& temporary) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    temporary = directory + "/" + prefix + "XXXXXX";
    // mkostemp creates the file with mode 0600, which is what private files want.
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      temporary.clear();
      return errno;
    }
  }
  int code = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) code = errno;
  if (code == 0 && unnamed) {
    if (!replace) {
      code = link_unnamed(fd, target);
    } else {
      code = EEXIST;
      for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        temporary = directory + "/" + prefix + random_letters();
        code = link_unnamed(fd, temporary);
      }
      if (code != 0) temporary.clear();
    }
  }
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

}  // namespace

int write_file_beside(const std::string& path, std::string_view bytes, bool replace, mode_t mode) {
  std::string target = path;
  if (replace) {
    if (const int code = follow_links(target)) return code;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (!S_ISREG(st.st_mode)) return write_in_place(target, bytes);
      // Writing in place would fail on a file the user may not write: so does this.
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    } else if (errno != ENOENT) {
      return errno;
    }
  }
  const std::string directory = directory_of(target);
  const std::string prefix = std::string(".").append(file_name_of(target)).append(kSavingTag);
  remove_leftovers(directory, prefix);

  std::string temporary;
  int code = write_new_file(directory, prefix, target, replace, bytes, mode, temporary);
  if (code == 0 && !temporary.empty()) {
    const int placed = replace ? ::rename(temporary.c_str(), target.c_str())
                               : ::link(temporary.c_str(), target.c_str());
    if (placed != 0) code = errno;
  }
  if (!temporary.empty() && (code != 0 || !replace)) ::unlink(temporary.c_str());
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

}  // namespace vellumark::platform
