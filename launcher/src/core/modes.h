#pragma once
// Choosing the run mode from the command line, and the start-up and end-of-run hooks of the
// windowed launcher.

#include <optional>
#include <string>
#include <vector>

namespace ec {

struct App;

enum class ModeKind { Setup, DirectPlay, Window };

struct RunMode {
  ModeKind kind = ModeKind::Window;
  std::optional<std::string> game;  // the copy named with --game, if any
  bool operator==(const RunMode&) const = default;
};

using Args = std::vector<std::string>;  // the process arguments, program path first

// The game path: the first "--game X" or "--game=X" (an empty value means none).
std::optional<std::string> game_arg(const Args& args);
// The start view: the first "--view X" or "--view=X"; "--view" last gives none.
std::optional<std::string> view_arg(const Args& args);
// True when the option stands exactly among the arguments from the second on.
bool has_flag(const Args& args, const std::string& flag);

// True when RECOMPLAUNCHER, trimmed, is exactly "1".
bool direct_play_requested();

RunMode mode(const Args& args, bool direct);

// The start-up check of a --game copy for the window: true when a play request may be
// honoured. A copy that fails is reported on standard error (saying that the game does not
// start when `play` was asked for) and cancels only the auto-start.
bool window_game(App& app, const std::optional<std::string>& game, bool play);

// Runs once the window exists: records the play request, the exit-with-game flag and the
// start view, and refreshes the application icon.
void start_up(App& app, const Args& args, bool game_ok);

// Runs when the application exits: politely stops the install/rebuild/pull and the dependency
// install process groups (a running game is left alone), stops the git and curl processes of
// update checks (SIGKILL when they outlast a second), then waits a few seconds for the
// work that still uses the App, such as their last lines and exit events. Work that does not
// end in that time, or a game still watched, would outlive the App, so the process ends here
// instead, with code 0 (the game runs on).
void end_of_run(App& app);

}  // namespace ec
