#include "setup/process_run.h"

#include <fmt/format.h>
#include <condition_variable>

namespace ec {
namespace {

constexpr auto kTickEvery = std::chrono::seconds(5);

// Calls tick every few seconds until stopped.
class Ticker {
 public:
  explicit Ticker(Headless& sink) : thread_([this, &sink] { run(sink); }) {}
  ~Ticker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  void run(Headless& sink) {
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, kTickEvery, [this] { return stop_; })) {
      lock.unlock();
      sink.tick();
      sink.flush();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace

Spawner spawner_of(ChildCommand command) {
  return [command = std::move(command)](SinkPtr sink) {
    return spawn_streamed(command, std::move(sink));
  };
}

Ended run_child(const Spawner& spawner, Bar bar, Reporter reporter, Printer print) {
  std::promise<int> sender;
  std::future<int> exit_code = sender.get_future();
  auto sink = std::make_shared<Headless>(std::move(reporter), std::move(bar), std::move(sender),
                                         std::move(print));
  sink->tick();
  sink->flush();
  // The spawner's handle sends -1 when its last copy goes without an exit code (a closed
  // channel), so a waiter that never reports cannot leave this run waiting forever.
  SinkPtr handed(sink.get(), [keep = sink](OutputSink*) { keep->exit(-1); });
  auto waiter = spawner(std::move(handed));
  if (!waiter) {
    Ended ended = sink->finish(-1);
    sink->flush();
    return Ended{std::move(ended.reporter),
                 {},
                 fmt::format("Couldn't start it: {}", waiter.error()),
                 std::nullopt,
                 -1};
  }
  int code = -1;
  {
    Ticker ticker(*sink);
    try {
      code = exit_code.get();
    } catch (const std::future_error&) {
      code = -1;  // the sink was dropped without an exit code
    }
    if (waiter->joinable()) waiter->join();
  }
  Ended ended = sink->finish(code);
  sink->flush();
  return ended;
}

}  // namespace ec
