#pragma once

#include <string>

#include "base/result.h"

namespace vellumark::platform {

// The per-user roaming configuration folder (not yet joined with the identifier), looked up at
// every use. Fails with "unknown path" when the system cannot give one.
Result<std::string> roaming_config_folder();

}  // namespace vellumark::platform
