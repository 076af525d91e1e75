#include "app/startup.h"

#include <algorithm>

namespace vellumark {

bool installer_requested_quit(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments,
                             [](const std::string& a) { return a == kQuitForInstallSwitch; });
}

}  // namespace vellumark
