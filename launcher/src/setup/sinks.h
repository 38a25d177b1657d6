#pragma once
// The two output sinks: events for the launcher window, and the console of the headless setup
// with its progress lines.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/process_stream.h"
#include "setup/progress.h"
#include "core/app.h"

namespace ec {

// One of the process slots of the application state (`&AppState::build_pid`, ...).
using PidSlot = Locked<Pid> AppState::*;

// Emits "{prefix}-line" with each line and "{prefix}-exit" with the code; the slot is emptied
// (under its lock) before the exit event, so a refreshed status never shows the child running.
class WindowSink : public OutputSink {
 public:
  WindowSink(App& app, std::string_view prefix, PidSlot slot);
  void line(std::string_view text) override;
  void exit(int code) override;

 private:
  App& app_;
  Background::Hold hold_;  // the App waits for this sink before it goes
  std::string line_event_;
  std::string exit_event_;
  PidSlot slot_;
};

// Streams the child to a WindowSink with no log and lets it run on its own (the waiter is
// detached). The caller stores the child's id in the slot first, under the slot's lock.
void stream_child(App& app, Child child, std::string_view prefix, PidSlot slot);

// Politely stops the process group in the slot, if any; its stream then sends the exit event.
Result<Value> cancel_child(App& app, PidSlot slot);

// What a headless run hands back.
struct Ended {
  Reporter reporter;                       // to carry on with, so fractions never go down
  std::vector<std::string> lines;          // the last 400 lines shown, oldest first
  std::string message;                     // one line saying why it failed
  std::optional<std::string> failed_step;  // a step name of kSteps
  int code = -1;
};

// Prints text on the console and a line break after it; the text is one line, or several
// separated by line breaks. `say_buffered` in the program, a collector in tests.
using Printer = std::function<void(std::string_view)>;

// The console of the headless setup: shows each line, follows the build's step markers,
// keeps the last 400 lines and every "ERROR:" line, and prints progress lines.
class Headless : public OutputSink {
 public:
  static constexpr size_t kRecentLines = 400;

  Headless(Reporter reporter, Bar bar, std::promise<int> exit_code, Printer print = say_buffered);
  void line(std::string_view text) override;
  // The lines in order under one hold of the state lock, all at the instant the batch came in
  // (they arrived together). Each is shown, followed by its progress line if any; the whole
  // text goes to the printer at once.
  void lines(std::span<const std::string_view> batch) override;
  // Sends the code to whoever waits for it (once).
  void exit(int code) override;
  // Flushes standard output: lines are printed unflushed and written out once per burst.
  void flush() override;
  // Prints a progress line when the bar has moved on enough (unflushed).
  void tick();
  // Settles the steps for the exit code and hands the run's outcome back; the sink keeps a
  // fresh reporter and prints no further progress (late lines of a grandchild are still shown).
  Ended finish(int code);

 private:
  double elapsed() const;
  // With mutex_ held: the step markers, the error lines and the ring for one shown line; true
  // when it was a step marker (the bar may have changed).
  bool follow(std::string_view shown, double t);
  // With mutex_ held: the progress line to print at t, if any.
  std::optional<std::string> progress_at(double t);

  Printer print_;
  std::chrono::steady_clock::time_point started_;
  std::mutex sender_mutex_;
  std::optional<std::promise<int>> sender_;
  std::mutex mutex_;  // guards everything below
  Reporter reporter_;
  Bar bar_;
  // The last kRecentLines lines shown; once full, recent_next_ is the oldest, overwritten in
  // place (the strings keep their room, so a line costs no allocation).
  std::vector<std::string> recent_;
  size_t recent_next_ = 0;
  std::vector<std::string> errors_;
  std::string console_;  // the text of one batch, reused
  bool finished_ = false;
};

}  // namespace ec
