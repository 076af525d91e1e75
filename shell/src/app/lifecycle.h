#pragma once

// The callbacks that main installs into the shell: second launch, set-up step, window events
// and run events.

#include <string>
#include <vector>

#include "app/close_behaviour.h"
#include "app/setup.h"
#include "platform/desktop_shell.h"

namespace vellumark {

inline constexpr char kSecondLaunchRequested[] = "second-launch-requested";

// A later launch's hand-over: with the installer's quit switch among its arguments, the main
// window's placement is saved and the program ends with 0 (after the hand-over is answered);
// otherwise every page is told and the main window comes to view. The working directory is
// never used.
void handle_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                          const std::string& working_directory);

// Never vetoes an exit. When the loop has ended, waits for the account commands already taken
// (a few seconds at most), so that the program does not end part-way through a save.
void handle_run_event(platform::App& app, platform::RunEvent event);

}  // namespace vellumark
