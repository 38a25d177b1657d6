#pragma once
// The entry shared by the launcher's executables: pick the run mode and run it.

#include <functional>
#include <optional>
#include <string>

#include "core/modes.h"

namespace ec {

// Builds and runs the window for the windowed mode; returns the process exit code.
using WindowRunner = std::function<int(const Args& args, const std::optional<std::string>& game)>;

// "--help" and "--version": prints the usage or the version of the named executable and gives
// the exit code 0; nothing when neither was asked for. `extra_options` are lines of options
// the executable adds to the launcher's own.
std::optional<int> answer_help_or_version(const Args& args, const std::string& program,
                                          const std::string& extra_options = "");

// Reads RECOMPLAUNCHER, chooses the mode and runs it: the headless setup and the direct play
// end with their own exit codes; the window returns when its event loop ends.
int run(const Args& args, const WindowRunner& window);

}  // namespace ec
