#pragma once

// Every callback that GLib, GTK, WebKit or libcurl makes into our code runs its body through
// `guard_callback`: an exception must not unwind into C, where it would end the program.

#include <cstdio>
#include <exception>

namespace vellumark::platform {

// Runs `body`; an exception is reported on standard error with `where`, and the program goes on.
// Returns whether `body` ran to its end.
template <typename Body>
bool guard_callback(const char* where, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellumark: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "vellumark: %s failed\n", where);
  }
  return false;
}

}  // namespace vellumark::platform
