#pragma once
// Everything a command reaches: the host profile, the shared state, the event channel, the
// command registry and the seams that later modules fill in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/background.h"
#include "core/events.h"
#include "core/host.h"
#include "core/registry.h"
#include "core/settings.h"

namespace ec {

struct App;

// Work other modules do on behalf of the core; each does nothing until its module is linked.
struct Services {
  std::function<void(const std::filesystem::path& input_map, const Settings&)> sync_input_map =
      [](const std::filesystem::path&, const Settings&) {};
  std::function<void(App&)> sync_app_icon = [](App&) {};
  // Runs a job on the thread that owns the window (inline where there is no window).
  std::function<void(std::function<void()>)> on_main = [](std::function<void()> job) { job(); };
  // On that thread: shows the PNG as the Dock icon, or the launcher's own icon without one;
  // false when the image could not be read. Without a window there is nothing to show.
  std::function<bool(const std::optional<std::string>& png)> set_dock_icon =
      [](const std::optional<std::string>&) { return true; };
  // Ends the launcher as closing its window does (after a game started with --play and
  // --exit-with-game ends well). Each shell sets its own way.
  std::function<void()> quit = [] {};
  // The copy check and disc memory of a "--game" path; nothing means the path may be used.
  std::function<Result<std::string>(const std::string& game_path)> remember_game =
      [](const std::string&) -> Result<std::string> {
    return fail("copies given with --game are not checked by this build yet");
  };
};

struct App {
  Background background;  // first, so that it is destroyed last
  // Threads that watch the game: the game outlives the launcher, so the end of a run does not
  // wait for them (see end_of_run).
  Background game_watch;
  Host host = Host::from_env();
  AppState state;
  Events events;
  Services services;
  Registry registry = Registry::with_all_commands();

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Work still running for the App (a child's stream) ends before any part of it goes.
  ~App() {
    game_watch.wait_idle();
    background.wait_idle();
  }
};

// Binds the commands the core itself answers.
void bind_core_commands(Registry& registry);

}  // namespace ec
