#pragma once
// The disc in use as the window shows it, and the disc's artwork files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/registry.h"
#include "core/settings.h"

namespace ec {

struct DiscInfo {
  std::optional<std::string> root;
  std::string title;
  std::string title_id;
  std::string app_ver;
  std::optional<std::string> image;  // only for roots under Volumes
  bool ours = false;                 // title_id is exactly the supported ID
  std::vector<std::string> mounted;

  bool operator==(const DiscInfo&) const = default;
};

// {"root", "title", "titleId", "appVer", "image", "ours", "mounted"} in that order.
Value disc_info_json(const DiscInfo& info);

// Never fails: what cannot be read stays empty.
DiscInfo disc_info(const Host& host, const Settings& settings);

struct DiscArt {
  std::optional<std::filesystem::path> icon;        // PS3_GAME/ICON0.PNG
  std::optional<std::filesystem::path> background;  // PS3_GAME/PIC1.PNG
};

DiscArt disc_art(const Host& host, const Settings& settings);

// Brings the composed icon cache up to date from a source icon; answers the cache when it
// exists afterwards.
using IconRefresh = std::function<std::optional<std::filesystem::path>(
    const std::filesystem::path& cache, const std::optional<std::filesystem::path>& source)>;

// The game's icon file: the icon composed from the disc's ICON0.PNG (data root/"app-icon.png"),
// else the launcher bundle's "Contents/Resources/icon.icns", else nothing.
std::optional<std::filesystem::path> game_icon(const Host& host, const Settings& settings,
                                               const IconRefresh& refresh,
                                               const std::optional<std::filesystem::path>& bundle);

}  // namespace ec
