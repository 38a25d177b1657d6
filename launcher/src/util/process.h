#pragma once
// Starting outside programs from argument vectors (never shell lines).

#include <sys/types.h>

#include <chrono>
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

// Runs the program with standard input, output and error on /dev/null and waits for it, at most
// until the deadline, when it is killed. Returns its exit status, or nothing when it could not
// start, ended by a signal or was still running at the deadline.
std::optional<int> run_quiet(const Argv& argv,
                             std::chrono::milliseconds deadline = std::chrono::minutes(1));

}  // namespace ec
