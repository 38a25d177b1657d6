#pragma once
// The game's start as one line the player can paste into a terminal: the same folder,
// environment and arguments that Play uses.

#include <filesystem>
#include <string>

#include "core/host.h"
#include "core/settings.h"
#include "core/extra_env.h"
#include "util/process.h"
#include "util/result.h"

namespace ec {

// "cd {folder} && NAME=value ... {argv} > {folder}/last.log 2>&1", every word shell-quoted;
// when there is no argument vector, a "# {why}" comment stands in its place.
std::string preview_line(const std::filesystem::path& play_dir, const EnvList& env,
                         const Result<Argv>& argv);

// The line for these settings, computed as the play preparation would without touching
// anything (the game's icon is named where it will be drawn); fails only when there is no port
// folder. A relative shader cache folder adds a comment line: the launcher does not clear it.
Result<std::string> launch_preview(const Host& host, const Settings& settings);

}  // namespace ec
