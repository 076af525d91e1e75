#pragma once

// What a close request from the system does: by the setting `closeAction`, read afresh each time,
// the window is hidden to the notification area, the program ends, or every page is asked.

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_shell.h"

namespace vellumark {

inline constexpr char kAppCloseRequested[] = "app-close-requested";

enum class CloseAction { ask, tray, exit };

// The setting trimmed of Unicode White_Space at both ends and lower-cased: "tray", "exit", and
// anything else (an absent value included) "ask".
CloseAction close_action_of(const std::optional<std::string>& setting);

// Every window event other than a close request is ignored; a close request is always refused.
void handle_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event);

}  // namespace vellumark
