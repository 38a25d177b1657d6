// Streams a child printing many lines through one of the output sinks and prints the rate.
// Usage: bench_stream headless|window LINES
//   headless: the console sink of the headless setup (its lines go to standard output);
//   window:   the window sink, with one event subscriber that counts the events.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "setup/process_run.h"
#include "setup/sinks.h"

namespace {

using Clock = std::chrono::steady_clock;

// 99 characters and the line break: 100 bytes a line.
ec::ChildCommand generator(long lines) {
  std::string payload(99, 'x');
  payload.replace(0, 12, "compiling o/");
  return ec::ChildCommand{
      {"/bin/sh", "-c", fmt::format("yes '{}' | head -n {}", payload, lines)}, {}, {}};
}

long run_headless(long lines) {
  auto ended =
      ec::run_child(ec::spawner_of(generator(lines)), ec::Phase{"Streaming", 0, 1}, ec::Reporter{});
  return ended.code == 0 ? lines : -1;
}

long run_window(long lines) {
  ec::App app;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<long> line_events{0};
  bool exited = false;
  int id = app.events.subscribe([&](const std::string& name, const ec::Value&) {
    if (name == "rebuild-line") {
      line_events.fetch_add(1, std::memory_order_relaxed);
    } else if (name == "rebuild-exit") {
      std::lock_guard lock(mutex);
      exited = true;
      cv.notify_all();
    }
  });
  auto child = ec::spawn_child(generator(lines));
  if (!child) return -1;
  app.state.build_pid.set(child->pid());
  ec::stream_child(app, std::move(*child), "rebuild", &ec::AppState::build_pid);
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return exited; });
  }
  app.events.unsubscribe(id);  // the detached waiter has let go of the app once this returns
  return line_events.load();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: bench_stream headless|window LINES\n");
    return 2;
  }
  std::string mode = argv[1];
  long lines = std::stol(argv[2]);
  auto start = Clock::now();
  long seen = mode == "window" ? run_window(lines) : run_headless(lines);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print(stderr, "mode={} lines={} seconds={:.3f} rate={:.0f}\n", mode, seen, seconds,
             seen / seconds);
  return seen == lines ? 0 : 1;
}
