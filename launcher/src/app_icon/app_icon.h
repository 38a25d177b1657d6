#pragma once
// The application icon drawn from the player's disc: its cache (composed once per change of
// the disc's icon), the Dock icon of the running launcher, the Finder icon of its bundle, and
// the `finder_icon` command.
//
// On macOS the Dock and Finder icons are AppKit's. Elsewhere the window shell shows the Dock
// icon as its window icon, and a bundle's custom icon is the same "Icon\r" file macOS keeps in
// the bundle, holding the PNG, named to file managers by GIO's custom-icon attribute (where the
// desktop's metadata service runs) and by a ".directory" entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/host.h"
#include "core/settings.h"
#include "util/result.h"

namespace ec {

struct App;
class Registry;

// Bumped whenever the drawing changes, so every cache is drawn again.
inline constexpr int kIconCompositionVersion = 1;

// data root/"app-icon.png".
std::filesystem::path icon_cache_path();

// The launcher's own application bundle: the first folder above the executable named "*.app"
// that holds a folder "Contents"; nothing when the launcher does not run from one.
std::optional<std::filesystem::path> app_bundle();
std::optional<std::filesystem::path> bundle_holding(const std::filesystem::path& executable);

// What decides whether the cache is current: the source's path, size and modification time
// and the composition version, one per line.
std::string source_key(const std::filesystem::path& source, uint64_t size, uint64_t mtime);

// Brings the cache up to date from the source icon (drawing it again only when the source key
// changed); answers the cache when it exists afterwards. Failures are printed to standard error
// and leave the previous cache. Callers across the process are served one at a time.
std::optional<std::filesystem::path> refresh(const std::filesystem::path& cache,
                                             const std::optional<std::filesystem::path>& source);

// Where `refresh` would leave the icon, found without drawing or writing anything: the cache
// when the source can be read (it is drawn there if it is not yet) or when the cache is there.
std::optional<std::filesystem::path> icon_after_refresh(
    const std::filesystem::path& cache, const std::optional<std::filesystem::path>& source);

// The composed icon when the `gameIcon` setting is on; nothing otherwise.
std::optional<std::filesystem::path> composed_icon(const Host& host, const Settings& settings);

// What decides whether the Dock icon must be applied again: "" without an icon, else the path,
// "@" and its modification time in nanoseconds (0 when unknown).
std::string dock_key(const std::optional<std::filesystem::path>& icon);

// On a background thread: brings the Dock icon up to date with the settings and the disc.
void sync_app_icon(App& app);

// Hands the icon's bytes (none: the bundle's own icon) to the main thread's Dock icon.
void apply_dock_icon(App& app, const std::optional<std::filesystem::path>& icon);

// Sets (bytes) or removes (nothing) the custom icon of a file or folder; false when the system
// did not change it.
bool set_file_icon(const std::filesystem::path& path, const std::optional<std::string>& png);

// Sets the bundle's custom icon from the icon file, or removes it without one.
Status set_finder_icon(const std::filesystem::path& bundle,
                       const std::optional<std::filesystem::path>& icon_file);

// True when the bundle carries a custom icon (its "Icon\r" file).
bool has_finder_icon(const std::filesystem::path& bundle);

// `finder_icon`, and the services that refresh and apply the icon.
void bind_app_icon(App& app);

}  // namespace ec
