/*
 * Answers the controls commands by handing each one to the input_file functions on the path from
 * input_map_path().
 */
#include "input/commands_input.h"

#include "core/app.h"
#include "core/paths.h"
#include "input/input_file.h"
#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

Result<Value> get_input_map(App&, const json&) { return input_map_view(input_map_path()); }

Result<Value> save_input_map(App&, const json& args) {
  const auto path = input_map_path();
  // The settings are loaded again for this write, because the [mouse] section comes from them and
  // not from the arguments.
  EC_TRY(write_input_map(path, bindings_from_json(args.at("bindings")), load_settings_file()));
  return s(path);
}

Result<Value> reset_input_map_command(App&, const json&) {
  return reset_input_map(input_map_path(), load_settings_file());
}

}  // namespace

void bind_input_commands(Registry& registry) {
  registry.bind("get_input_map", get_input_map);
  registry.bind("save_input_map", save_input_map);
  registry.bind("reset_input_map", reset_input_map_command);
}

}  // namespace ec
