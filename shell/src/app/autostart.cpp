/*
 * Turns start at sign-in on or off: the program's path is fetched first, even when turning it off,
 * then the list is opened and the entry written or removed; the first nonzero status ends it.
 */
#include "app/autostart.h"

#include <string>

#include "platform/autostart.h"

namespace vellumark {
namespace {

// A negative status is shown as its unsigned value, so -1 prints as 4294967295 where unsigned is
// 32 bits.
Status failed(const char* step, int status) {
  return error(std::string(step) + " failed: " + std::to_string(static_cast<unsigned>(status)));
}

}  // namespace

Status set_auto_start(bool enable) {
  const Result<std::string> path = platform::running_program_path();
  if (!path) return error(path.error());
  if (const int status = platform::open_autostart_list(enable))
    return failed("RegOpenKeyEx", status);
  if (enable) {
    const platform::AutostartEntry entry{kAutostartEntryName, "鹭岚", "vellumark-desktop", *path};
    if (const int status = platform::write_autostart_entry(entry))
      return failed("RegSetValueEx", status);
  } else if (const int status = platform::remove_autostart_entry(kAutostartEntryName)) {
    return failed("RegDeleteValue", status);
  }
  return {};
}

}  // namespace vellumark
