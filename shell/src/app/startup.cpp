/*
 * Scans the launch arguments for the installer's exact quit switch. Runs the context build on a
 * dedicated large-stack thread, turning any exception into text, so both kinds of failure come
 * back as nested results.
 */
#include "app/startup.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/desktop_shell.h"

namespace vellumark {

bool installer_requested_quit(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments,
                             [](const std::string& a) { return a == kQuitForInstallSwitch; });
}

Result<Result<AppContext>> build_context_on_own_thread(const std::function<AppContext()>& build) {
  std::optional<AppContext> context;
  // Kept only if the task neither stored a context nor caught an exception.
  std::string failure = "it ended without a context";
  const Status thread = platform::run_on_thread_with_stack(kContextThreadStack, [&] {
    // Caught here: an exception leaving a thread's first function ends the whole process.
    try {
      context = build();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!thread) return error(thread.error());
  if (!context) return Result<AppContext>(error(failure));
  return Result<AppContext>(std::move(*context));
}

}  // namespace vellumark
