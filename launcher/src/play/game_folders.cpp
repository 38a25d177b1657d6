#include "play/game_folders.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/links.h"
#include "core/paths.h"
#include "core/extra_env.h"
#include "setup/prereqs.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

Status link_vfs(const fs::path& vfs_root, const fs::path& disc_root) {
  std::error_code ec;
  fs::create_directories(vfs_root, ec);
  if (ec) return fail(path_error(vfs_root, ec));
  const fs::path disc = fs::absolute(disc_root, ec);
  if (ec) return fail(path_error(disc_root, ec));
  for (const char* name : {"PS3_GAME", "PS3_DISC.SFB"}) {
    const fs::path link = vfs_root / name;
    const fs::path target = disc / name;
    const fs::file_status there = fs::symlink_status(link, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(path_error(link, ec));
    if (fs::is_symlink(there)) {
      if (fs::read_symlink(link, ec) == target && !ec) continue;
      // unlink(2) removes a link and never a folder.
      if (::unlink(link.c_str()) != 0) return fail(path_error(link, errno));
    } else if (fs::exists(there)) {
      return fail(fmt::format("{}: in the way of the disc link (not a link; move it)", s(link)));
    }
    if (!path_exists(target)) continue;
    fs::create_symlink(target, link, ec);
    if (ec) return fail(path_error(link, ec));
  }
  return {};
}

std::optional<fs::path> shader_cache_dir(const Settings& settings) {
  if (auto chosen = extra_var(settings.extraEnv, "PS3PORT_MSL_CACHE")) {
    if (chosen->empty() || *chosen == "0") return std::nullopt;
    const fs::path folder(*chosen);
    return folder.is_absolute() ? folder : play_dir(settings) / folder;
  }
  if (settings.shaderCache) return shader_cache_dir();
  return std::nullopt;
}

Value shader_cache_json(const ShaderCache& cache) {
  Value out = Value::object();
  out["path"] = cache.path ? Value(s(*cache.path)) : Value(nullptr);
  out["bytes"] = cache.bytes;
  out["files"] = cache.files;
  return out;
}

ShaderCache shader_cache_info(const Settings& settings) {
  ShaderCache cache{shader_cache_dir(settings)};
  if (cache.path) {
    const DirUsage usage = dir_usage(*cache.path);
    cache.bytes = usage.bytes;
    cache.files = usage.files;
  }
  return cache;
}

Result<ShaderCache> clear_shader_cache(const AppState& state) {
  if (game_busy(state))
    return fail("the game is running: close it before clearing the shader cache");
  const Settings settings = load_settings_file();
  if (auto folder = shader_cache_dir(settings)) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*folder, ec))) {
      fs::remove_all(*folder, ec);
      if (ec) return fail(path_error(*folder, ec));
    }
  }
  return shader_cache_info(settings);
}

}  // namespace ec
