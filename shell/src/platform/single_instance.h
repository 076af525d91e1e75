#pragma once

// One running copy per user: a later launch hands its arguments and working directory to the
// running copy and ends.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellumark::platform {

enum class InstanceRole {
  // No other copy runs: this one now serves hand-overs for the rest of its life.
  first,
  // A running copy took this launch's arguments and has handled them; the launch should end
  // with code 0 before opening any window.
  handed_over,
  // Another copy holds the guard but does not answer: run as an ordinary copy, serving nothing.
  ordinary,
};

// Called on the main thread with the other launch's arguments (program path first) and working
// directory; the other launch gets its answer once this returns.
using SecondLaunchHandler =
    std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

struct HandOverLimits {
  // How long a later launch waits for the running copy, connecting, sending and its answer
  // together. A copy that is stopped or hung must not hang every launch after it.
  std::chrono::milliseconds answer_time = std::chrono::seconds(10);
};

// Call on the main thread before the main loop runs; needs no display. A `first` copy serves
// hand-overs on the default main context, so they are handled once that loop runs. `arguments`
// is this launch's own list, program path first. Fails when the guard cannot be set up at all,
// or when a running copy holds the guard but does not answer within the limit (the error names
// that copy's process).
Result<InstanceRole> start_single_instance(std::string_view identifier,
                                           const std::vector<std::string>& arguments,
                                           SecondLaunchHandler on_second_launch,
                                           HandOverLimits limits = {});

}  // namespace vellumark::platform
