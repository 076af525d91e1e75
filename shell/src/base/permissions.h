#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vellumark {

enum class CommandRoute {
  shell,    // a shell command the page is granted
  refused,  // a shell command the page is not granted
  program,  // one of the program's commands: goes to the dispatcher
};

// Shell commands start with "plugin:"; the program's own commands need no grant.
CommandRoute route_command(std::string_view name, std::span<const std::string> permissions);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace vellumark
