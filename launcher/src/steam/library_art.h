#pragma once
// The Steam library art of the entry, drawn from the player's own disc.

#include <filesystem>
#include <optional>

#include "core/host.h"
#include "core/settings.h"
#include "steam/shortcuts.h"

namespace ec::steam {

// The four grid images from the icon (and the background picture, when it reads and decodes),
// PNG-encoded; nothing when the icon is missing, unreadable or no PNG, or an encoding fails.
std::optional<ArtFiles> art_from(const std::filesystem::path& icon,
                                 const std::optional<std::filesystem::path>& background);

// art_from the disc's ICON0.PNG and PIC1.PNG; nothing without an icon.
std::optional<ArtFiles> steam_art(const Host& host, const Settings& settings);

}  // namespace ec::steam
