#pragma once
// The console layout the game expects in the game data folder: the disc linked into its virtual
// file system, and the compiled shader cache.

#include <cstdint>
#include <filesystem>
#include <optional>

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

struct ShaderCache {
  std::optional<std::filesystem::path> path;
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// {"path" (null when off), "bytes", "files"}.
Value shader_cache_json(const ShaderCache& cache);

ShaderCache shader_cache_info(const Settings& settings);

// Removes the cache folder of the current settings, refused while the game runs.
Result<ShaderCache> clear_shader_cache(const AppState& state);

}  // namespace ec
