#pragma once

// One running copy per user: a later launch hands its arguments and working directory to the
// running copy and ends.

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

// Call on the main thread before the main loop runs. A `first` copy serves hand-overs on the
// default main context, so they are handled once that loop runs. `arguments` is this launch's
// own list, program path first. Fails only when the guard cannot be set up at all.
Result<InstanceRole> start_single_instance(std::string_view identifier,
                                           const std::vector<std::string>& arguments,
                                           SecondLaunchHandler on_second_launch);

}  // namespace vellumark::platform
