// XDG autostart: one desktop entry per program in $XDG_CONFIG_HOME/autostart, which every
// freedesktop session reads at sign-in.

#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/known_folders.h"

namespace vellumark::platform {
namespace {

Result<std::string> autostart_folder() {
  Result<std::string> config = roaming_config_folder();
  if (!config) return config;
  return *config + "/autostart";
}

std::string entry_path(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name) + ".desktop";
}

// A desktop entry's Exec argument: inside double quotes, the four reserved characters take a
// backslash and "%" is doubled, so any path starts the program it names.
std::string exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A desktop entry's string value: backslashes and control characters escaped, one line.
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int make_directories(const std::string& path) {
  for (size_t slash = 1; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Written to a temporary file that is flushed and renamed over the entry: a crash leaves the
// old entry or the new one, never half of one.
int replace_file(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return errno;
  int status = fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; status == 0 && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) status = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (status == 0 && fsync(fd) != 0) status = errno;
  if (close(fd) != 0 && status == 0) status = errno;
  if (status == 0 && rename(temporary.c_str(), path.c_str()) != 0) status = errno;
  if (status != 0) unlink(temporary.c_str());
  return status;
}

}  // namespace

Result<std::string> running_program_path() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return error(std::strerror(errno));
  if (static_cast<size_t>(n) == path.size()) return error(std::strerror(ENAMETOOLONG));
  path.resize(static_cast<size_t>(n));
  return path;
}

int open_autostart_list() {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  if (const int status = make_directories(*folder)) return status;
  return access(folder->c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int write_autostart_entry(const AutostartEntry& entry) {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_value(entry.title) +
                           "\nIcon=" + entry_value(entry.icon) +
                           "\nExec=" + entry_value(exec_argument(entry.program)) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return replace_file(entry_path(*folder, entry.name), text);
}

int remove_autostart_entry(std::string_view name) {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  if (unlink(entry_path(*folder, name).c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace vellumark::platform
