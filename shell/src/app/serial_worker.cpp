/*
 * One thread pops tasks from a queue guarded by the mutex and runs each one outside the lock.
 * busy_ marks a task that is running, so wait_until_idle cannot return between the pop and the
 * task's end. The destructor only sets ending_; serve returns once ending_ is set and the queue is
 * empty.
 */
#include "app/serial_worker.h"

#include <utility>

namespace vellumark {

SerialWorker::SerialWorker() : thread_([this] { serve(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SerialWorker::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SerialWorker::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void SerialWorker::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    // Whatever the task holds goes here, off the lock.
    task = nullptr;
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vellumark
