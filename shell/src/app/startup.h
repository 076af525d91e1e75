#pragma once

#include <span>
#include <string>

namespace vellumark {

inline constexpr std::string_view kQuitForInstallSwitch = "--quit-for-install";

// True when some argument is exactly the installer's quit switch (the same 18 bytes).
bool installer_requested_quit(std::span<const std::string> arguments);

}  // namespace vellumark
