#pragma once
// The headless setup: the whole install from the console, with progress lines and exit codes.

#include <optional>
#include <string>

namespace ec {

// Checks the copy, takes the setup lock, mounts and remembers the disc, checks the Command Line
// Tools and Homebrew (installing missing packages), updates the launcher's own checkout of the
// sources, then runs the install job. Returns 0 when the game is built, else 40 to 46.
int prepare_main(const std::optional<std::string>& game);

}  // namespace ec
