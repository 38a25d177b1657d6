/*
 * Records a debug run in its session folder. The start marks the session as running, notes the
 * process id and leaves two threads behind, one writing the system information and one adding
 * ticks; the end notes how the game exited and, after an abnormal exit, fetches the crash report.
 */
#include "play/debug_run.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/paths.h"
#include "report/sessions.h"
#include "report/system_info.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

constexpr auto kTickEvery = std::chrono::seconds(2);

// The player pressed Stop during the run.
bool stopped_by_player(const fs::path& session) {
  auto events = read_file(session / "events.tsv");
  // The tabs on both sides match "stop" as a whole field, not as part of a longer word.
  return events && events->find("\tstop\t") != std::string::npos;
}

// Ticks while this session is the running one.
void tick(App& app, const std::string& folder) {
  for (;;) {
    std::this_thread::sleep_for(kTickEvery);
    // The folder is compared as well, so a newer session ends the older one's ticks.
    bool live = app.state.session.with([&](const std::optional<DebugSession>& current) {
      return current && current->running && current->folder == folder;
    });
    if (!live) return;
    report::session_event(folder, "tick", "");
  }
}

void copy_crash_report(const fs::path& session, uint64_t start, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Waits between attempts but not before the first, giving the report time to appear: three
    // attempts wait two seconds at most.
    if (attempt) std::this_thread::sleep_for(std::chrono::seconds(1));
    auto found = report::find_crash_report(crash_reports_dir(), {kGameName}, start);
    if (!found) continue;
    std::error_code ec;
    fs::copy_file(*found, session / report::kCrashReport, fs::copy_options::overwrite_existing, ec);
    if (!ec) report::session_event(session, "crash-report", "file=" + s(found->filename()));
    return;
  }
}

}  // namespace

void begin_debug_run(App& app, const RunPlan& plan, pid_t pid, uint64_t start) {
  // The plan must have a session folder; it is read without a check.
  const fs::path folder = *plan.session;
  // Set before the tick thread starts, since that thread ends once it finds no running session for
  // its folder.
  app.state.session.set(DebugSession{s(folder), true});
  report::session_event(folder, "start", fmt::format("pid={}", pid));
  report::SystemInputs inputs{plan.builds, plan.disc, plan.argv, plan.env, start};
  // Both threads are detached and refer to `app`, which must outlive them; each carries its own
  // hold on game_watch.
  std::thread([&app, folder, inputs = std::move(inputs), hold = app.game_watch.hold()] {
    report::write_system_info(folder, app.host, inputs);
  }).detach();
  std::thread([&app, folder = s(folder), hold = app.game_watch.hold()] {
    tick(app, folder);
  }).detach();
}

ExitDetail exit_detail(std::optional<int> status) {
  if (!status) return {"unknown", false};
  if (WIFEXITED(*status)) {
    // Code 0 gives "code=0" and is normal; any other code is abnormal, as is every signal.
    const int code = WEXITSTATUS(*status);
    return {fmt::format("code={}", code), code != 0};
  }
  if (WIFSIGNALED(*status)) return {fmt::format("signal={}", WTERMSIG(*status)), true};
  return {"unknown", false};  // stopped, or anything else
}

void end_debug_run(const fs::path& session, std::optional<int> wait_status, uint64_t start,
                   int attempts) {
  const ExitDetail end = exit_detail(wait_status);
  report::session_event(session, "exit", end.detail);
  // A game the player stopped may also end by a signal, so the stop event is looked for before a
  // crash is assumed.
  if (end.abnormal && !stopped_by_player(session)) copy_crash_report(session, start, attempts);
}

}  // namespace ec
