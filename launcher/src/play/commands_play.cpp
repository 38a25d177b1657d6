/*
 * Adapts the launch functions to the command registry: each handler takes what it needs from the
 * app or the arguments, and passes a failure on as the command's error. Binding also installs the
 * hook that brings the controls file in line after a settings save.
 */
#include "play/commands_play.h"

#include <cstdio>

#include "core/paths.h"
#include "input/commands_input.h"
#include "input/input_file.h"
#include "play/game_folders.h"
#include "play/launch_preview.h"
#include "play/outputs.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Result<Value> launch_preview_command(App& app, const json& args) {
  // The preview is built from the settings in the arguments, which need not match the saved file.
  auto settings = settings_from_json(args.at("settings"));
  if (!settings) return fail(settings.error());
  auto line = launch_preview(app.host, *settings);
  if (!line) return fail(line.error());
  return *line;
}

Result<Value> shader_cache_info_command(App&, const json&) {
  // Reads the settings file on each call, so the answer follows the last save.
  return shader_cache_json(shader_cache_info(load_settings_file()));
}

Result<Value> shader_cache_clear_command(App& app, const json&) {
  auto cache = clear_shader_cache(app.state);
  if (!cache) return fail(cache.error());
  return shader_cache_json(*cache);
}

Result<Value> list_screens_command(App& app, const json&) { return list_screens(app.host); }

Result<Value> list_audio_outputs_command(App& app, const json&) {
  return list_audio_outputs(app.host);
}

// Saving the settings does not fail for the controls file; its trouble goes to the console.
void sync_after_save(const fs::path& path, const Settings& settings) {
  // The function returns nothing, so the caller cannot see a failed sync.
  if (auto synced = sync_input_map(path, settings); !synced)
    std::fprintf(stderr, "[launcher] %s: %s\n", s(path).c_str(), synced.error().c_str());
}

}  // namespace

void bind_launch_commands(App& app) {
  bind_input_commands(app.registry);
  app.registry.bind("launch_preview", launch_preview_command);
  app.registry.bind("shader_cache_info", shader_cache_info_command);
  app.registry.bind("shader_cache_clear", shader_cache_clear_command);
  app.registry.bind("list_screens", list_screens_command);
  app.registry.bind("list_audio_outputs", list_audio_outputs_command);
  // Until this is set, a save has no hook from here to call.
  app.services.sync_input_map = sync_after_save;
}

}  // namespace ec
