/*
 * Runs the game for the window, from the start through the watch to the end. `play` prepares and
 * starts it under the `game_pid` lock, then a detached thread waits for the exit, clears the
 * shared state and tells the page. Stop works through the same lock and compares pids, so it acts
 * only on the game it was asked to end. The log path is recorded at the start, and the log reader
 * uses it from then on. Threads take copies of what they need and share only the application
 * object.
 */
#include "play/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/links.h"
#include "core/paths.h"
#include "play/debug_run.h"
#include "play/launch_env.h"
#include "report/sessions.h"
#include "saves/locations.h"
#include "util/child.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// How long a game may take to honour Stop before it is ended by force.
constexpr auto kStopGrace = std::chrono::seconds(8);

constexpr uint64_t kLogDefault = 524'288, kLogLeast = 4'096, kLogMost = 8'388'608;

// What must outlive the locked part of `play`: the pid, the log chosen for the run and the plan.
struct Started {
  pid_t pid;
  fs::path log;
  RunPlan plan;
};

// The game with its output and errors in the log. Both go through one open file (so one never
// writes over the other), emptied first.
Result<pid_t> start_game(const Host& host, const RunPlan& plan, const fs::path& log) {
  // Truncation drops the previous run's text, and append mode puts each write at the current end
  // of the file. Close-on-exec keeps this descriptor out of other programs the launcher starts.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  if (!out.ok()) return fail(path_error(log, errno));
  // Duplicates the descriptor rather than opening the file again, so output and errors share one
  // open file. A plain dup would lose the close-on-exec flag.
  UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (!err.ok()) return fail(path_error(log, errno));
  auto pid = spawn_with_output(game_command(plan.argv, plan.env, plan.play_dir, host), out.get(),
                               err.get());
  if (!pid) return fail(fmt::format("{}: {}", s(plan.argv.front()), pid.error()));
  return *pid;
}

// The raw wait status of the game, or nothing when waiting failed.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    // A wait interrupted by a signal is tried again; another error, such as no such child, ends it
    // without a status.
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::nullopt;
  }
}

// Runs on the watcher thread and blocks until the game ends. The pid and the session mark are
// cleared before "game-exit" is sent, so a page that asks for the status on that event no longer
// sees this game as running.
void watch(App& app, pid_t pid, const std::optional<fs::path>& session, uint64_t start) {
  const std::optional<int> status = wait_for(pid);
  const int code = exit_code_of(status);
  app.state.game_pid.with([&](Pid& running) {
    // Clears the slot only while it still holds this game's pid.
    if (running == pid) running.reset();
  });
  app.state.session.with([](std::optional<DebugSession>& current) {
    if (current) current->running = false;
  });
  app.events.emit("game-exit", code);
  // Only a run without a debug session can close the launcher, and only on exit code 0 with the
  // setting on. A debug run goes on to finish its report.
  if (!session) {
    if (code == 0 && app.state.exit_with_game.get()) app.services.quit();
    return;
  }
  // The second event follows the end of the debug run, so the page reloads the report after that
  // work and not during it.
  end_debug_run(*session, status, start);
  app.events.emit("report-changed", code);
}

// The result is at least 4,096: a request of 0 or 100 gives 4,096, and one of 20,000,000 gives
// 8,388,608.
uint64_t log_limit(std::optional<uint64_t> max_bytes) {
  return max_bytes ? std::clamp(*max_bytes, kLogLeast, kLogMost) : kLogDefault;
}

// Reads up to `limit` bytes from the descriptor's position.
Result<std::string> read_up_to(int fd, uint64_t limit, const fs::path& path) {
  // The buffer starts at full size and is cut to what arrived. A read may return less than asked,
  // so the loop goes on until the limit or the end of the file.
  std::string text(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, text.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path_error(path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// The "diagnostic" argument is required: `at` throws when it is missing, and `get` when it is not
// a boolean.
Result<Value> play_command(App& app, const nlohmann::json& args) {
  auto result = play(app, args.at("diagnostic").get<bool>());
  if (!result) return fail(result.error());
  return play_result_json(*result);
}

}  // namespace

Value play_result_json(const PlayResult& result) {
  Value out = Value::object();
  out["log"] = result.log;
  out["backup"] = or_null(result.backup);
  out["backupError"] = or_null(result.backup_error);
  out["report"] = or_null(result.report);
  out["mounted"] = or_null(result.mounted);
  return out;
}

// A game ended by a signal gives -1, as does a failed wait, so neither passes for the clean exit
// that `watch` tests for. A game that calls exit(3) gives 3.
int exit_code_of(std::optional<int> wait_status) {
  if (!wait_status || !WIFEXITED(*wait_status)) return -1;
  return WEXITSTATUS(*wait_status);
}

Result<PlayResult> play(App& app, bool diagnostic) {
  EC_TRY(refuse_while_updating(app.state));
  // The lock is held through the preparation, so a second Play waits and then finds the game.
  auto started =
      app.state.game_pid.try_with_for(kMainThreadPatience, [&](Pid& running) -> Result<Started> {
        // A game this launcher did not start counts too: one it started before a restart.
        if (running || process_running(kGameName)) return fail("the game is already running");
        // Looked up while the game lock is held, so the check and the start below belong to one
        // locked step.
        if (app.state.build_pid.get())
          return fail("an install or a rebuild is running: wait for it to finish");
        auto plan = play_run(app.host, load_settings_file(), diagnostic, now_secs());
        if (!plan) return fail(plan.error().message);
        // A debug run logs into its own session folder; other runs share one file in the play
        // folder, emptied at each start.
        fs::path log = plan->session ? *plan->session / "game.log" : plan->play_dir / "last.log";
        auto pid = start_game(app.host, *plan, log);
        if (!pid) return fail(pid.error());
        // Recorded before the lock is released, so the next Play or Stop to get the lock sees this
        // game. The failures above return earlier and leave the slot empty.
        running = *pid;
        return Started{*pid, std::move(log), std::move(*plan)};
      });
  // Two layers of failure: an empty outer value means the lock was not had in time, while the
  // inner result carries the error of the preparation or the start.
  if (!started) return fail(std::string(kSavesBeingChanged));
  if (!*started) return fail(started->error());
  const Started& game = **started;
  app.state.game_log.set(game.log);
  const uint64_t start = now_secs();
  // Opened before the watcher exists, so even a game that exits at once cannot have its debug run
  // ended before it has begun.
  if (game.plan.session) begin_debug_run(app, game.plan, game.pid, start);
  // The pid and session are copied because `game` refers to a local of this call, which returns
  // while the thread still runs. The application object is taken by reference and must outlive the
  // thread, which keeps its `hold` until it ends.
  std::thread([&app, pid = game.pid, session = game.plan.session, start,
               hold = app.game_watch.hold()] {
    watch(app, pid, session, start);
  }).detach();

  const RunPlan& plan = game.plan;
  PlayResult result{s(game.log), plan.backup, plan.backup_error, std::nullopt, std::nullopt};
  if (plan.session) result.report = s(*plan.session);
  if (plan.mounted) result.mounted = s(*plan.mounted);
  return result;
}

void stop_game(App& app) {
  // A change of saves holding the slot past the patience means no game runs: nothing to stop.
  app.state.game_pid.try_with_for(kMainThreadPatience, [&](Pid& running) {
    if (!running) return;
    const pid_t pid = *running;
    // The session lock is taken inside the game lock here. Code that needs both must keep this
    // order, or the two could wait for each other.
    app.state.session.with([](const std::optional<DebugSession>& session) {
      if (session && session->running) report::session_event(session->folder, "stop", "");
    });
    kill_tree(pid, false);
    // The grace period passes on a thread of its own, without the game lock, so Stop returns at
    // once and the watcher can clear the slot meanwhile.
    std::thread([&app, pid, hold = app.game_watch.hold()] {
      std::this_thread::sleep_for(kStopGrace);
      // Only the game Stop was meant for: it may have ended, and another may have started.
      app.state.game_pid.with([&](Pid& now) {
        // Compared and killed under one lock, so the slot cannot change between the two.
        if (now == pid) kill_tree(pid, true);
      });
    }).detach();
  });
}

// Nothing is recorded until a play has succeeded, so a freshly started launcher falls back to the
// play folder's log from an earlier run.
fs::path game_log_path(const AppState& state) {
  if (auto log = state.game_log.get()) return *log;
  return play_dir(load_settings_file()) / "last.log";
}

Result<Value> read_game_log(const fs::path& path, std::optional<uint64_t> max_bytes) {
  const uint64_t limit = log_limit(max_bytes);
  Value out = Value::object();
  out["path"] = s(path);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // A log that cannot be opened is a normal answer with empty fields; only a failed size query on
  // an open file is an error.
  if (!file.ok() || ::fstat(file.get(), &info) != 0) {
    if (file.ok()) return fail(path_error(path, errno));
    out["exists"] = false;
    out["size"] = 0;
    out["modified"] = 0;
    out["text"] = "";
    out["truncated"] = false;
    return out;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const bool truncated = size > limit;
  // Moves to the tail: a log of 1,000,000 bytes with the default limit starts at 475,712 and reads
  // 524,288.
  if (truncated && ::lseek(file.get(), static_cast<off_t>(size - limit), SEEK_SET) < 0)
    return fail(path_error(path, errno));
  // Reads no further than the size measured above, so text the game adds meanwhile waits for the
  // next read.
  auto text = read_up_to(file.get(), truncated ? limit : size, path);
  if (!text) return fail(text.error());
  if (truncated) {
    // A line cut at the start is dropped, unless the tail is one line.
    size_t lf = text->find('\n');
    if (lf != std::string::npos) text->erase(0, lf + 1);
  }
  out["exists"] = true;
  out["size"] = size;
  out["modified"] = mtime(path).value_or(0);
  out["text"] = s(*text);
  out["truncated"] = truncated;
  return out;
}

Value log_paths(const AppState& state) {
  const Settings settings = load_settings_file();
  Value out = Value::object();
  out["data"] = s(data_root());
  out["game"] = s(game_log_path(state));
  out["install"] = s(install_log_path());
  out["play"] = s(play_dir(settings));
  out["saves"] = s(save_locations(settings).port);
  return out;
}

void bind_session_commands(App& app) {
  app.registry.bind("play", play_command);
  app.registry.bind("stop_game", [](App& a, const nlohmann::json&) -> Result<Value> {
    stop_game(a);
    return nullptr;
  });
  app.registry.bind("read_game_log", [](App& a, const nlohmann::json& args) -> Result<Value> {
    std::optional<uint64_t> max_bytes;
    // A missing "maxBytes" and a null one both mean the default limit.
    if (auto it = args.find("maxBytes"); it != args.end() && !it->is_null())
      max_bytes = it->get<uint64_t>();
    return read_game_log(game_log_path(a.state), max_bytes);
  });
  app.registry.bind("log_paths", [](App& a, const nlohmann::json&) -> Result<Value> {
    return log_paths(a.state);
  });
}

}  // namespace ec
