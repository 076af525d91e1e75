/*
 * Routes a command name: names starting with "plugin:" go to the shell only when the permission
 * list holds that exact name, and all other names go to the program. It also builds the refusal
 * and not-found texts.
 */
#include "base/permissions.h"

#include <algorithm>

namespace vellumark {

CommandRoute route_command(std::string_view name, std::span<const std::string> permissions) {
  if (!name.starts_with("plugin:")) return CommandRoute::program;
  const bool granted =
      std::ranges::any_of(permissions, [&](const std::string& p) { return p == name; });
  return granted ? CommandRoute::shell : CommandRoute::refused;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace vellumark
