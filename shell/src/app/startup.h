#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/app_context.h"
#include "base/result.h"

namespace vellumark {

inline constexpr std::string_view kQuitForInstallSwitch = "--quit-for-install";
inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// True when some argument is exactly the installer's quit switch (the same 18 bytes).
bool installer_requested_quit(std::span<const std::string> arguments);

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. The outer error:
// the thread could not be started. The inner one: `build` failed on that thread (it threw),
// which must not take the process down there, before anyone could say why.
Result<Result<AppContext>> build_context_on_own_thread(const std::function<AppContext()>& build);

}  // namespace vellumark
