#pragma once
// Direct play: the game prepared as Play prepares it, then started in place of the launcher
// process, with no window (a Play shortcut started with RECOMPLAUNCHER=1 and --play).

#include <optional>
#include <string>

#include "core/host.h"

namespace ec {

// Returns only when the game could not be started: the exit code of the failure, after a
// "[launcher] --play: …" line on standard error. 40: the copy or the disc; 44: the game runs
// already; 45: the port is not built; 46: the launcher's own failure.
int play_direct(const Host& host, const std::optional<std::string>& game);

}  // namespace ec
