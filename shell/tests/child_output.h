#pragma once

// A forked child's report: what it writes to the pipe it is handed, read once it has ended.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vellumark::testing {

inline std::string child_output(const std::function<void(int out)>& in_child) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    in_child(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return text;
}

}  // namespace vellumark::testing
