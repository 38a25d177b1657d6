#pragma once
// The console layout the game expects in the game data folder: the disc linked into its virtual
// file system, and the compiled shader cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/registry.h"
#include "core/settings.h"
#include "util/result.h"

namespace ec {

// Links root/"PS3_GAME" and root/"PS3_DISC.SFB" to the disc's own (absolute targets), creating
// the root. Links already right stay; other links are replaced; anything in the way that is not
// a link is refused and left alone. A name the disc lacks gets no link.
Status link_vfs(const std::filesystem::path& vfs_root, const std::filesystem::path& disc_root);

// The shader cache folder: the last "PS3PORT_MSL_CACHE" of `extraEnv` ("" or "0": none; a
// relative folder counts from the game data folder, where the game runs), else data
// root/"shader-cache" when `shaderCache` is on, else none.
std::optional<std::filesystem::path> shader_cache_dir(const Settings& settings);

// The value of a "PS3PORT_MSL_CACHE" line of `extraEnv` that names a relative folder (the game
// resolves it from the folder it runs in); nothing otherwise. Such a cache is never cleared.
std::optional<std::string> relative_cache_value(const Settings& settings);

// Why the folder must not be cleared as a shader cache, or nothing when it may be: it is the
// root or HOME; it is or holds the launcher's data folder, the game data folder, the port
// folder, RPCS3's folder, a saves or the backups folder; it lies inside a saves or the backups
// folder or RPCS3's folder; or it holds a PARAM.SFO (saves or game data). Paths are compared
// with links and dot segments resolved.
std::optional<std::string> not_a_cache(const std::filesystem::path& folder,
                                       const Settings& settings);

struct ShaderCache {
  std::optional<std::filesystem::path> path;
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// {"path" (null when off), "bytes", "files"}.
Value shader_cache_json(const ShaderCache& cache);

ShaderCache shader_cache_info(const Settings& settings);

// Removes the cache folder of the current settings, refused while the game runs, for a relative
// "PS3PORT_MSL_CACHE" and for any folder `not_a_cache` names a reason for; a refusal removes
// nothing.
Result<ShaderCache> clear_shader_cache(const AppState& state);

}  // namespace ec
