#pragma once
// Opening links and revealing files with the system's tools, and signalling process trees.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/host.h"
#include "util/result.h"

namespace ec {

// True when the link starts with an allowed prefix and holds no white space or control
// character (which could smuggle a second argument or a hidden target past the check).
bool link_allowed(std::string_view link);

// Opens an allowed link in the default browser, without waiting.
Status open_url(const Host& host, const std::string& link);

// Shows a path in the file manager: a missing path opens the folder that would hold it, a
// folder (not an .app bundle) opens itself, anything else is selected in its folder.
Status reveal(const Host& host, const std::filesystem::path& path);

// Signals the whole process group led by `pid` with SIGTERM, or SIGKILL when forced; the
// outcome is ignored (the group may be gone already).
void kill_tree(pid_t pid, bool force);

// True when a process with exactly this name runs ("pgrep -x NAME" succeeds).
bool process_running(const std::string& name);

// True when the built game runs anywhere on the machine ("pgrep -f" on its path), for the
// modes that have no shared state to ask.
bool game_running();

}  // namespace ec
