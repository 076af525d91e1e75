/*
 * Finds the user's config, data and cache folders: an absolute XDG variable is used as it stands;
 * otherwise a fixed suffix goes under home, which comes from $HOME or else the password database.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vellumark::platform {

namespace {

// An absolute $variable wins; otherwise `fallback` under the user's home.
Result<std::string> xdg_folder(const char* variable, const char* fallback) {
  // A relative value, such as "cfg", is ignored.
  if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return std::string(xdg);
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return error("unknown path");
  // With HOME=/home/u and no XDG_CACHE_HOME, cache_folder gives "/home/u/.cache".
  return home + fallback;
}

}  // namespace

Result<std::string> roaming_config_folder() { return xdg_folder("XDG_CONFIG_HOME", "/.config"); }

Result<std::string> user_data_folder() { return xdg_folder("XDG_DATA_HOME", "/.local/share"); }

Result<std::string> cache_folder() { return xdg_folder("XDG_CACHE_HOME", "/.cache"); }

}  // namespace vellumark::platform
