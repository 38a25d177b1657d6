#pragma once
// The commands of the setup and build pipeline.

#include "core/registry.h"

namespace ec {

// Binds check_prereqs, install_clt, install_deps, cancel_setup, start_install, pull_sources,
// start_rebuild, cancel_rebuild, find_port_dirs and builds_at.
void bind_setup_commands(Registry& registry);

}  // namespace ec
