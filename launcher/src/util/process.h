#pragma once
// Starting outside programs from argument vectors (never shell lines).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ec {

using Argv = std::vector<std::string>;

// Starts the program (found through PATH when the name has no '/') with standard input, output
// and error on /dev/null and does not wait for it; a background thread reaps it so it never
// lingers as a zombie. The error reads "{program}: {error}".
Result<pid_t> spawn_detached(const Argv& argv);

// Runs the program with standard input, output and error on /dev/null and waits for it.
// Returns its exit status, or nothing when it could not start or ended by a signal.
std::optional<int> run_quiet(const Argv& argv);

}  // namespace ec
