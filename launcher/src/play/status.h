#pragma once
// The snapshot the Home view and the other pages show: builds, disc, art, last save, what runs.

#include "core/registry.h"

namespace ec {

struct App;

// Computed afresh from the settings, the files and the state; every part that cannot be had
// is empty. Only the two running flags are read under their locks, once, at the start.
Value status_snapshot(App& app);

// `get_status`.
void bind_status_command(App& app);

}  // namespace ec
