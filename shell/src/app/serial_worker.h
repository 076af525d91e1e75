#pragma once

// Work that must not hold up the main thread but must keep its order: tasks run one at a time,
// in the order they were given, on a thread of the worker's own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellumark {

class SerialWorker {
 public:
  SerialWorker();
  // Runs the tasks already given, then ends the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task` behind every task given before it. A task must not throw.
  void run(std::function<void()> task);

  // Waits until every task given so far has ended.
  void wait_until_idle();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace vellumark
