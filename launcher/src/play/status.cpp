#include "play/status.h"

#include <future>
#include <system_error>

#include "app_icon/app_icon.h"
#include "core/app.h"
#include "core/config.h"
#include "core/links.h"
#include "core/paths.h"
#include "disc/disc_info.h"
#include "icon/base64.h"
#include "saves/slots.h"
#include "setup/port.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// A disc's art is a few megabytes; anything much larger is not sent to the page on every
// status read.
constexpr uintmax_t kMostArtBytes = 16u << 20;

Value art_url(const std::optional<fs::path>& file) {
  std::error_code ec;
  // On an error `file_size` gives the largest value of its type, so a missing file fails the size
  // test and yields null.
  if (!file || fs::file_size(*file, ec) > kMostArtBytes || ec) return nullptr;
  return or_null(icon::data_url(*file, "image/png"));
}

// The look for another program's game waits on a child process (pgrep): it runs beside the rest
// of the snapshot, which does not depend on it (on this thread when no other can be started).
std::future<bool> look_for_other_game(bool game_running) {
  auto look = [game_running] { return !game_running && process_running(kGameName); };
  try {
    return std::async(std::launch::async, look);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, look);
  }
}

}  // namespace

Value status_snapshot(App& app) {
  const Settings settings = load_settings_file();
  const bool game_running = app.state.game_pid.get().has_value();
  const bool rebuild_running = app.state.build_pid.get().has_value();
  std::future<bool> other_game = look_for_other_game(game_running);

  std::optional<Builds> builds;
  if (auto port = port_root(settings)) builds = resolve_builds(*port);
  std::vector<std::string> features;
  if (builds && builds->exe) features = build_features(*builds->exe, app.state.feature_cache);
  const DiscArt art = disc_art(app.host, settings);
  app.services.sync_app_icon(app);
  const auto bundle = app_bundle();

  Value out = Value::object();
  out["builds"] = builds ? builds_json(*builds) : Value(nullptr);
  out["disc"] = disc_info_json(disc_info(app.host, settings));
  out["icon"] = art_url(art.icon);
  out["background"] = art_url(art.background);
  auto save = last_save(settings);
  out["lastSave"] = save ? save_info_json(*save) : Value(nullptr);
  out["gameRunning"] = game_running;
  out["otherGameRunning"] = other_game.get();
  out["rebuildRunning"] = rebuild_running;
  out["playDir"] = s(play_dir(settings));
  out["dataRoot"] = s(data_root());
  out["hostSupported"] = true;
  out["experimental"] = false;
  out["os"] = "macos";
  out["appBundle"] = bundle ? Value(s(*bundle)) : Value(nullptr);
  out["finderIcon"] = bundle && has_finder_icon(*bundle);
  out["version"] = std::string(config::kVersion);
  out["features"] = features;
  return out;
}

void bind_status_command(App& app) {
  app.registry.bind("get_status", [](App& a, const nlohmann::json&) -> Result<Value> {
    return status_snapshot(a);
  });
}

}  // namespace ec
