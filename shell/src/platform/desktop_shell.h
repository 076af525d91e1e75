#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_context.h"
#include "base/result.h"
#include "platform/shell.h"

namespace vellumark::platform {

enum class WindowEvent { close_requested };

enum class RunEvent { ready, exit_requested, loop_ended };

// What the program hands to the shell before it is built, in this order.
struct ShellConfig {
  std::function<void(App&, std::vector<std::string> arguments, std::string working_directory)>
      on_second_launch;
  std::function<Status(App&)> setup;
  std::function<void(App&, Window&, WindowEvent)> on_window_event;
  CommandHandler on_command;
  // Told of every run event after the shell's own handling; it cannot keep the loop alive.
  std::function<void(App&, RunEvent)> on_run_event;
};

class DesktopShell : public App {
 public:
  // Starts the event loop: creates the windows of the context (hidden), runs the set-up step,
  // then serves events until an exit request. Never returns.
  [[noreturn]] virtual void run() = 0;
};

// Builds the shell. A launch that finds a running copy hands its arguments over and ends the
// process here with code 0, before any window exists.
Result<std::unique_ptr<DesktopShell>> build_shell(ShellConfig config, AppContext context,
                                                  const std::vector<std::string>& arguments);

// Runs `task` on a new thread with the given stack size and waits for it.
Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& task);

// Decodes a PNG into RGBA pixels.
Result<Image> decode_png(std::span<const uint8_t> png);

}  // namespace vellumark::platform
