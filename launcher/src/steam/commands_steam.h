#pragma once
// The Steam commands: the non-Steam game entry for every local Steam user, with its library art
// and the small bundle Steam runs; and, with them, the Desktop's Play shortcut.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/host.h"
#include "core/registry.h"
#include "util/result.h"

namespace ec::steam {

struct SteamStatus {
  bool available = false;  // the launcher runs from its application bundle
  bool installed = false;  // at least one Steam user
  bool running = false;
  uint64_t users = 0;
  uint64_t added = 0;  // users whose file holds our entry
  bool operator==(const SteamStatus&) const = default;
};

// {"available", "installed", "running", "users", "added"} in that order.
Value status_json(const SteamStatus& status);

struct SteamAdded {
  uint64_t users = 0;
  bool art = false;
  bool operator==(const SteamAdded&) const = default;
};

// {"users", "art"}.
Value added_json(const SteamAdded& added);

// data root/"steam"/"Play Ember Crown.app".
std::filesystem::path steam_bundle();

SteamStatus steam_status(const std::optional<std::filesystem::path>& launcher_bundle);

// Writes the bundle Steam runs and the entry, with art from the disc, for every user.
Result<SteamAdded> add_game(const Host& host,
                            const std::optional<std::filesystem::path>& launcher_bundle,
                            std::string_view launcher_id);

// Takes the entry and its art away from every user and deletes the bundle; answers how many
// users had the entry.
Result<uint64_t> remove_game(std::string_view launcher_id);

}  // namespace ec::steam

namespace ec {

// Binds "steam_status", "steam_add", "steam_remove", "steam_quit" and "create_play_shortcut".
void bind_steam_commands(Registry& registry);

}  // namespace ec
