#pragma once
// The game started from the window: Play, its watcher, Stop, and the game's log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/registry.h"
#include "play/play_run.h"
#include "util/result.h"

namespace ec {

struct App;
struct AppState;

struct PlayResult {
  std::string log;
  std::optional<std::string> backup;
  std::optional<std::string> backup_error;
  std::optional<std::string> report;
  std::optional<std::string> mounted;
};

// {"log", "backup", "backupError", "report", "mounted"}.
Value play_result_json(const PlayResult& result);

// Prepares a run with the `game_pid` lock held, starts the game as the leader of its own
// process group with its output in the log, and leaves a watcher thread to see it end.
Result<PlayResult> play(App& app, bool diagnostic);

// Asks the game to end (SIGTERM to its group; a debug session notes the "stop"), and ends it by
// force 8 seconds later if the same game is still there.
void stop_game(App& app);

// The log of the current or last run: the recorded one, else game data folder/"last.log".
std::filesystem::path game_log_path(const AppState& state);

// The end of the log, at most `max_bytes` (clamped to 4 KiB..8 MiB, 512 KiB without a value),
// cut after a line feed: {"path", "exists", "size", "modified", "text", "truncated"}.
Result<Value> read_game_log(const std::filesystem::path& path, std::optional<uint64_t> max_bytes);

// {"data", "game", "install", "play", "saves"}.
Value log_paths(const AppState& state);

// The exit code the page is told: the status of a normal exit, -1 for anything else.
int exit_code_of(std::optional<int> wait_status);

// `play`, `stop_game`, `read_game_log` and `log_paths`.
void bind_session_commands(App& app);

}  // namespace ec
