#pragma once
// The player's controls file on disk: writing it, keeping its [mouse] section in step with the
// launcher's settings, choosing the file the game reads, and what the Controls page shows.

#include <filesystem>
#include <optional>
#include <string>

#include "core/registry.h"
#include "core/settings.h"
#include "input/input_map.h"
#include "util/result.h"

namespace ec {

// The file's text when it can be read and is UTF-8; a file that cannot counts as absent.
std::optional<std::string> read_input_text(const std::filesystem::path& path);

// Writes the given bindings over the defaults, the settings' [mouse] section and the sections
// the launcher does not own from the file there now. The file is replaced whole through
// "input.toml.tmp"; errors are the system's description alone.
Status write_input_map(const std::filesystem::path& path, const Bindings& bindings,
                       const Settings& settings);

// Brings the file's [mouse] section in line with the settings. Without a file and with default
// mouse settings nothing is written, so the port's own layout keeps applying.
Status sync_input_map(const std::filesystem::path& path, const Settings& settings);

// The map the game is given: its path as text and whether it has a [mouse] section.
struct InputMapChoice {
  std::string path;
  bool mouse = false;
  bool operator==(const InputMapChoice&) const = default;
};

// The first candidate that can be read, else the port's own "port/input.toml", else nothing.
std::optional<InputMapChoice> pick_input_map(const std::filesystem::path& first,
                                             const std::filesystem::path& port);

// {"path", "exists", "bindings" (the file's over the defaults), "defaults"}.
Value input_map_view(const std::filesystem::path& path);

// Keeps the file as "input.toml.bak" (replacing an older one), then syncs, then the view.
Result<Value> reset_input_map(const std::filesystem::path& path, const Settings& settings);

}  // namespace ec
