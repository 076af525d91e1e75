#pragma once

// What the program needs of the desktop web-view shell. The system's own code talks only to
// these interfaces; platform/linux/ implements them on GTK 3 and WebKitGTK.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_context.h"
#include "base/result.h"
#include "platform/tray.h"

namespace vellumark::platform {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_focus() = 0;
  // Moves the window with the mouse until the button is released, as a title-bar drag does.
  virtual Status start_drag() = 0;

  virtual Result<bool> is_maximized() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<double> scale_factor() = 0;

  virtual Status set_size(double logical_width, double logical_height) = 0;
  virtual Status set_position(double logical_x, double logical_y) = 0;
  virtual Status set_title(std::string_view title) = 0;
  virtual Status set_icon(const Image& icon) = 0;
};

// The application handle every callback gets: windows, events to pages, ending the program.
class App {
 public:
  virtual ~App() = default;

  virtual Window* window(std::string_view label) = 0;
  virtual size_t window_count() = 0;
  virtual Result<Window*> create_window(const WindowSpec& spec) = 0;
  // Emits a named event with a null payload to every page of every window.
  virtual void emit(std::string_view event) = 0;
  // Queues an exit request; the caller finishes first, then the loop ends the process.
  virtual void exit(int code) = 0;
  // Runs `task` on the main thread, from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Puts an icon in the notification area; the shell keeps it until the process ends.
  virtual Status add_tray_icon(TrayIconSpec) {
    return error("this shell has no notification area");
  }
};

// A record answered with one long text beside its JSON rather than inside it, so that the text
// is never escaped, copied into the reply or converted on the main thread: the page receives
// the record of `json`, whose member `key` (written there as null) holds `text`.
struct TextReply {
  std::string json;
  std::string key;
  // Valid UTF-8.
  std::string text;
  // What the call answers instead should the page fail to take the text.
  std::string lost;
};

// A command call from a page, delivered on the main thread.
struct CommandCall {
  std::string name;
  // The parsed argument object; nullptr when the call carried a raw bytes payload.
  const nlohmann::json* args = nullptr;
  Window& window;
  App& app;
  // Answers the call exactly once, with the JSON text of the value or an error text. May be
  // called after the handler has returned, from the main thread.
  std::function<void(Result<std::string>)> respond;
  // The same answer as a record with a long text; empty where the shell has no such road, and
  // then the caller answers through `respond`.
  std::function<void(TextReply)> respond_with_text = {};
};

// Returns false when the name is not a command of the program; the shell then answers
// "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace vellumark::platform
