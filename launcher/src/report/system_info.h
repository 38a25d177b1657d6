#pragma once
// The description of the machine, the launcher, the disc, the built port and the game's command
// that a debug session keeps as "system.txt".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/extra_env.h"
#include "core/host.h"
#include "setup/port.h"
#include "util/process.h"

namespace ec::report {

// What the description is made of; everything is passed in, nothing is read from the state.
struct SystemInputs {
  Builds builds;                      // the port folder's builds
  std::filesystem::path disc_folder;  // the folder holding PS3_GAME
  Argv argv;                          // the game's command as launched
  EnvList env;                        // the variables the launcher set for the game
  uint64_t start = 0;                 // the play start, seconds since 1970
};

// The standard output of the program run with exactly these arguments (found through PATH when
// the name has no "/"), white space trimmed at both ends; empty when it cannot start, exits with
// another status than 0 or prints something that is not UTF-8.
std::string command_line(const std::string& program, const std::vector<std::string>& args);

// The text: the header lines "key: value" (report, launcher, os, macos, model, cpu, memory, gpu,
// disc, port folder, built, commit; a line whose value is empty is left out, "macos" and "disc"
// excepted), an empty line, "command:" with the argument vector shell-quoted, an empty line,
// "environment:" with one "  NAME=value" line per variable (value shell-quoted). The home folder
// (HOME) is written "~" wherever it stands for itself or a path under it. Runs sw_vers, sysctl,
// system_profiler (the host's) and git one after another; never fails, a probe that gives
// nothing only leaves its line out.
std::string system_info(const Host& host, const SystemInputs& inputs);

// Writes `system_info` to folder/system.txt, replacing it; failures are ignored (a debug run
// never stops for its description). For the play session's short-lived thread.
void write_system_info(const std::filesystem::path& folder, const Host& host,
                       const SystemInputs& inputs);

}  // namespace ec::report
