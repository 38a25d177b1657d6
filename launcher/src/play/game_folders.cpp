/*
 * Links the disc into the game's virtual file system and finds, measures and clears the shader
 * cache. shader_cache_dir decides where the cache is, and shader_cache_info and clear_shader_cache
 * both ask it. A clear first rules out a running game and a relative folder, then not_a_cache
 * compares the folder with those that must survive. Removal comes last, so a refusal leaves the
 * disk as it was.
 */
#include "play/game_folders.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/extra_env.h"
#include "core/links.h"
#include "core/paths.h"
#include "saves/locations.h"
#include "setup/port.h"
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
    // Looks at the link itself, so one whose target is gone still counts as a link and can be
    // replaced.
    const fs::file_status there = fs::symlink_status(link, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(path_error(link, ec));
    if (fs::is_symlink(there)) {
      // Compares the stored target text, not where it leads; a link that cannot be read is
      // replaced like a wrong one.
      if (fs::read_symlink(link, ec) == target && !ec) continue;
      // unlink(2) removes a link and never a folder.
      if (::unlink(link.c_str()) != 0) return fail(path_error(link, errno));
    } else if (fs::exists(there)) {
      return fail(fmt::format("{}: in the way of the disc link (not a link; move it)", s(link)));
    }
    // A link to some other disc is already removed here, so a name this disc lacks keeps no stale
    // link.
    if (!path_exists(target)) continue;
    fs::create_symlink(target, link, ec);
    if (ec) return fail(path_error(link, ec));
  }
  return {};
}

std::optional<fs::path> shader_cache_dir(const Settings& settings) {
  if (auto chosen = extra_var(settings.extraEnv, "PS3PORT_MSL_CACHE")) {
    // A line in `extraEnv` settles the matter before `shaderCache` is looked at: it can turn the
    // cache off, or name a folder even when that setting is off.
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

namespace {

// The path with links and dot segments resolved and no trailing separator; nothing when it
// cannot be resolved (a link loop, a folder that cannot be read).
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  // "/a/b/" ends in an empty part, which would make the equality test and `within` fail against
  // "/a/b"; the root "/" has no relative part and stays whole.
  if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

// True when `inner` is `outer` or lies inside it, both resolved.
bool within(const fs::path& inner, const fs::path& outer) {
  // Compares whole parts, not characters: "/a/bc" is not inside "/a/b", though the text begins the
  // same.
  auto part = inner.begin();
  for (const auto& wanted : outer) {
    if (part == inner.end() || *part != wanted) return false;
    ++part;
  }
  return true;
}

// A folder a cache clear must leave alone, and how a message names it.
struct Kept {
  fs::path path;
  const char* what;
  bool nothing_inside;  // a folder inside it is not the launcher's to clear either
};

// The default cache lies inside the launcher's data folder, so that entry has `nothing_inside`
// false: the folder itself and its parents are refused, a folder within it is not.
std::vector<Kept> kept_folders(const Settings& settings) {
  const Locations saves = save_locations(settings);
  std::vector<Kept> kept{
      {"/", "the root folder", false},
      {home_dir(), "your home folder", false},
      {data_root(), "the launcher's data folder", false},
      {play_dir(settings), "the game data folder", false},
      {saves.port, "the game's saves", true},
      {saves.rpcs3, "RPCS3's saves", true},
      {saves.backups, "the save backups", true},
      {rpcs3_dir(), "RPCS3's folder", true},
  };
  if (auto port = port_root(settings)) kept.push_back({*port, "the port folder", false});
  return kept;
}

// The first PARAM.SFO in the folder (links are not followed): a save slot or game data.
std::optional<fs::path> param_sfo_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "PARAM.SFO") return it->path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> relative_cache_value(const Settings& settings) {
  auto chosen = extra_var(settings.extraEnv, "PS3PORT_MSL_CACHE");
  if (!chosen || chosen->empty() || *chosen == "0" || fs::path(*chosen).is_absolute())
    return std::nullopt;
  return chosen;
}

std::optional<std::string> not_a_cache(const fs::path& folder, const Settings& settings) {
  const std::string named = s(folder);
  auto target = resolved(folder);
  if (!target) return fmt::format("{}: not cleared: the folder cannot be resolved", named);
  std::vector<std::pair<Kept, fs::path>> kept;
  for (auto& one : kept_folders(settings)) {
    // One that cannot be resolved is still kept as written.
    std::error_code ec;
    fs::path path = resolved(one.path).value_or(fs::absolute(one.path, ec).lexically_normal());
    kept.emplace_back(std::move(one), std::move(path));
  }
  // Equality goes first for the clearest message: "/" also holds the other kept folders, but is
  // named as the root folder.
  for (const auto& [one, path] : kept)
    if (*target == path) return fmt::format("{}: not cleared: it is {}", named, one.what);
  for (const auto& [one, path] : kept)
    if (within(path, *target))
      return fmt::format("{}: not cleared: it holds {} ({})", named, one.what, s(one.path));
  for (const auto& [one, path] : kept)
    if (one.nothing_inside && within(*target, path))
      return fmt::format("{}: not cleared: it lies inside {} ({})", named, one.what, s(one.path));
  // The walk through the folder's contents comes last, after the tests that compare paths alone.
  if (auto sfo = param_sfo_in(folder))
    return fmt::format("{}: not cleared: it holds saves or game data ({})", named, s(*sfo));
  return std::nullopt;
}

Result<ShaderCache> clear_shader_cache(const AppState& state) {
  const auto game = state.game_pid.try_get_for(kMainThreadPatience);
  if (!game) return fail(std::string(kSavesBeingChanged));
  // The name test also catches a game started outside this state, as play_direct does.
  if (*game || process_running(std::string(kGameName)))
    return fail("the game is running: close it before clearing the shader cache");
  const Settings settings = load_settings_file();
  // Has to come before shader_cache_dir, which joins a relative folder to the game data folder and
  // returns a path that no longer shows it was relative.
  if (auto relative = relative_cache_value(settings))
    return fail(fmt::format(
        "{}: not cleared: PS3PORT_MSL_CACHE names a relative folder; give it as a full path",
        *relative));
  if (auto folder = shader_cache_dir(settings)) {
    if (auto why = not_a_cache(*folder, settings)) return fail(*why);
    std::error_code ec;
    // A cache that does not exist yet counts as cleared.
    if (fs::exists(fs::symlink_status(*folder, ec))) {
      fs::remove_all(*folder, ec);
      if (ec) return fail(path_error(*folder, ec));
    }
  }
  // Measured again after the removal, so the caller gets what is left on disk.
  return shader_cache_info(settings);
}

}  // namespace ec
