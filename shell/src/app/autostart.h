#pragma once

#include "base/result.h"

namespace vellumark {

inline constexpr char kAutostartEntryName[] = "VellumarkDesktop";

// Makes the desktop start this program at the user's sign-in (an entry holding the program's
// quoted full path), or stops it. Removing an entry that is not there is success. Failures:
// the system's text for the program's path, "RegOpenKeyEx failed: N", "RegSetValueEx failed: N"
// or "RegDeleteValue failed: N" with the system's error number ("RegSetValueEx failed: 84" for
// a program path the desktop cannot be given, "RegSetValueEx failed: 2" where the program file
// was removed while it runs and nothing took its place). Turning it off creates nothing.
Status set_auto_start(bool enable);

}  // namespace vellumark
