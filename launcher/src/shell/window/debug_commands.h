#pragma once
// Commands that exist only when the window is driven by automation (--automation), so that
// tests and benchmarks can reach what the page alone cannot trigger on demand.

#include "core/registry.h"
#include "shell/window/bridge.h"

namespace ec {

// dev_emit {name, payload, count}: emits the event count times (default 1) from a worker.
// dev_start_build_child {}: starts "sleep 600" as its own process group and keeps its id in
// build_pid, as an install would; answers the id.
// dev_first_call {}: {bootSeconds, command} of the page's first call (CLOCK_BOOTTIME).
void add_debug_commands(Registry& registry, const Bridge& bridge);

}  // namespace ec
