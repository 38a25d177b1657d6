/*
 * Answers the disc commands and checks a copy given on the command line. Every handler ends by
 * loading the settings afresh and describing the disc in use, so the reply shows the state after a
 * mount or eject; a failed step returns its error instead.
 */
#include "disc/commands_disc.h"

#include "core/app.h"
#include "disc/copy_check.h"
#include "disc/disc_info.h"
#include "disc/images.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Result<Value> disc_status(App& app, const json&) {
  return disc_info_json(disc_info(app.host, load_settings_file()));
}

Result<Value> mount_image(App& app, const json& args) {
  const fs::path path(std::string(trim(args.at("path").get<std::string>())));
  EC_TRY(remember_disc(app.host, path));
  return disc_info_json(disc_info(app.host, load_settings_file()));
}

Result<Value> eject(App& app, const json&) {
  EC_TRY(eject_disc(app.host));
  return disc_info_json(disc_info(app.host, load_settings_file()));
}

}  // namespace

void bind_disc_commands(Registry& registry) {
  registry.bind("disc_status", disc_status);
  registry.bind("mount_image", mount_image);
  registry.bind("eject_disc", eject);
}

Result<std::string> remember_game(const Host& host, const std::string& game_path) {
  const fs::path path(game_path);
  // Checked first, so a refused copy is neither attached nor written to the settings.
  EC_TRY(check_copy(path));
  auto root = remember_disc(host, path);
  if (!root) return fail(root.error());
  return s(*root);
}

}  // namespace ec
