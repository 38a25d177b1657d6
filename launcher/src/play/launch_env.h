#pragma once
// The game reads its whole configuration from its environment: the settings turned into the
// game's variables, its argument vector and the process command that starts it.

#include <filesystem>
#include <optional>

#include "core/host.h"
#include "core/settings.h"
#include "input/input_file.h"
#include "core/extra_env.h"
#include "setup/port.h"
#include "util/child.h"
#include "util/result.h"

namespace ec {

// The paths the play preparation has made ready for a run.
struct LaunchPaths {
  std::filesystem::path vfs_root;             // vfs_for(play_dir)
  std::filesystem::path play_dir;             // the game data folder
  std::optional<std::filesystem::path> icon;  // the game's icon
  std::optional<InputMapChoice> input_map;    // the controls file the game reads
};

// The game's variables, in order. A variable is set only when its setting differs from what the
// game does by default; values that do not pass their check are skipped, never reported. The
// player's `extraEnv` pairs come last.
EnvList launch_env(const Host& host, const Settings& settings, const LaunchPaths& paths);

// "/usr/bin/caffeinate" "-i" (keeping the Mac awake, when asked and present), the game and its
// boot file; an error naming what is missing from the builds.
Result<Argv> launch_argv(bool keep_awake, const Builds& builds, const Host& host);

// The game as a process: the tools' PATH, without the launcher's own window variables, standard
// input on nothing, then the environment list applied in order, in the working folder given.
ChildCommand game_command(const Argv& argv, const EnvList& env,
                          const std::filesystem::path& working_folder, const Host& host);

}  // namespace ec
