#pragma once
// The commands of the game's launch (preview, shader cache, screens and audio outputs) and of
// the controls file, and the controls sync that saving the settings asks for.

#include "core/app.h"

namespace ec {

// Binds "launch_preview", "shader_cache_info", "shader_cache_clear", "list_screens",
// "list_audio_outputs" and the controls commands, and sets `app.services.sync_input_map`.
void bind_launch_commands(App& app);

}  // namespace ec
