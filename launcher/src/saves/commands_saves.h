#pragma once
// The saves page's commands.

#include "core/registry.h"

namespace ec {

void bind_saves_commands(Registry& registry);

}  // namespace ec
