// The commands the core answers itself: settings, the start-up values, links.
#include "core/app.h"
#include "core/links.h"
#include "core/paths.h"

namespace ec {
using nlohmann::json;

// Reads a copy of the flag under its own lock; the empty Status lets the caller go on.
Status refuse_while_updating(const AppState& state) {
  if (state.updating.get())
    return fail("the launcher is installing its update: wait for it to finish");
  return {};
}

namespace {

Result<Value> get_settings(App&, const json&) { return settings_to_json(load_settings_file()); }

Result<Value> save_settings(App& app, const json& args) {
  // Parsing comes before writing, so settings that do not parse leave the file as it was.
  auto settings = settings_from_json(args.at("settings"));
  if (!settings) return fail(settings.error());
  // A failed write returns here, so the two services below run only for settings that were
  // written.
  EC_TRY(write_settings(*settings));
  app.services.sync_input_map(input_map_path(), *settings);
  app.services.sync_app_icon(app);
  return nullptr;
}

Result<Value> take_play_request(App& app, const json&) { return app.state.play_request.take(); }

Result<Value> take_start_view(App& app, const json&) {
  // Taking the view empties the slot, so each stored view is handed out once; afterwards the page
  // gets null.
  auto view = app.state.start_view.take();
  return or_null(view);
}

Result<Value> open_url_command(App& app, const json& args) {
  EC_TRY(open_url(app.host, args.at("url").get<std::string>()));
  return nullptr;
}

Result<Value> reveal_command(App& app, const json& args) {
  EC_TRY(reveal(app.host, args.at("path").get<std::string>()));
  return nullptr;
}

}  // namespace

void bind_core_commands(Registry& registry) {
  // Each name must match an entry of Registry::with_all_commands, which lists the arguments these
  // handlers read.
  registry.bind("get_settings", get_settings);
  registry.bind("save_settings", save_settings);
  registry.bind("take_play_request", take_play_request);
  registry.bind("take_start_view", take_start_view);
  registry.bind("open_url", open_url_command);
  registry.bind("reveal", reveal_command);
}

}  // namespace ec
