// XDG autostart: one desktop entry per program in $XDG_CONFIG_HOME/autostart, which every
// freedesktop session reads at sign-in.

#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/linux/file_writes.h"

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
// backslash and "%" is doubled.
std::string exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The Exec line's command. GLib's loader looks for the program before it turns "%%" back into
// "%", and so drops an entry whose program's path holds one: such a path goes to the shell as
// an argument instead, which every loader passes on as the path.
std::string exec_command(std::string_view program) {
  const std::string argument = exec_argument(program);
  if (program.find('%') == std::string_view::npos) return argument;
  return "/bin/sh -c \"exec \\\"\\$0\\\"\" " + argument;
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

bool is_running_program(const std::string& path) {
  struct stat running {};
  struct stat there {};
  return stat("/proc/self/exe", &running) == 0 && stat(path.c_str(), &there) == 0 &&
         running.st_dev == there.st_dev && running.st_ino == there.st_ino;
}

// 0 when a program file stands at `path`, else the number exec would fail with.
int program_file_at(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

Result<std::string> running_program_path() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return error(std::strerror(errno));
  if (static_cast<size_t>(n) == path.size()) return error(std::strerror(ENAMETOOLONG));
  path.resize(static_cast<size_t>(n));
  // The kernel marks a program file replaced or removed under the running program so; an upgrade
  // has put the new one at the path, the one to start next time. A name that really ends so is
  // told by being this very file.
  constexpr std::string_view kGone = " (deleted)";
  if (path.ends_with(kGone) && !is_running_program(path)) path.resize(path.size() - kGone.size());
  return path;
}

int open_autostart_list(bool create) {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  if (create) {
    if (const int status = make_directories(*folder)) return status;
  } else {
    struct stat st {};
    if (stat(folder->c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return access(folder->c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int write_autostart_entry(const AutostartEntry& entry) {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  // A desktop entry is UTF-8 text: a path that is not cannot be named in one.
  if (!is_valid_utf8(entry.program)) return EILSEQ;
  // An entry for a program file that is gone would never start anything.
  if (const int status = program_file_at(entry.program)) return status;
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_value(entry.title) +
                           "\nIcon=" + entry_value(entry.icon) +
                           "\nExec=" + entry_value(exec_command(entry.program)) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return write_file_beside(entry_path(*folder, entry.name), text, true, 0644);
}

int remove_autostart_entry(std::string_view name) {
  Result<std::string> folder = autostart_folder();
  if (!folder) return ENOENT;
  if (unlink(entry_path(*folder, name).c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace vellumark::platform
