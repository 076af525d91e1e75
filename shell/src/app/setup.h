#pragma once

// The one-time set-up step once the loop runs and the main window exists (hidden), and the two
// handlers of the notification-area icon.

#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace vellumark {

inline constexpr char kTrayTooltip[] = "鹭岚";
inline constexpr char kTrayShowItem[] = "show";
inline constexpr char kTrayQuitItem[] = "quit";

// Creates the configuration directory; with the installer's quit switch ends the program with 0
// and nothing else; otherwise builds the tray icon, then places, titles, icons and shows the
// main window. A failure (directory, icon) is fatal to the caller.
Status setup_app(platform::App& app, bool quit_for_install);

// The tray icon with its two-item menu ("show", "quit").
Status setup_tray(platform::App& app);

// "show" brings the main window to view; "quit" ends with 0 at once, saving nothing.
void handle_tray_menu_event(platform::App& app, std::string_view item_id);

// A left-button release brings the main window to view; every other icon event does nothing.
void handle_tray_click(platform::App& app, const platform::TrayIconEvent& event);

}  // namespace vellumark
