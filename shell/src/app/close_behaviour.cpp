#include "app/close_behaviour.h"

#include <cstdint>

#include "app/config_files.h"
#include "app/window_placement.h"

namespace vellumark {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` of well-formed UTF-8, and its length in bytes.
char32_t code_point_at(std::string_view s, size_t at, size_t& length) {
  const auto b = static_cast<uint8_t>(s[at]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (at + length > s.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<uint8_t>(s[at + i]) & 0x3F);
  return c;
}

std::string_view trim_white_space(std::string_view s) {
  size_t length = 0;
  while (!s.empty() && is_white_space(code_point_at(s, 0, length))) s.remove_prefix(length);
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(code_point_at(s, start, length))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

CloseAction close_action_of(const std::optional<std::string>& setting) {
  if (!setting) return CloseAction::ask;
  // Lower-casing ASCII letters alone decides exactly as full Unicode lower-casing would: the only
  // characters outside ASCII whose lower case holds an ASCII letter are U+0130 (to "i" and a
  // combining dot) and U+212A (to "k"), and neither can make "tray" or "exit".
  std::string action(trim_white_space(*setting));
  for (char& c : action)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (action == "tray") return CloseAction::tray;
  if (action == "exit") return CloseAction::exit;
  return CloseAction::ask;
}

void handle_window_event(platform::App& app, platform::Window& window,
                         platform::WindowEvent event) {
  if (event != platform::WindowEvent::close_requested) return;
  // The shell has refused the close already: no window is ever destroyed.
  const Result<AppConfig> config = load_app_config();
  switch (close_action_of(config ? config->close_action : std::nullopt)) {
    case CloseAction::exit:
      save_bounds_on_exit(app);
      app.exit(0);
      return;
    case CloseAction::tray:
      hide_to_tray(window);
      return;
    case CloseAction::ask:
      app.emit(kAppCloseRequested);
      return;
  }
}

}  // namespace vellumark
