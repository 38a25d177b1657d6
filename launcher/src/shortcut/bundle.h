#pragma once
// "Play Ember Crown.app": a tiny application bundle whose program asks macOS to open the
// launcher with "--play". The Desktop's Play shortcut and the bundle the Steam entry runs are
// the same writer in two kinds. The bundle is text for the Mac to run, so its script names
// /usr/bin/open literally, whatever system writes it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec::shortcut {

inline constexpr std::string_view kBundleName = "Play Ember Crown.app";

// play: the Desktop shortcut; steam: what the Steam entry runs (it waits for the launcher,
// which quits when the game ends).
enum class Kind { play, steam };

// & < > as XML entities (quotes are left as they are).
std::string xml_escape(std::string_view text);

// The shortcut's own bundle identifier: the launcher's followed by ".play" or ".steam".
std::string shortcut_id(std::string_view launcher_id, Kind kind);

// Contents/Info.plist; the CFBundleIconFile pair only when the icon was copied.
std::string info_plist(std::string_view launcher_id, Kind kind, bool with_icon);

// Contents/MacOS/play.
std::string play_script(std::string_view launcher_id, Kind kind);

// Writes folder/"Play Ember Crown.app", replacing an earlier bundle of the same kind; anything
// else of that name (a folder of the user's, a file, a link) is refused and left alone. The
// icon file, when given, is copied as Contents/Resources/AppIcon.icns. Answers the bundle.
Result<std::filesystem::path> write_kind(const std::filesystem::path& folder,
                                         std::string_view launcher_id,
                                         const std::optional<std::filesystem::path>& icon,
                                         Kind kind);

// True when the bundle's Info.plist names this kind's identifier.
bool is_ours(const std::filesystem::path& bundle, std::string_view launcher_id, Kind kind);

// The launcher bundle's icon file: Contents/Resources/icon.icns, else the first "*.icns" file
// there in path order; nothing without one.
std::optional<std::filesystem::path> bundle_icns(const std::filesystem::path& launcher_bundle);

}  // namespace ec::shortcut
