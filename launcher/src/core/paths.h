#pragma once
// The launcher's well-known paths. None of them fails: they are computed, not checked.

#include <filesystem>
#include <optional>

namespace ec {

struct Settings;

inline constexpr const char* kTitleId = "BLUS47001";
inline constexpr const char* kGameName = "EmberCrownRecomp";

// $HOME, or "." when HOME is not set.
std::filesystem::path home_dir();
// HOME/"Library/Application Support/ember-crown-recomp"; fixed, never from a setting.
std::filesystem::path data_root();
std::filesystem::path settings_path();      // data root/"launcher.json"
std::filesystem::path settings_tmp_path();  // data root/"launcher.json.tmp"
std::filesystem::path input_map_path();     // data root/"input.toml"
std::filesystem::path overlay_path();       // data root/"overlay.ini"
std::filesystem::path shader_cache_dir();   // data root/"shader-cache"
std::filesystem::path install_log_path();   // data root/"install.log"
std::filesystem::path reports_dir();        // data root/"reports"
// EC_KEYS when set and not empty, else data root/"keys/self_keys.txt".
std::filesystem::path keys_path();
std::filesystem::path rpcs3_dir();          // HOME/"Library/Application Support/rpcs3"
std::filesystem::path crash_reports_dir();  // HOME/"Library/Logs/DiagnosticReports"

// The game data folder: the `playDir` setting trimmed when not empty, else the data root.
std::filesystem::path play_dir(const Settings& settings);

// The game's virtual file system root for the disc: play dir/"dev_hdd0/disc"/title id.
std::filesystem::path vfs_for(const std::filesystem::path& play_dir);

// port folder/"build/BLUS47001/EmberCrownRecomp".
std::filesystem::path built_game(const std::filesystem::path& port);

}  // namespace ec
