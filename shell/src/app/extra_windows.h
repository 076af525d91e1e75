#pragma once

#include <chrono>

#include "base/result.h"
#include "platform/shell.h"

namespace vellumark {

// Opens one more window on the page, labelled "client-" and the milliseconds of `now` since the
// epoch, titled by the count of windows before it, placed by the saved placement and shown.
// Fails with the clock's text for a time before the epoch and with the shell's text when the
// label is taken (two calls within one millisecond); nothing is created then.
Status open_additional_window(platform::App& app, std::chrono::system_clock::time_point now);

}  // namespace vellumark
