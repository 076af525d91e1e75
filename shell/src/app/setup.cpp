/*
 * Builds the tray icon with its two menu entries and their handlers, then prepares and shows the
 * main window. The menu's "show" entry and a left click on the icon both end in
 * ensure_window_visible, and "quit" exits at once.
 */
#include "app/setup.h"

#include "app/config_files.h"
#include "app/window_placement.h"
#include "base/app_context.h"
#include "platform/desktop_shell.h"

namespace vellumark {

Status setup_tray(platform::App& app) {
  platform::TrayIconSpec spec;
  spec.tooltip = kTrayTooltip;
  spec.menu = {{kTrayShowItem, "打开主窗口", true}, {kTrayQuitItem, "退出", true}};
  Result<Image> image = platform::decode_png(application_image_png());
  if (!image) return error(image.error());
  spec.image = std::move(*image);
  // Both lambdas hold a reference to app, so app must outlive the tray icon.
  spec.on_menu_item = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
  spec.on_icon_event = [&app](const platform::TrayIconEvent& e) { handle_tray_click(app, e); };
  return app.add_tray_icon(std::move(spec));
}

Status setup_app(platform::App& app, bool quit_for_install) {
  if (Status created = create_config_directory(); !created) return created;
  // Checked after the directory exists but before the tray is built, so an installer quit shows no
  // icon and no window.
  if (quit_for_install) {
    // The placement an earlier run saved stays for the next start.
    app.exit(0);
    return {};
  }
  if (Status tray = setup_tray(app); !tray) return tray;
  platform::Window* main = app.window("main");
  // A missing main window is not an error; set-up then succeeds with only the tray icon.
  if (!main) return {};
  // Placed before it is first shown, so it never appears anywhere else first.
  if (const Result<WindowBounds> bounds = load_window_bounds()) apply_window_bounds(*main, *bounds);
  (void)main->set_title("鹭岚");
  set_window_icon(*main);
  (void)main->show();
  return {};
}

void handle_tray_menu_event(platform::App& app, std::string_view item_id) {
  if (item_id == kTrayShowItem) {
    if (platform::Window* main = app.window("main")) ensure_window_visible(*main);
  } else if (item_id == kTrayQuitItem) {
    app.exit(0);
  }
}

void handle_tray_click(platform::App& app, const platform::TrayIconEvent& event) {
  // Only a completed left click counts; any other kind, button or state returns here.
  if (event.kind != platform::TrayEventKind::click || event.button != platform::MouseButton::left ||
      event.state != platform::ButtonState::released)
    return;
  if (platform::Window* main = app.window("main")) ensure_window_visible(*main);
}

}  // namespace vellumark
