#pragma once
// The `create_play_shortcut` command: the Play shortcut on the Desktop.

#include <filesystem>
#include <optional>

#include "core/registry.h"
#include "util/result.h"

namespace ec {

struct App;

// Writes HOME/Desktop/"Play Ember Crown.app" for the launcher running from `launcher_bundle`,
// with the launcher's icon file and, when the game icon is on, the disc's composed icon as its
// Finder icon (a failure there is only reported on standard error). Answers the bundle.
Result<std::filesystem::path> create_play_shortcut(
    App& app, const std::optional<std::filesystem::path>& launcher_bundle);

// Binds "create_play_shortcut".
void bind_shortcut_commands(Registry& registry);

}  // namespace ec
