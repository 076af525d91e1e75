/*
 * Routes a later launch's hand-over one of two ways: an installer quit saves the main window's
 * placement and then exits with 0, and any other launch is told to every page and brings the main
 * window to view. When the loop ends, it waits for the account commands already taken.
 */
#include "app/lifecycle.h"

#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/window_placement.h"

namespace vellumark {
namespace {

void handle_installer_quit_request(platform::App& app) {
  save_bounds_on_exit(app);
  app.exit(0);  // queued: the other launch gets its answer first
}

// Without a main window nothing is emitted either, so the pages hear of a second launch only when
// there is a window to show.
void request_second_launch_confirmation(platform::App& app) {
  platform::Window* main = app.window("main");
  if (!main) return;
  app.emit(kSecondLaunchRequested);
  ensure_window_visible(*main);
}

}  // namespace

void handle_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                          const std::string& /*working_directory: never used*/) {
  if (installer_requested_quit(arguments))
    handle_installer_quit_request(app);
  else
    request_second_launch_confirmation(app);
}

void handle_run_event(platform::App&, platform::RunEvent event) {
  if (event == platform::RunEvent::loop_ended) finish_account_commands();
}

}  // namespace vellumark
