/*
 * Turns the command line into an exit code: help and version are answered by printing, and a
 * normal start goes to the setup, the direct play or the window, whichever the chosen mode names.
 * The window comes in as a callback, so nothing here depends on how it is built.
 */
#include "shell/launcher_main.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/config.h"
#include "core/host.h"
#include "play/direct_play.h"
#include "setup/headless.h"

namespace ec {
namespace {

// The exit code of a headless mode that this build cannot run (the launcher's own failure).
constexpr int kLauncherFailure = 46;

// A fmt format string: {0} is the program, {1} the product name, {2} the extra option lines.
// Nothing separates {2} from the --help line, so non-empty extra options must end with their own
// newline; a literal brace added here must be doubled.
constexpr const char* kUsage =
    "Usage: {0} [options]\n"
    "{1}\n"
    "\n"
    "  --game PATH, --game=PATH   the player's copy of the game: a disc image (.iso) or a\n"
    "                             folder holding PS3_GAME\n"
    "  --prepare                  run the whole setup in the console, without a window\n"
    "                             (exit code 0 when the game is built, else 40 to 46)\n"
    "  --play                     start the game at once (without any window when the\n"
    "                             environment variable RECOMPLAUNCHER is 1)\n"
    "  --exit-with-game           with --play: close the launcher when the game ends normally\n"
    "  --view NAME, --view=NAME   the page to show at start\n"
    "{2}"
    "  --help                     show this text\n"
    "  --version                  show the version\n";

}  // namespace

// With both flags given, --help wins, since it is tested first.
std::optional<int> answer_help_or_version(const Args& args, const std::string& program,
                                          const std::string& extra_options) {
  if (has_flag(args, "--help")) {
    fmt::print(kUsage, program, config::kProductName, extra_options);
    return 0;
  }
  if (has_flag(args, "--version")) {
    fmt::print("{} {}\n", program, config::kVersion);
    return 0;
  }
  return std::nullopt;
}

int run(const Args& args, const WindowRunner& window) {
  RunMode m = mode(args, direct_play_requested());
  switch (m.kind) {
    case ModeKind::Setup:
      return prepare_main(m.game);
    case ModeKind::DirectPlay:
      return play_direct(Host::from_env(), m.game);
    case ModeKind::Window:
      return window(args, m.game);
  }
  // Reached only when the kind matches none of the cases above.
  return kLauncherFailure;
}

}  // namespace ec
