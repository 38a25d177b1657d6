#pragma once
// What the Mac needs before the port can be built, the report the window shows about it, and
// the small probes the other parts use (Command Line Tools, Homebrew, disk space, libraries).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/port.h"
#include "core/host.h"
#include "core/registry.h"
#include "util/child.h"
#include "util/result.h"

namespace ec {

struct App;

struct BrewPackage {
  std::string_view name;
  std::array<std::string_view, 2> files;  // under the Homebrew prefix; any one is enough
};

inline constexpr std::array<BrewPackage, 8> kBrewPackages = {{
    {"cmake", {"bin/cmake", ""}},
    {"ninja", {"bin/ninja", ""}},
    {"sdl2", {"lib/libSDL2.dylib", ""}},
    {"glslang", {"bin/glslangValidator", "bin/glslang"}},
    {"spirv-cross", {"bin/spirv-cross", ""}},
    {"spirv-tools", {"bin/spirv-opt", ""}},
    {"ffmpeg", {"lib/libavcodec.dylib", ""}},
    {"python@3.12", {"bin/python3.12", ""}},
}};

// "xcode-select -p" succeeds and names an existing folder.
bool clt_installed();
// Starts "xcode-select --install" without waiting; "xcode-select: {}" when it cannot start.
Status open_clt_installer();

std::optional<std::filesystem::path> find_brew(const Host& host);
// The grandparent of brew, or Homebrew's default prefix.
std::filesystem::path brew_prefix(const Host& host);
// The packages none of whose files exists under the prefix, in table order.
std::vector<std::string> packages_missing_under(const std::filesystem::path& prefix);
// Every package when Homebrew is not found.
std::vector<std::string> brew_missing(const Host& host);
ChildCommand brew_install_command(const Host& host, const std::filesystem::path& brew,
                                  const std::vector<std::string>& names);

// Whole GiB available from the output of "df -k": the fourth field of its second line.
std::optional<uint64_t> free_gb_from_df(std::string_view output);
std::optional<uint64_t> free_gb(const Host& host, const std::filesystem::path& folder);

struct DirUsage {
  uint64_t bytes = 0;
  uint64_t files = 0;
  bool operator==(const DirUsage&) const = default;
};
// Every entry below the folder that is not a folder, links not followed.
DirUsage dir_usage(const std::filesystem::path& folder);

// The library file for the game: the override when not blank, else lib/{name}.dylib, else the
// last lib/{name}.*.dylib in path order.
std::optional<std::filesystem::path> ffmpeg_libs(std::string_view override_path,
                                                 const std::filesystem::path& lib_dir,
                                                 std::string_view name);

// One row of the report.
struct CheckItem {
  std::string level;  // "ok", "warn", "fail", "info", "optional"
  std::string name;
  std::string message;
  std::string key;
  std::vector<std::pair<std::string, std::string>> vars;
  std::optional<std::string> path;
  bool optional = false;
};

struct Prereqs {
  bool clt = false;
  std::vector<CheckItem> checks;
  bool ok = false;
  bool deps = false;
  bool brew = false;
  std::vector<std::string> brewMissing;
  std::optional<std::string> sources;
  bool elfs = false;
  bool disc = false;
  bool buildsOk = false;
  std::optional<uint64_t> freeGb;
  uint64_t needGb = 6;
};

Value check_item_json(const CheckItem& item);
Value prereqs_json(const Prereqs& report);

// What the report is made from, gathered from the machine.
struct PrereqFacts {
  bool clt = false;
  std::optional<std::filesystem::path> brew;
  std::filesystem::path brew_prefix;
  std::vector<std::string> missing;  // packages, all of them without Homebrew
  std::optional<Builds> builds;      // known builds of the port folder
  std::optional<std::filesystem::path> disc;
  std::filesystem::path toolkit;  // resolved when it has .git
  bool toolkit_git = false;
  bool venv = false;
  std::filesystem::path keys;
  bool keys_file = false;
  std::optional<uint64_t> free_gb;
  std::filesystem::path data_root;
};

Prereqs prereqs_from(const PrereqFacts& facts);
PrereqFacts gather_prereq_facts(const Host& host);

// The commands.
Result<Value> check_prereqs(App& app);
Result<Value> install_clt(App& app);
Result<Value> install_deps(App& app);
Result<Value> cancel_setup(App& app);

}  // namespace ec
