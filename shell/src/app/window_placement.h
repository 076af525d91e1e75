#pragma once

// Window placement in logical pixels (outer position, inner size, maximised), captured into the
// one window-placement file and put back on a window; bringing a window to view; its icon.

#include <optional>

#include "app/records.h"
#include "platform/shell.h"

namespace vellumark {

// A window's placement now, or nothing when its position or size cannot be read. A scale
// factor that cannot be read counts as 1, a maximised state that cannot be read as false.
std::optional<WindowBounds> capture_window_bounds(platform::Window& window);

// Saves the window's placement (when it can be read) over the file, then hides the window.
void hide_to_tray(platform::Window& window);

// Saves the main window's placement, when there is a main window; the window stays as it is.
void save_bounds_on_exit(platform::App& app);

// Puts a saved placement on the window: size, position, then maximised. A width of 0, or a
// width or height from 2^31 up, is no placement. Each step's failure is ignored.
void apply_window_bounds(platform::Window& window, const WindowBounds& bounds);

// Shows, restores and focuses a window; each step's failure is ignored.
void ensure_window_visible(platform::Window& window);

// Gives the window the application image as its icon; on any failure it keeps the one it had.
void set_window_icon(platform::Window& window);

}  // namespace vellumark
