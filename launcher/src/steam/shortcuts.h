#pragma once
// The launcher's own entry in each Steam user's shortcuts.vdf (the list of non-Steam games) and
// its grid art. Only that entry changes: every other byte of the file stays as it was, the file
// is replaced through a temporary file and a rename, and the previous one is kept as a backup.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "steam/vdf.h"
#include "util/result.h"

namespace ec::steam {

inline constexpr std::string_view kAppName = "Ember Crown";

// One local Steam account: a folder userdata/<id> with a "config" folder.
struct User {
  std::string id;
  std::filesystem::path config;  // holds shortcuts.vdf and grid/
  bool operator==(const User&) const = default;
};

// What the entry runs, as Steam stores it: both paths in double quotes.
struct Target {
  std::string exe;
  std::string start_dir;
  bool operator==(const Target&) const = default;
};

// The four grid images as PNG bytes, in art_names order: portrait, wide, hero, icon.
using ArtFiles = std::array<std::string, 4>;

// HOME/"Library/Application Support/Steam".
std::filesystem::path steam_root();

// The target for a program: "\"{path}\"" and "\"{parent}\"" ("\"/\"" without a parent).
Target target_for(const std::filesystem::path& program);

// The program of the launcher's Steam bundle:
// data root/"steam"/"Play Ember Crown.app"/"Contents/MacOS/play".
Target steam_target();

// CRC-32 of the quoted exe followed by "Ember Crown", with bit 31 set (Steam's id for a
// non-Steam game).
uint32_t app_id(const Target& target);

// "{id}p.png", "{id}.png", "{id}_hero.png", "{id}_icon.png".
std::array<std::string, 4> art_names(uint32_t app_id);

// The users under root/"userdata": folders named by digits other than "0" that have a "config"
// folder, sorted by name as text.
std::vector<User> users(const std::filesystem::path& steam_root);

// The bytes of config/"shortcuts.vdf"; a missing file reads as none.
Result<std::string> read(const std::filesystem::path& config);

// Adds or updates the user's entry (one only: other entries of ours are dropped) and, with
// art, writes the grid images first. The file is written only when its bytes change.
Status add(const User& user, const Target& target, const std::optional<ArtFiles>& art);

// Drops the user's entries of ours (true when there was one) and deletes the grid images.
Result<bool> remove(const User& user, const Target& target);

// True when the user's file reads and holds an entry of ours.
bool user_has(const User& user, const Target& target);

// True for a nested list whose first "Exe" is the target's exe, or whose first "appid" is an
// int32 equal to the target's app id (keys in any letter case).
bool is_ours(const vdf::Value& value, const Target& target);

// The entry to store: the existing one with appid, AppName, Exe, StartDir and icon set (its
// other keys kept), or a new one with Steam's usual keys.
vdf::List entry(const vdf::List* existing, const Target& target, const std::string& icon);

// Replaces config/"shortcuts.vdf": the old file copied to "shortcuts.vdf.ember-crown-backup",
// the bytes written to "shortcuts.vdf.ember-crown-tmp" and renamed over it.
Status replace(const std::filesystem::path& config, std::string_view bytes);

// Keys "0", "1", ... in the entries' order.
void renumber(std::vector<vdf::Entry>& entries);

// The key of an entry appended to these: one above the largest decimal key, and at least the
// number of entries.
std::string new_key(const std::vector<vdf::Entry>& entries);

}  // namespace ec::steam
