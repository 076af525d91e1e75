#pragma once

// The current user's list of programs that the desktop starts at sign-in. Each step answers the
// system's error number of its failure, or 0.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellumark::platform {

struct AutostartEntry {
  // The entry's key in the list; a later write with the same name replaces it.
  std::string name;
  // What the desktop shows for it.
  std::string title;
  std::string icon;
  // The program's full path as the system gives it, started with no arguments.
  std::string program;
};

// The full path of the running program file, as the system reports it (bytes, not checked
// for UTF-8); for a program file replaced or removed while it runs, the path it ran from, whatever
// stands there now.
Result<std::string> running_program_path();

// Makes sure the list can be written to; the only step that may create the list's place, and
// only when asked to. A list that is not there and is not to be created is no failure.
int open_autostart_list(bool create);

// Fails, writing nothing, with EILSEQ for a program path no entry can name (not UTF-8), and with
// the number exec would give (ENOENT, EACCES…) where no program file stands at the path.
int write_autostart_entry(const AutostartEntry& entry);

// An entry that is not there is no failure.
int remove_autostart_entry(std::string_view name);

}  // namespace vellumark::platform
