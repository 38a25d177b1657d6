#pragma once
// The controls commands of the command surface.

#include "core/registry.h"

namespace ec {

// Binds "get_input_map", "save_input_map" and "reset_input_map".
void bind_input_commands(Registry& registry);

}  // namespace ec
