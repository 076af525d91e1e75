#include "app/lifecycle.h"

#include "app/config_files.h"
#include "app/startup.h"
#include "base/app_context.h"

namespace vellumark {

void ensure_window_visible(platform::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

void handle_second_launch(platform::App& app, const std::vector<std::string>& arguments,
                          const std::string& /*working_directory: never used*/) {
  if (installer_requested_quit(arguments)) {
    app.exit(0);
    return;
  }
  app.emit(kSecondLaunchRequested);
  if (platform::Window* main = app.window("main")) ensure_window_visible(*main);
}

void handle_window_event(platform::App& app, platform::Window&, platform::WindowEvent event) {
  // Until the settings file is read here, every close request asks the page.
  if (event == platform::WindowEvent::close_requested) app.emit(kAppCloseRequested);
}

void handle_run_event(platform::App&, platform::RunEvent) {}

Status setup_app(platform::App& app, bool quit_for_install) {
  if (Status created = create_config_directory(); !created) return created;
  if (quit_for_install) {
    app.exit(0);
    return {};
  }
  platform::Window* main = app.window("main");
  if (!main) return {};
  (void)main->set_title("鹭岚");
  if (auto image = platform::decode_png(application_image_png())) (void)main->set_icon(*image);
  (void)main->show();
  return {};
}

}  // namespace vellumark
