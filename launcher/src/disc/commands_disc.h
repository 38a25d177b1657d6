#pragma once
// The disc commands of the command surface, and the check of a copy given with "--game".

#include <string>

#include "core/host.h"
#include "core/registry.h"
#include "util/result.h"

namespace ec {

// Binds "disc_status", "mount_image" and "eject_disc".
void bind_disc_commands(Registry& registry);

// For a copy given on the command line: checks it is the supported disc, then remembers it as
// the disc in use. Answers the disc root as text (what the launcher prints), or the message.
Result<std::string> remember_game(const Host& host, const std::string& game_path);

}  // namespace ec
