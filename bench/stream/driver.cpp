// Streams a child (`cat FILE`) through one of the output sinks, as a whole process timed from
// outside by run.sh.
// Usage: bench_stream headless FILE   the console sink of the headless setup: every line and
//                                     the progress lines go to standard output
//        bench_stream window FILE     the window sink, with one event subscriber that counts the
//                                     line events
// Either way it prints "mode=... code=... lines=... seconds=..." on standard error: the child's
// exit code, the line events counted (window only) and the time spent after the process started.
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

ec::ChildCommand cat(const std::string& file) { return ec::ChildCommand{{"cat", file}, {}, {}}; }

// The exit code of the child.
int run_headless(const std::string& file) {
  auto ended =
      ec::run_child(ec::spawner_of(cat(file)), ec::Phase{"Streaming", 0, 1}, ec::Reporter{});
  return ended.code;
}

// The line events counted, or -1.
long run_window(const std::string& file) {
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
  auto child = ec::spawn_child(cat(file));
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
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "headless" && mode != "window") {
    fmt::print(stderr, "usage: bench_stream headless|window FILE\n");
    return 2;
  }
  const std::string file = argv[2];
  auto start = Clock::now();
  long lines = -1;
  int code = 0;
  if (mode == "window") {
    lines = run_window(file);
    code = lines < 0 ? -1 : 0;
  } else {
    code = run_headless(file);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print(stderr, "mode={} code={} lines={} seconds={:.3f}\n", mode, code, lines, seconds);
  return code == 0 ? 0 : 1;
}
