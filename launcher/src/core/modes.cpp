#include "core/modes.h"

#include <fmt/format.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>

#include "core/app.h"
#include "core/links.h"
#include "util/text.h"

namespace ec {
namespace {

// How long the end of a run waits for the streams of the children it stopped.
constexpr auto kSettleTime = std::chrono::seconds(5);
// How long the children of an update check have to end on SIGTERM before SIGKILL.
constexpr auto kCheckStopGrace = std::chrono::seconds(1);

// The value of the first occurrence of "--NAME X" or "--NAME=X": a value (possibly empty),
// nothing when the option is absent or stands last without a value.
std::optional<std::string> first_option(const Args& args, const std::string& name) {
  const std::string joined = name + "=";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    if (args[i].starts_with(joined)) return args[i].substr(joined.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> game_arg(const Args& args) {
  auto game = first_option(args, "--game");
  if (game && game->empty()) return std::nullopt;
  return game;
}

std::optional<std::string> view_arg(const Args& args) { return first_option(args, "--view"); }

bool has_flag(const Args& args, const std::string& flag) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

bool direct_play_requested() {
  const char* value = std::getenv("RECOMPLAUNCHER");
  return value && trim(value) == "1";
}

RunMode mode(const Args& args, bool direct) {
  if (args.size() < 2) return {ModeKind::Window, std::nullopt};
  auto game = game_arg(args);
  if (has_flag(args, "--prepare")) return {ModeKind::Setup, game};
  if (direct && has_flag(args, "--play")) return {ModeKind::DirectPlay, game};
  return {ModeKind::Window, game};
}

bool window_game(App& app, const std::optional<std::string>& game, bool play) {
  if (!game) return true;
  auto disc = app.services.remember_game(*game);
  if (!disc) {
    fmt::print(stderr, "[launcher] --game {}: {}{}\n", s(*game), disc.error(),
               play ? " (--play is not started)" : "");
    return false;
  }
  fmt::print(stderr, "[launcher] --game: the disc is {}\n", *disc);
  return true;
}

void start_up(App& app, const Args& args, bool game_ok) {
  app.services.sync_app_icon(app);
  const bool play = has_flag(args, "--play");
  app.state.play_request.set(game_ok && play);
  app.state.exit_with_game.set(play && has_flag(args, "--exit-with-game"));
  app.state.start_view.set(view_arg(args));
}

void end_of_run(App& app) {
  for (Locked<Pid>* slot : {&app.state.build_pid, &app.state.setup_pid}) {
    if (Pid pid = slot->get()) kill_tree(*pid, false);
  }
  // A check's fetch or feed request waits on a remote; it must not outlive the launcher.
  app.state.check_children.stop_all(kCheckStopGrace);
  const bool settled = app.background.wait_idle(kSettleTime);
  if (settled && app.game_watch.wait_idle(std::chrono::milliseconds(0))) return;
  // A running game goes on without the launcher; its watcher, like work that did not settle,
  // must not outlive the state it uses, so the process ends here.
  if (!settled)
    fmt::print(stderr, "[launcher] background work is still running; leaving without cleanup\n");
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace ec
