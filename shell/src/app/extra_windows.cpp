/*
 * Opens one more window: its label comes from the current milliseconds and its title from the
 * count of windows before it. The window is created hidden and is made visible only after the
 * saved bounds and the icon have been applied.
 */
#include "app/extra_windows.h"

#include <string>

#include "app/config_files.h"
#include "app/window_placement.h"

namespace vellumark {

Status open_additional_window(platform::App& app, std::chrono::system_clock::time_point now) {
  const size_t count = app.window_count();
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0)
    return error("the system clock is set before 1970-01-01 00:00:00 UTC");
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();

  WindowSpec spec;
  spec.label = "client-" + std::to_string(millis);
  spec.page = "index.html";
  spec.title = "鹭岚 - 客户端 " + std::to_string(count);
  spec.width = 1100;
  spec.height = 750;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.resizable = true;
  spec.visible = false;
  spec.decorations = false;
  Result<platform::Window*> window = app.create_window(spec);
  if (!window) return error(window.error());

  // A failed load of the saved bounds is ignored, and the window keeps the size from its spec.
  if (const Result<WindowBounds> bounds = load_window_bounds())
    apply_window_bounds(**window, *bounds);
  set_window_icon(**window);
  ensure_window_visible(**window);
  return {};
}

}  // namespace vellumark
