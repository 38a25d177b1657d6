#pragma once
// Opening links and revealing files with the system's tools, and signalling process trees.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/app_state.h"
#include "core/host.h"
#include "util/result.h"

namespace ec {

// True when the link starts with an allowed prefix (or is one without its final "/"), holds no
// white space, control character, direction mark or soft hyphen (which could smuggle a second
// argument or a hidden target past the check) and no "." or ".." path segment, percent-encoded
// or not (which a browser resolves to another page).
bool link_allowed(std::string_view link);

// Opens an allowed link in the default browser, without waiting.
Status open_url(const Host& host, const std::string& link);

// Shows an absolute path in the file manager. A missing path stands for its nearest existing
// parent. An existing plain folder opens itself (links resolved); a file or a bundle (a folder
// `open` would launch, such as an .app) is only selected, never opened. Anything else (a
// relative path, a device, ...) is refused with "{path}: not a file or folder".
Status reveal(const Host& host, const std::string& path);

// Signals the whole process group led by `pid` with SIGTERM, or SIGKILL when forced; the
// outcome is ignored (the group may be gone already).
void kill_tree(pid_t pid, bool force);

// True when a process with exactly this name runs ("pgrep -x NAME" succeeds). Linux keeps only
// 15 bytes of a name, so there a longer name is matched against the processes' programs.
bool process_running(const std::string& name);

// True when the launcher's game runs: its record in the state, else any process of the game's
// name. The test every command that must not work beside the game asks.
bool game_busy(const AppState& state);

// True when one of this user's processes runs the built game: its program (first argument) is
// a path ending in "build/BLUS47001/EmberCrownRecomp". For the modes that have no shared state
// to ask.
bool game_running();

// True when the process runs the built game, by the same test.
bool runs_game(pid_t pid);

}  // namespace ec
