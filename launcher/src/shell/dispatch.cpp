/*
 * Puts the command set together and runs single commands for the transports. assemble() fills the
 * registry and services of an App first; check_call() then checks a call by name and arguments,
 * and the command it yields goes to run_checked(), which turns errors and exceptions into a
 * CallResult.
 */
#include "shell/dispatch.h"

#include <exception>

#include "app_icon/app_icon.h"
#include "disc/commands_disc.h"
#include "play/commands_play.h"
#include "play/session.h"
#include "play/status.h"
#include "setup/commands_setup.h"
#include "update/commands_update.h"
#include "steam/commands_steam.h"
#include "saves/commands_saves.h"
#include "report/commands_report.h"

namespace ec {
using nlohmann::json;

Result<const Command*> check_call(const App& app, const std::string& name, const json& args) {
  return app.registry.check(name, args);
}

CallResult run_checked(App& app, const Command& command, const json& args) {
  try {
    // A returned error and a std::exception both end as Failed; BadRequest is not produced here.
    auto result = Registry::run(command, app, args);
    if (!result) return {Outcome::Failed, Value(result.error())};
    return {Outcome::Ok, std::move(*result)};
  } catch (const std::exception& e) {
    // A programming error; keep it from taking the whole launcher down with it.
    return {Outcome::Failed, Value(command.name + ": internal error: " + e.what())};
  }
}

void assemble(App& app) {
  bind_core_commands(app.registry);
  bind_disc_commands(app.registry);
  bind_setup_commands(app.registry);
  bind_steam_commands(app.registry);
  bind_app_icon(app);
  bind_launch_commands(app);
  bind_session_commands(app);
  bind_status_command(app);
  bind_update_commands(app.registry);
  bind_saves_commands(app.registry);
  bind_report_commands(app.registry);
  // Keeps a reference to app, so the App must outlive this callback.
  app.services.remember_game = [&app](const std::string& path) {
    return remember_game(app.host, path);
  };
}

}  // namespace ec
