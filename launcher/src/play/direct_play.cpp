/*
 * Prepares a run and then turns the launcher process itself into the game. A disc copy named on
 * the command line is checked, mounted if it is an image, and remembered before the settings are
 * loaded and the run is planned from them. A step that stops the launch prints one line and its
 * exit code goes straight back to the caller.
 */
#include "play/direct_play.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/links.h"
#include "disc/copy_check.h"
#include "disc/images.h"
#include "play/launch_env.h"
#include "play/play_run.h"
#include "util/child.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

constexpr int kCopyFailed = 40, kGameRuns = 44, kNotBuilt = 45, kLauncherFailed = 46;

// Hands the code back so that a failure is printed and returned in one expression; notices pass 0
// and drop the result.
int say(int code, const std::string& message) {
  fmt::print(stderr, "[launcher] --play: {}\n", message);
  return code;
}

int code_of(PrepKind kind) {
  switch (kind) {
    case PrepKind::NotBuilt:
      return kNotBuilt;
    case PrepKind::Disc:
      return kCopyFailed;
    case PrepKind::Files:
      return kLauncherFailed;
  }
  return kLauncherFailed;
}

// The copy named on the command line becomes the remembered disc.
std::optional<int> take_game(const Host& host, const std::string& game) {
  const fs::path path(game);
  auto copy = check_copy(path);
  if (!copy) return say(kCopyFailed, copy.error());
  if (copy->kind == CopyKind::Iso) {
    if (auto root = attach_image(host, path); !root)
      return say(kCopyFailed, "the disc image wouldn't mount: " + root.error());
  }
  if (auto root = remember_disc(host, path); !root) return say(kLauncherFailed, root.error());
  return std::nullopt;
}

// caffeinate waits for this process id, which the game keeps once it replaces the launcher.
void keep_awake_while_this_process_lives(const Host& host) {
  // The trailing "&" lets the shell return at once, so the ten seconds limit the shell and not
  // caffeinate.
  const std::string line =
      shell_quote(host.caffeinate.native()) + " -i -w \"$1\" >/dev/null 2>&1 &";
  (void)run_quiet({host.sh.native(), "-c", line, "sh", std::to_string(::getpid())},
                  std::chrono::seconds(10));
}

}  // namespace

int play_direct(const Host& host, const std::optional<std::string>& game) {
  if (game) {
    if (auto code = take_game(host, *game)) return *code;
  }
  // Checked after the named copy is taken, so that copy is remembered even when this refuses to
  // start.
  if (game_running()) return say(kGameRuns, "the game is already running");
  const Settings loaded = load_settings_file();
  Settings settings = loaded;
  settings.keepAwake = false;  // caffeinate waits for this process instead (below)

  auto plan = play_run(host, settings, false, now_secs());
  if (!plan) return say(code_of(plan.error().kind), plan.error().message);
  // A failed backup is only reported; the launch goes on.
  if (plan->backup_error) say(0, "the save backup failed: " + *plan->backup_error);

  const fs::path log = plan->play_dir / "last.log";
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (out < 0) return say(kLauncherFailed, path_error(log, errno));
  // The duplicate shares one file offset with the first descriptor, so output and errors add to
  // the log without overwriting each other.
  int err = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (err < 0) return say(kLauncherFailed, path_error(log, errno));
  const ChildCommand command = game_command(plan->argv, plan->env, plan->play_dir, host);
  say(0, "starting the game, log " + s(log));
  std::fflush(stderr);
  if (loaded.keepAwake && is_file(host.caffeinate)) keep_awake_while_this_process_lives(host);
  // Returns only on failure, since success replaces this code with the game.
  std::string why = exec_in_place(command, out, err);
  return say(kLauncherFailed, fmt::format("{}: {}", s(plan->argv.front()), why));
}

}  // namespace ec
