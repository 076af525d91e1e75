/*
 * Runs a task on a new POSIX thread created with a caller-chosen stack size and blocks until it
 * returns, giving an error Status with the system's message if the thread cannot be set up.
 */
#include <pthread.h>

#include <cstring>

#include "platform/desktop_shell.h"

namespace vellumark::platform {

Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return error(std::strerror(rc));
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* fn) -> void* {
          (*static_cast<const std::function<void()>*>(fn))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&task));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return error(std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vellumark::platform
