#pragma once
// Where saves live: the port's own save data, RPCS3's save data per user, and the backups.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ec {

struct Settings;

// Which save location an operation targets.
enum class Side { Port, Rpcs3 };

std::string_view side_name(Side side);  // "port" or "rpcs3"
std::optional<Side> side_from_name(std::string_view name);

struct Locations {
  std::filesystem::path port;     // BASE/dev_hdd0/home/00000001/savedata
  std::filesystem::path rpcs3;    // the RPCS3 folder/dev_hdd0
  std::filesystem::path backups;  // data root/save-backups
};

// Resolved afresh from the settings. BASE is the game data folder (the `playDir` setting
// trimmed when not empty, else the data root), or PS3_GAMEDATA_ROOT of `extraEnv` when that is
// set and not empty; a relative one lies inside the game data folder, where the game runs.
Locations save_locations(const Settings& settings);

// RPCS3 root/home/USER/savedata, without checks.
std::filesystem::path rpcs3_savedata(const Locations& where, std::string_view user);

// The save data folder of a side; on the RPCS3 side the user must be 8 ASCII digits (the
// refusal names the user). The port side ignores the user.
Result<std::filesystem::path> savedata(const Locations& where, Side side, std::string_view user);

// The 8-digit user folders under RPCS3 root/home, in byte order; none when it cannot be read.
std::vector<std::string> rpcs3_users(const Locations& where);

// True when the slot's folder is a directory (false for an invalid user).
bool slot_exists(const Locations& where, Side side, std::string_view user, std::string_view slot);

}  // namespace ec
