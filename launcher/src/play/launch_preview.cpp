#include "play/launch_preview.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "input/input_file.h"
#include "play/game_folders.h"
#include "play/launch_env.h"
#include "play/play_run.h"
#include "setup/port.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// A comment ends at a line break; the rest of the message must not become a command.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The line that follows the preview when `extraEnv` gives the shader cache a relative folder,
// which the cache clear refuses.
std::string relative_cache_note(std::string_view value, const fs::path& play_dir) {
  return one_line(fmt::format(
      "# PS3PORT_MSL_CACHE={} is a relative folder (the game resolves it from {}); the launcher "
      "clears the shader cache only from a full path",
      value, play_dir.native()));
}

}  // namespace

std::string preview_line(const fs::path& play_dir, const EnvList& env, const Result<Argv>& argv) {
  std::string line = fmt::format("cd {} &&", shell_quote(play_dir.native()));
  for (const auto& [name, value] : env) line += fmt::format(" {}={}", name, shell_quote(value));
  if (argv) {
    for (const auto& arg : *argv) line += " " + shell_quote(arg);
  } else {
    line += " # " + one_line(argv.error());
  }
  line += fmt::format(" > {} 2>&1", shell_quote((play_dir / "last.log").native()));
  return line;
}

Result<std::string> launch_preview(const Host& host, const Settings& settings) {
  auto port = port_root(settings);
  if (!port) return fail("no port folder yet (Advanced > Install / rebuild)");
  const Builds builds = resolve_builds(*port);
  const fs::path play = play_dir(settings);
  // The icon Play gives, named where it will be drawn if it is not drawn yet.
  LaunchPaths paths{vfs_for(play), play, planned_run_icon(host, settings),
                    pick_input_map(input_map_path(), *port)};
  const EnvList env = launch_env(host, settings, paths);
  std::string line = preview_line(play, env, launch_argv(settings.keepAwake, builds, host));
  if (auto relative = relative_cache_value(settings))
    line += "\n" + relative_cache_note(*relative, play);
  return s(line);
}

}  // namespace ec
