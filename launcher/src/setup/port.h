#pragma once
// The port folder: finding it, what has been built in it, the search path of build tools and
// the optional features a built game binary supports.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/host.h"
#include "core/registry.h"
#include "core/settings.h"

namespace ec {

// What has been built in a port folder.
struct Builds {
  std::filesystem::path root;
  std::optional<std::filesystem::path> exe;        // build/BLUS47001/EmberCrownRecomp
  std::optional<std::filesystem::path> ebootElf;   // game/EBOOT.elf
  bool ok = false;                                 // nothing is missing
  std::vector<std::string> missing;                // relative names of what is absent
  std::optional<std::filesystem::path> rebuildSh;  // tools/rebuild.sh
  uint64_t builtAt = 0;                            // modification time of exe, 0 when unknown

  bool operator==(const Builds&) const = default;
};

// The record with camelCase keys in the order the page reads them.
Value builds_json(const Builds& builds);

Builds resolve_builds(const std::filesystem::path& root);

// The candidate port folders, best first: complete builds, then newer builds.
std::vector<Builds> find_port_dirs_now();

// The port folder in use: the "portDir" setting trimmed (not tested), else the first candidate
// that is complete or has tools/rebuild.sh, else nothing.
std::optional<std::filesystem::path> port_root(const Settings& settings);

// The PATH for outside build tools: Homebrew's folders, the current PATH, the system folders,
// each once. `current` is the PATH of this process (nothing when unset).
std::string tool_path_from(const Host& host, std::optional<std::string_view> current);
std::string tool_path(const Host& host);

// Environment variables a game binary may read, in the order they are looked for.
// clang-format off
inline constexpr std::array<std::string_view, 14> kGameFeatures = {
    "PS3PORT_FULLSCREEN", "PS3_WINDOW_MODE", "PS3_AA", "PS3_GRAIN", "PS3_RES_SCALE",
    "PS3_UPSCALE", "PS3_AUDIO_VOLUME", "PS3_INPUT_MAP", "PS3_PAD_ADAPTIVE", "PS3_OVERLAY_INI",
    "PS3_FRAMEGEN_VPCONST", "PS3PORT_MSL_CACHE", "SPURS_JC_JOBLIST_PAR", "PS3_QUIT_GRACE_MS"};
// clang-format on

// The features whose name followed by a zero byte occurs in the bytes, sorted by name.
std::vector<std::string> features_in(std::string_view bytes);

// Cache of features per game binary; the key is the binary's path and modification time.
using FeatureCache = Locked<std::map<std::string, std::vector<std::string>>>;

// The features of a game binary, read again only when its modification time changed.
std::vector<std::string> build_features(const std::filesystem::path& binary, FeatureCache& cache);

}  // namespace ec
