#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop_shell.h"

namespace vellumark {

inline constexpr char kAppCloseRequested[] = "app-close-requested";
inline constexpr char kSecondLaunchRequested[] = "second-launch-requested";

// Shows, restores and focuses a window; each step's failure is ignored.
void ensure_window_visible(platform::Window& window);

void handle_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                          const std::string& working_directory);

void handle_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event);

// Takes no action for any run event; in particular it never vetoes an exit.
void handle_run_event(platform::App& app, platform::RunEvent event);

Status setup_app(platform::App& app, bool quit_for_install);

}  // namespace vellumark
