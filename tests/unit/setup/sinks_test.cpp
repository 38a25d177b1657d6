// The window sink's events, the headless console and run_child, with real /bin/sh children.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "setup/process_run.h"
#include "setup/sinks.h"
#include "shell_script.h"
#include "core/modes.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

using namespace std::chrono_literals;
using test::EnvVar;
using test::TempDir;
using Lines = std::vector<std::string>;

using test::sh;

// An application whose host and home are temporary folders.
struct TestApp {
  // The order of the members matters: both variables are made from this folder, and destruction
  // runs backwards, so the app goes first and the folder last.
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar root_var{"EC_HOST_ROOT", (home / "host").string()};
  // Built last, when HOME and EC_HOST_ROOT already point into the temporary folder.
  App app;
};

// Every event the app emits, with the build slot as it was at that moment.
struct EventLog {
  // The slot is read inside the listener, while the event is being sent. Read later, it could not
  // show whether the slot was emptied before or after the event.
  struct Seen {
    std::string name;
    Value payload;
    Pid slot;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> seen;

  // Returns the subscription's id for unsubscribe. The listener keeps pointers to this log and to
  // the app, so both must outlive the last event.
  int attach(App& app, PidSlot slot) {
    return app.events.subscribe([this, &app, slot](const std::string& name, const Value& payload) {
      std::lock_guard lock(mutex);
      // get() takes the slot's lock, so while another thread holds that lock the event waits here.
      // An event sent by the thread holding the lock would hang.
      seen.push_back({name, payload, (app.state.*slot).get()});
      cv.notify_all();
    });
  }
  // Also true for an event that arrived before the call, since the condition is checked before
  // waiting. Gives false after 20 seconds, so a lost event fails the test instead of blocking it.
  bool wait_for(const std::string& name) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] {
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.name == name; });
    });
  }
};

TEST(WindowSink, AllLinesThenTheExitWithTheSlotAlreadyEmpty) {
  TestApp t;
  EventLog log;
  int id = log.attach(t.app, &AppState::setup_pid);
  // printf turns \377 into the single byte 0xFF, which is not valid UTF-8, and sends it to
  // standard error beside the 2000 numbers on standard output.
  auto child = spawn_child(sh("seq 1 2000; printf 'bad\\377\\n' >&2; exit 7"));
  ASSERT_OK(child);
  // Taken now because the child is moved into stream_child before the id is stored.
  pid_t pid = child->pid();
  // As a starter does: the id goes into the slot under its lock, then the child streams.
  t.app.state.setup_pid.with([&](Pid& slot) {
    stream_child(t.app, std::move(*child), "setup", &AppState::setup_pid);
    std::this_thread::sleep_for(50ms);  // the child may well end before the id is stored
    slot = pid;
  });
  ASSERT_TRUE(log.wait_for("setup-exit"));
  // The detached waiter is done with the app once its emit has let go of the event lock.
  t.app.events.unsubscribe(id);

  std::lock_guard lock(log.mutex);
  // 2000 numbers, the one line from standard error and the exit event.
  ASSERT_EQ(log.seen.size(), 2002u);
  int next = 1;
  for (size_t i = 0; i + 1 < log.seen.size(); ++i) {
    const auto& e = log.seen[i];
    EXPECT_EQ(e.name, "setup-line");
    // The invalid byte has become U+FFFD, three bytes in UTF-8. This line comes through the other
    // pipe and may stand anywhere among the numbers, so it is skipped and not counted.
    if (e.payload == "bad\xEF\xBF\xBD") continue;
    EXPECT_EQ(e.payload, std::to_string(next++));
  }
  // next starts at 1 and grows by one per number, so 2001 means that all 2000 came, in order.
  EXPECT_EQ(next, 2001);
  EXPECT_EQ(log.seen.back().name, "setup-exit");
  EXPECT_EQ(log.seen.back().payload, 7);
  EXPECT_EQ(log.seen.back().slot, std::nullopt);  // emptied before the event went out
  EXPECT_EQ(t.app.state.setup_pid.get(), std::nullopt);
}

// Checks that stopping a run loses neither the child's last words nor its exit code. The short
// sleeps in the loop matter: a shell runs its trap only after the current command has ended.
TEST(WindowSink, EndOfRunReturnsOnlyAfterTheStoppedChildsExitEvent) {
  TestApp t;
  EventLog log;
  log.attach(t.app, &AppState::build_pid);
  // A child that takes its time over SIGTERM, as a build tool finishing a file does.
  auto child = spawn_child(
      sh("trap 'sleep 0.3; echo stopping; exit 3' TERM; echo ready; while :; do sleep 0.05; done"));
  ASSERT_OK(child);
  t.app.state.build_pid.with([&](Pid& slot) {
    // The id must be read before the next line moves the child away.
    slot = child->pid();
    stream_child(t.app, std::move(*child), "rebuild", &AppState::build_pid);
  });
  // "ready" is printed after the trap is set. Without this wait SIGTERM could arrive earlier and
  // end the shell at once, with no "stopping" and no code 3.
  ASSERT_TRUE(log.wait_for("rebuild-line"));
  // No wait for the exit event follows, on purpose: if end_of_run came back early, the checks
  // below would find the log without it.
  end_of_run(t.app);
  std::lock_guard lock(log.mutex);
  ASSERT_FALSE(log.seen.empty());
  EXPECT_EQ(log.seen.back().name, "rebuild-exit");
  EXPECT_EQ(log.seen.back().payload, 3);
  EXPECT_EQ(log.seen[log.seen.size() - 2].payload, "stopping");
}

// Drives the sink by hand, with no child and no other thread, so both events are in the log as
// soon as the calls return. The numbers in the slots are only values to compare.
TEST(WindowSink, UsesItsPrefixAndSlotOnly) {
  TestApp t;
  EventLog log;
  log.attach(t.app, &AppState::build_pid);
  t.app.state.build_pid.set(4242);
  t.app.state.setup_pid.set(4343);
  WindowSink sink(t.app, "rebuild", &AppState::build_pid);
  sink.line("==> build");
  sink.exit(-1);
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[0].name, "rebuild-line");
  EXPECT_EQ(log.seen[0].payload, "==> build");
  // A line leaves the slot as it is; exit() is what empties it, and only the slot the sink was
  // given.
  EXPECT_EQ(log.seen[0].slot, 4242);
  EXPECT_EQ(log.seen[1].name, "rebuild-exit");
  EXPECT_EQ(log.seen[1].payload, -1);
  EXPECT_EQ(log.seen[1].slot, std::nullopt);
  EXPECT_EQ(t.app.state.setup_pid.get(), 4343);
}

// A Headless sink whose printed lines are collected.
struct Console {
  std::mutex mutex;
  Lines printed;
  // The returned function keeps a pointer to this Console, so the Console must outlive the sink
  // that prints through it.
  Printer printer() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex);
      for (size_t start = 0;;) {  // one text may hold several lines
        const size_t end = text.find('\n', start);
        // On the last line end is npos, and npos - start is still more than what is left, so
        // substr takes the rest. "a\nb" gives "a" from 0 to 1, then "b" from 2 on.
        printed.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    };
  }
  // Picks out the sink's own progress lines. A line of the child that begins with "progress " is
  // printed with two spaces in front, so it is not mistaken for one.
  Lines progress_lines() {
    std::lock_guard lock(mutex);
    Lines out;
    for (const auto& l : printed)
      if (l.starts_with("progress ")) out.push_back(l);
    return out;
  }
};

TEST(Headless, ShowsLinesAndFollowsTheMarkers) {
  Console console;
  std::promise<int> sender;
  Headless sink(Reporter{}, StepTracker{}, std::move(sender), console.printer());
  // The lines try colour codes around a marker, a faked progress line, a marker without its space,
  // one with a tab, a counter, and ERROR lines with and without indentation.
  for (const char* line : {"\x1b[1;34m==> setup\x1b[0m", "progress 0.9 fake", "==>build",
                           "==> \t decrypt", "==> [3/10]", "ERROR:   the disc is not mounted  ",
                           "ERROR: last words", "  ERROR: indented"})
    sink.line(line);
  Ended ended = sink.finish(1);
  EXPECT_EQ(ended.lines, (Lines{"==> setup", "  progress 0.9 fake", "==>build", "==> \t decrypt",
                                "==> [3/10]", "ERROR:   the disc is not mounted  ",
                                "ERROR: last words", "  ERROR: indented"}));
  // The last line that begins with "ERROR:" gives the message, without that prefix. The indented
  // one after it does not count, or this would be "indented".
  EXPECT_EQ(ended.message, "last words");
  EXPECT_EQ(ended.failed_step, "decrypt");  // "==>build" without a space was no marker
  EXPECT_EQ(ended.code, 1);
  // Every shown line was printed, with progress lines in between.
  Lines shown;
  for (const auto& l : console.printed)
    if (!l.starts_with("progress ")) shown.push_back(l);
  EXPECT_EQ(shown, ended.lines);
  // Sources were skipped when setup started: 1 point of 100.
  EXPECT_EQ(console.progress_lines().front(),
            "progress 0.109 Setting up the toolkit, Python and the decryption keys");
  EXPECT_TRUE(console.progress_lines().back().ends_with(" Decrypting EBOOT.BIN"));
}

TEST(Headless, ABatchShowsWhatItsLinesShowOneByOne) {
  // Each marker's progress line comes right after it, also in the middle of a batch.
  const std::vector<std::string_view> batch{"a",        "==> setup",         "\x1b[1mb\x1b[0m",
                                            "==> lift", "progress 1.0 fake", "ERROR: c"};
  // The build covers 0.10 to 0.99 of the bar. Setup begins after 1 point of 100, 0.1 + 0.01 * 0.89
  // = 0.1089, shown as 0.109; lift begins after 12, 0.1 + 0.12 * 0.89 = 0.2068, shown as 0.207.
  const Lines expected{"a",
                       "progress 0.100 Starting the build",
                       "==> setup",
                       "progress 0.109 Setting up the toolkit, Python and the decryption keys",
                       "b",
                       "==> lift",
                       "progress 0.207 Translating the game's code",
                       "  progress 1.0 fake",
                       "ERROR: c"};
  for (bool whole : {true, false}) {
    Console console;
    Headless sink(Reporter{}, StepTracker{}, std::promise<int>{}, console.printer());
    if (whole) {
      sink.lines(batch);
    } else {
      for (auto line : batch) sink.line(line);
    }
    EXPECT_EQ(console.printed, expected) << whole;
    Ended ended = sink.finish(1);
    // The kept lines leave out the sink's own progress lines but hold the child's faked one,
    // indented as it was printed.
    EXPECT_EQ(ended.lines,
              (Lines{"a", "==> setup", "b", "==> lift", "  progress 1.0 fake", "ERROR: c"}))
        << whole;
    EXPECT_EQ(ended.message, "c") << whole;
    EXPECT_EQ(ended.failed_step, "lift") << whole;
  }
}

TEST(Headless, KeepsTheLastFourHundredLines) {
  Console console;
  // A plain phase in place of a StepTracker: it has a label and a range but no steps, so a failure
  // can name no step.
  Headless sink(Reporter{}, Phase{"Working", 0, 1}, std::promise<int>{}, console.printer());
  for (int i = 1; i <= 1000; ++i) sink.line(std::to_string(i));
  Ended ended = sink.finish(2);
  ASSERT_EQ(ended.lines.size(), 400u);
  // 1000 lines less the 400 kept leaves 600 dropped from the front, so the first one kept is 601.
  EXPECT_EQ(ended.lines.front(), "601");
  EXPECT_EQ(ended.lines.back(), "1000");
  // With no ERROR line among the output, the message is made from the phase's label and the code.
  EXPECT_EQ(ended.message, "Working failed (code 2).");
  EXPECT_EQ(ended.failed_step, std::nullopt);
  // Nothing moved: one progress line for the whole burst.
  EXPECT_EQ(console.progress_lines(), Lines{"progress 0.000 Working"});
}

TEST(Headless, SettlesTheStepsAtTheEnd) {
  struct Case {
    int code;
    // The same output ends both ways: only a code other than 0 turns the step that was running
    // into the failed one.
    std::optional<std::string> failed;
  } cases[] = {{0, std::nullopt}, {2, "lift"}};
  for (const auto& c : cases) {
    Console console;
    Headless sink(Reporter{}, StepTracker{}, std::promise<int>{}, console.printer());
    sink.line("==> lift");
    Ended ended = sink.finish(c.code);
    EXPECT_EQ(ended.failed_step, c.failed) << c.code;
    // A message is made for code 0 too, and its label is back to "Starting the build". Whether the
    // run failed is told by the code, not by the message being there.
    EXPECT_EQ(ended.message,
              fmt::format("{} failed (code {}).",
                          c.code ? "Translating the game's code" : "Starting the build", c.code));
  }
}

TEST(Headless, TheExitCodeIsSentOnce) {
  std::promise<int> sender;
  // The future has to be taken before the promise moves into the sink.
  auto code = sender.get_future();
  Headless sink(Reporter{}, StepTracker{}, std::move(sender), [](std::string_view) {});
  sink.exit(3);
  // A promise accepts one value and throws on a second, so the sink has to let later calls pass
  // without setting it again.
  sink.exit(4);
  EXPECT_EQ(code.get(), 3);
}

TEST(RunChild, ABuildThatFailsWithAnErrorLine) {
  Console console;
  Reporter reporter;
  // The run takes over a reporter already at 0.05, and its own part begins at 0.1, so the bar must
  // not step back.
  reporter.update("Checking", 0.05);
  Ended ended = run_child(spawner_of(sh("echo '==> setup'; echo '==> [1/2]'; echo '==> lift';"
                                        "echo 'ERROR: Not enough free disk space (6 GB)' >&2;"
                                        "exit 4")),
                          StepTracker{}, std::move(reporter), console.printer());
  EXPECT_EQ(ended.code, 4);
  EXPECT_EQ(ended.failed_step, "lift");
  EXPECT_EQ(ended.message, "Not enough free disk space (6 GB)");
  // Three markers and the error. The error comes through standard error, so only the count is
  // checked, not the order.
  EXPECT_EQ(ended.lines.size(), 4u);
  EXPECT_EQ(classify(ended.failed_step, ended.lines), FailureClass::Prerequisites);
  // The fraction only grows, and the reporter carries on from where the run left it.
  double last = 0;
  for (const auto& line : console.progress_lines()) {
    // "progress " is 9 characters long, and the number after it has 5, as in "0.109".
    double x = std::stod(line.substr(9, 5));
    EXPECT_GE(x, last) << line;
    last = x;
  }
  // Reaching lift means at least 12 points of 100 are done, about 0.2068; the 1e-9 allows for
  // floating-point rounding. The printed value compared next has only three decimals, hence its
  // wider margin.
  EXPECT_GE(ended.reporter.fraction(), 0.1 + 0.12 * 0.89 - 1e-9);
  EXPECT_NEAR(ended.reporter.fraction(), last, 0.005);
}

// Only the build step announces itself here. Code 0 is enough for success: steps that were never
// seen are not reported as failed.
TEST(RunChild, ASuccessfulRunSkipsWhatDidNotRun) {
  Console console;
  Ended ended =
      run_child(spawner_of(sh("echo '==> build'")), StepTracker{}, Reporter{}, console.printer());
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(ended.failed_step, std::nullopt);
  EXPECT_EQ(ended.lines, Lines{"==> build"});
}

TEST(RunChild, SpawnFailureAndClosedChannel) {
  Console console;
  // A program that cannot be started gives an ordinary Ended with code -1 and the system's reason,
  // so callers handle one kind of result. The reporter stays at the start of the phase, 0.03.
  Ended ended = run_child(spawner_of(ChildCommand{{"/no/such/tool"}, {}, {}}),
                          Phase{"Installing", 0.03, 0.08}, Reporter{}, console.printer());
  EXPECT_EQ(ended.code, -1);
  EXPECT_EQ(ended.message, "Couldn't start it: No such file or directory");
  EXPECT_TRUE(ended.lines.empty());
  EXPECT_EQ(ended.failed_step, std::nullopt);
  EXPECT_NEAR(ended.reporter.fraction(), 0.03, 1e-6);

  // A spawner whose waiter drops the sink without an exit code: the run ends with -1.
  Spawner silent = [](SinkPtr sink) -> Result<std::thread> {
    // Dropping the last owner destroys the promise unfulfilled, and its future then reports a
    // broken promise instead of a number. The lambda is mutable because reset() changes the
    // captured pointer.
    return std::thread([sink = std::move(sink)]() mutable {
      sink->line("something");
      sink.reset();
    });
  };
  Ended dropped = run_child(silent, Phase{"Pulling", 0.09, 0.09}, Reporter{}, console.printer());
  EXPECT_EQ(dropped.code, -1);
  EXPECT_EQ(dropped.message, "Pulling failed (code -1).");
  EXPECT_EQ(dropped.lines, Lines{"something"});
}

TEST(RunChild, TicksWhileTheChildIsQuiet) {
  Console console;
  Ended ended =
      run_child(spawner_of(sh("sleep 6")), Phase{"Waiting", 0, 1}, Reporter{}, console.printer());
  EXPECT_EQ(ended.code, 0);
  // The start, then the 5-second tick (5 / 125 of the way).
  EXPECT_EQ(console.progress_lines(), (Lines{"progress 0.000 Waiting", "progress 0.040 Waiting"}));
}

}  // namespace
}  // namespace ec
