#pragma once

// The notification-area icon: an image, a tooltip and a menu of plain items, with the user's
// menu choices and mouse actions reported to the program on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_context.h"
#include "base/result.h"

namespace vellumark::platform {

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconSpec {
  Image image;
  std::string tooltip;
  // Shown in this order; which mouse action opens the menu is the desktop's own choice.
  std::vector<TrayMenuItem> menu;
  // Called with the id of the chosen item.
  std::function<void(std::string_view item_id)> on_menu_item;
  // Called for mouse actions on the icon, as far as the desktop reports them. A left click is
  // reported once, on release.
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Puts the icon in the notification area; it stays there until the handle is dropped. Where
// no notification area runs yet, the icon appears as soon as one starts.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec);

}  // namespace vellumark::platform
