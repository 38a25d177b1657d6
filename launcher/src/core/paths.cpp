/*
 * Computes the launcher's file locations by joining fixed names onto the home folder or the data
 * root, without touching the disk. Nothing is cached, so a change of HOME or EC_KEYS shows in the
 * next call.
 */
#include "core/paths.h"

#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path(".");
}

fs::path data_root() { return home_dir() / "Library/Application Support/ember-crown-recomp"; }
fs::path settings_path() { return data_root() / "launcher.json"; }
fs::path settings_tmp_path() { return data_root() / "launcher.json.tmp"; }
fs::path input_map_path() { return data_root() / "input.toml"; }
fs::path overlay_path() { return data_root() / "overlay.ini"; }
fs::path shader_cache_dir() { return data_root() / "shader-cache"; }
fs::path install_log_path() { return data_root() / "install.log"; }
fs::path reports_dir() { return data_root() / "reports"; }

fs::path keys_path() {
  // An EC_KEYS that is set but empty counts as unset; otherwise the result would be an empty path.
  const char* keys = std::getenv("EC_KEYS");
  if (keys && *keys) return fs::path(keys);
  return data_root() / "keys/self_keys.txt";
}

fs::path rpcs3_dir() { return home_dir() / "Library/Application Support/rpcs3"; }
fs::path crash_reports_dir() { return home_dir() / "Library/Logs/DiagnosticReports"; }

fs::path play_dir(const Settings& settings) {
  // A setting made only of blanks trims to nothing and so also means the data root.
  auto dir = trim(settings.playDir);
  return dir.empty() ? data_root() : fs::path(std::string(dir));
}

fs::path vfs_for(const fs::path& play) { return play / "dev_hdd0/disc" / kTitleId; }

fs::path built_game(const fs::path& port) { return port / "build" / kTitleId / kGameName; }

}  // namespace ec
