#pragma once
// Getting a run ready: the port built, the disc found and checked, the console layout and the
// disc links made, the saves backed up, then the game's argument vector and environment. Starts
// nothing; the window's Play and the direct play start the game themselves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/extra_env.h"
#include "core/host.h"
#include "core/settings.h"
#include "setup/port.h"
#include "util/process.h"
#include "util/result.h"

namespace ec {

struct RunPlan {
  Argv argv;
  EnvList env;
  std::filesystem::path play_dir;
  Builds builds;
  std::filesystem::path disc;                    // the disc root the game reads
  std::optional<std::filesystem::path> session;  // the debug session folder of this run
  std::optional<std::string> backup;             // the automatic save backup made now
  std::optional<std::string> backup_error;       // why that backup failed
  std::optional<std::filesystem::path> mounted;  // a disc image attached for this run
};

// What kind of step failed; the direct play ends with 45, 40 and 46 for them.
enum class PrepKind { NotBuilt, Disc, Files };

struct PrepFailure {
  PrepKind kind;
  std::string message;
};

// Everything a run needs, in order; the first failure ends it and nothing done before it is
// undone. A diagnostic run gets a debug session folder and its variables.
std::expected<RunPlan, PrepFailure> play_run(const Host& host, const Settings& settings,
                                             bool diagnostic, uint64_t now);

// The disc root for a run: the remembered folder, a mounted disc, or the remembered image
// attached now (`attached` tells which). Failures are of the disc kind.
struct DiscForRun {
  std::filesystem::path root;
  bool attached = false;
};
std::expected<DiscForRun, PrepFailure> disc_for_run(const Host& host, const Settings& settings);

// The game's icon: the icon drawn from the disc (brought up to date), else the bundle's own.
std::optional<std::filesystem::path> run_icon(const Host& host, const Settings& settings);

// The icon `run_icon` would give, found without drawing or writing it.
std::optional<std::filesystem::path> planned_run_icon(const Host& host, const Settings& settings);

}  // namespace ec
