#pragma once

// The tests' bounded wait on something they can observe, in place of a fixed sleep.

#include <chrono>
#include <thread>

namespace vellumark::testing {

// Asks `done` every 20 ms until it holds (true) or `limit` has passed (false).
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vellumark::testing
