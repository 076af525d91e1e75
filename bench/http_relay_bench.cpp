// Relays one address through `http_request` as the program does and reports, for each run, the
// time until the caller holds the `HttpOutput` and the peak of resident memory above what the
// process held before.
// Usage: http_relay_bench URL [RUNS]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "app/http_relay.h"
#include "platform/http_client.h"

namespace {

using namespace vellumark;

// A minimal loop for the relay: post may be called from any thread under the mutex, and run_until
// runs the tasks on the calling thread, so the reply callback runs in main.
class MainLoop : public platform::App {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  void run_until(const std::function<bool()>& done) {
    // done is tested before each wait, so once a task has set the reply the loop returns without
    // blocking again; while done stays false and no task comes, the wait blocks.
    while (!done()) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs, so a task that posts again does not block on
      // mutex_.
      lock.unlock();
      task();
    }
  }
  platform::Window* window(std::string_view) override { return nullptr; }
  size_t window_count() override { return 0; }
  Result<platform::Window*> create_window(const WindowSpec&) override { return error("none"); }
  void emit(std::string_view) override {}
  void exit(int) override {}

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // std::stol skips the spaces after the colon and stops at " kB", so "VmRSS:   20480 kB" gives
    // 20480; a key not found gives -1.
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  // std::stoi throws on a RUNS that is not a number; zero or a negative count runs nothing and
  // returns 0.
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  Result<std::unique_ptr<platform::HttpClient>> client = platform::create_http_client({});
  if (!client) {
    std::fprintf(stderr, "failed to create HTTP client: %s\n", client.error().c_str());
    return 1;
  }
  // One client state and one loop serve every run, so later runs reuse whatever the client keeps
  // between requests.
  AppHttpState state{**client};
  MainLoop loop;

  for (int run = 1; run <= runs; ++run) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    // The base is read after the peak is reset, so peak minus base is only this run's growth.
    const long base = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::optional<Result<HttpOutput>> reply;
    http_request(state, loop, HttpInput{url, {}, {}, {}},
                 [&reply](Result<HttpOutput> r) { reply = std::move(r); });
    loop.run_until([&reply] { return reply.has_value(); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    // The first failed run ends the program with 1; later runs are not tried.
    if (!*reply) {
      std::fprintf(stderr, "http_request failed: %s\n", reply->error().c_str());
      return 1;
    }
    const size_t body = (*reply)->body.size();
    // The body is freed once its size is taken, before the next run reads its base.
    reply.reset();
    // Example: a peak 10240 KiB above the base with a 5242880-byte body prints +10.0 MiB and 10240
    // × 1024 / 5242880 = 2.00x; an empty body makes the ratio inf or nan.
    std::printf(
        "run %d: body %zu bytes; reply in hand after %.3f s, peak +%.1f MiB (%.2fx body); "
        "process %.1f MiB before, %.1f MiB at its peak\n",
        run, body, seconds, (peak - base) / 1024.0,
        (peak - base) * 1024.0 / static_cast<double>(body), base / 1024.0, peak / 1024.0);
  }
  return 0;
}
