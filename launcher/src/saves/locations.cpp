/*
 * Works out the folders that hold saves and answers simple questions about them. save_locations
 * derives the three roots from the settings, and the other functions take that result and append
 * the user and slot parts. Only savedata checks the user; the plain path builder beneath it does
 * not.
 */
#include "saves/locations.h"

#include <algorithm>
#include <system_error>

#include "core/extra_env.h"
#include "core/paths.h"
#include "core/settings.h"
#include "saves/names.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

std::string_view side_name(Side side) { return side == Side::Port ? "port" : "rpcs3"; }

std::optional<Side> side_from_name(std::string_view name) {
  if (name == "port") return Side::Port;
  if (name == "rpcs3") return Side::Rpcs3;
  return std::nullopt;
}

Locations save_locations(const Settings& settings) {
  // The game runs in the game data folder, so a relative override means a folder inside it; an
  // empty one is no override (it would name whatever folder the launcher was started in).
  fs::path base = play_dir(settings);
  // Joining an absolute path replaces the base: with a base of /games/ec, "data" gives
  // /games/ec/data but "/srv/data" gives /srv/data.
  if (auto root = extra_var(settings.extraEnv, "PS3_GAMEDATA_ROOT"); root && !root->empty())
    base = base / *root;
  return Locations{base / "dev_hdd0/home" / "00000001" / "savedata", rpcs3_dir() / "dev_hdd0",
                   data_root() / "save-backups"};
}

fs::path rpcs3_savedata(const Locations& where, std::string_view user) {
  return where.rpcs3 / "home" / fs::path(user) / "savedata";
}

Result<fs::path> savedata(const Locations& where, Side side, std::string_view user) {
  if (side == Side::Port) return where.port;
  // Must come before the join, since rpcs3_savedata puts the user into the path as given.
  if (!is_rpcs3_user(user)) return fail(not_an_rpcs3_user(user));
  return rpcs3_savedata(where, user);
}

std::vector<std::string> rpcs3_users(const Locations& where) {
  std::vector<std::string> users;
  std::error_code ec;
  // The error_code forms report failure without throwing: a folder that cannot be opened gives an
  // empty list, and an error midway ends the loop with the names found so far.
  for (fs::directory_iterator it(where.rpcs3 / "home", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_rpcs3_user(name)) users.push_back(std::move(name));
  }
  // Directory order is unspecified; saves_overview falls back to the first user, so sorting keeps
  // that choice stable.
  std::sort(users.begin(), users.end());
  return users;
}

bool slot_exists(const Locations& where, Side side, std::string_view user, std::string_view slot) {
  auto dir = savedata(where, side, user);
  return dir && is_dir(*dir / fs::path(slot));
}

}  // namespace ec
