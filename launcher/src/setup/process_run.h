#pragma once
// Running one outside program for the headless setup: its output on the console, progress
// lines while it runs, and its outcome.

#include <functional>
#include <thread>

#include "setup/sinks.h"

namespace ec {

// Starts the program with the sink and returns its waiter thread, or the spawn error's text.
// `spawn_streamed` of a command, or the install job's spawner.
using Spawner = std::function<Result<std::thread>(SinkPtr sink)>;

// A spawner running the command with spawn_streamed.
Spawner spawner_of(ChildCommand command);

// Runs the child to its end with a Headless sink: a progress line every 5 seconds besides the
// ones its output brings. A spawn failure ends at once with "Couldn't start it: {}" and -1.
Ended run_child(const Spawner& spawner, Bar bar, Reporter reporter, Printer print = say_buffered);

}  // namespace ec
