/*
 * Turns a window's physical outer position and inner size into logical pixels for the placement
 * file, and puts a saved placement back on a window. capture_window_bounds does the reading and
 * conversion; hide_to_tray and save_bounds_on_exit pass its result to save_window_bounds, so a
 * placement that cannot be read leaves the saved file as it was. apply_window_bounds sets size,
 * then position, then the maximised state. The last two functions show and focus a window and give
 * it its icon. Every platform call's failure is discarded rather than reported.
 */
#include "app/window_placement.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/config_files.h"
#include "base/app_context.h"
#include "platform/desktop_shell.h"

namespace vellumark {
namespace {

// Physical pixels over the scale factor, truncated toward zero and held within the field's
// range; a quotient that is not a number gives 0.
template <class T>
T logical(double physical, double scale) {
  // For example, 1501 physical pixels at scale 1.5 give 1000.67, kept as 1000, and -3 at scale 2
  // gives -1. A scale of 0 turns a non-zero position into an infinity, which the bounds below
  // clamp.
  const double q = std::trunc(physical / scale);
  if (std::isnan(q)) return 0;
  // For the unsigned width and height the minimum is 0, so a negative physical size is saved as 0.
  if (q <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (q >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(q);
}

}  // namespace

std::optional<WindowBounds> capture_window_bounds(platform::Window& window) {
  // The position is read first, so a window whose position cannot be read is given up on before
  // its scale or size is asked for.
  const Result<platform::PhysicalPosition> position = window.outer_position();
  if (!position) return std::nullopt;
  const Result<double> scale_factor = window.scale_factor();
  const double scale = scale_factor ? *scale_factor : 1.0;
  const Result<platform::PhysicalSize> size = window.inner_size();
  if (!size) return std::nullopt;
  const Result<bool> maximized = window.is_maximized();
  return WindowBounds{logical<int32_t>(position->x, scale), logical<int32_t>(position->y, scale),
                      logical<uint32_t>(size->width, scale), logical<uint32_t>(size->height, scale),
                      maximized && *maximized};
}

void hide_to_tray(platform::Window& window) {
  if (const auto bounds = capture_window_bounds(window)) (void)save_window_bounds(*bounds);
  (void)window.hide();
}

void save_bounds_on_exit(platform::App& app) {
  platform::Window* main = app.window("main");
  if (!main) return;
  if (const auto bounds = capture_window_bounds(*main)) (void)save_window_bounds(*bounds);
}

void apply_window_bounds(platform::Window& window, const WindowBounds& bounds) {
  // Window systems count sizes in signed 32 bits: a larger saved size is no placement at all.
  constexpr uint32_t kLargestSize = std::numeric_limits<int32_t>::max();
  // Only the width is checked for 0; a height of 0 still goes through.
  if (bounds.width == 0 || bounds.width > kLargestSize || bounds.height > kLargestSize) return;
  (void)window.set_size(bounds.width, bounds.height);
  (void)window.set_position(bounds.x, bounds.y);
  if (bounds.maximized) (void)window.maximize();
}

void ensure_window_visible(platform::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

void set_window_icon(platform::Window& window) {
  // When the embedded PNG cannot be decoded, set_icon is never called.
  if (auto image = platform::decode_png(application_image_png())) (void)window.set_icon(*image);
}

}  // namespace vellumark
