#pragma once

#include <string>

#include "base/result.h"

namespace vellumark::platform {

// The per-user roaming configuration folder (not yet joined with the identifier), looked up at
// every use. Fails with "unknown path" when the system cannot give one.
Result<std::string> roaming_config_folder();

// The per-user folder for data that is not configuration (XDG_DATA_HOME, else ~/.local/share),
// looked up at every use. Fails with "unknown path" when the system cannot give one.
Result<std::string> user_data_folder();

// The per-user cache folder (XDG_CACHE_HOME, else ~/.cache), looked up at every use. Fails with
// "unknown path" when the system cannot give one.
Result<std::string> cache_folder();

}  // namespace vellumark::platform
