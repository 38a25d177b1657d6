#pragma once
// The debug side of a run: the session's events while the game runs (start, a tick every 2
// seconds, stop), its description of the machine, and at the end the exit and, after a crash,
// the system's crash report for the game.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "play/play_run.h"

namespace ec {

struct App;

// Right after the game started: the session marked running, its "start" event, system.txt
// written and the ticker started, each on a thread of its own.
void begin_debug_run(App& app, const RunPlan& plan, pid_t pid, uint64_t start);

// How the game ended, as the session's "exit" event tells it: "code={n}", "signal={n}" or
// "unknown"; and whether it is worth looking for a crash report.
struct ExitDetail {
  std::string detail;
  bool abnormal = false;  // ended by a signal or with a code other than 0
};
ExitDetail exit_detail(std::optional<int> wait_status);

// After the game ended: the "exit" event, then (unless the player stopped it) the crash report
// the system writes for the game, looked for up to `attempts` times a second apart, copied into
// the session with its "crash-report" event.
void end_debug_run(const std::filesystem::path& session, std::optional<int> wait_status,
                   uint64_t start, int attempts = 20);

}  // namespace ec
