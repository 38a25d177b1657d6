/*
 * Creates the Desktop shortcut and exposes that as a registry command. The bundle is written on
 * the calling thread, then the Finder icon is handed to the main thread and its result awaited.
 * The command answers the bundle's path as text, or the error.
 */
#include "shortcut/commands_shortcut.h"

#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <memory>

#include "app_icon/app_icon.h"
#include "core/app.h"
#include "core/config.h"
#include "core/paths.h"
#include "shortcut/bundle.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Finder icons change on the thread that owns the window; this waits for it there.
Status set_finder_icon_on_main(App& app, const fs::path& bundle, const fs::path& icon) {
  // A packaged_task cannot be copied; sharing it by pointer lets the lambda that carries it be
  // copied.
  auto job = std::make_shared<std::packaged_task<Status()>>(
      [bundle, icon] { return set_finder_icon(bundle, icon); });
  auto done = job->get_future();
  app.services.on_main([job] { (*job)(); });
  // Blocks until the posted job has run, so a caller on the very thread meant to run it could wait
  // forever.
  return done.get();
}

}  // namespace

Result<fs::path> create_play_shortcut(App& app, const std::optional<fs::path>& launcher_bundle) {
  if (!launcher_bundle) return fail("the launcher is not running from an .app (development build)");
  auto bundle = shortcut::write_kind(home_dir() / "Desktop", config::kBundleId,
                                     shortcut::bundle_icns(*launcher_bundle), shortcut::Kind::play);
  if (!bundle) return bundle;
  // The bundle is already complete here, so having no composed icon just skips this step.
  if (auto icon = composed_icon(app.host, load_settings_file())) {
    if (auto set = set_finder_icon_on_main(app, *bundle, *icon); !set)
      fmt::print(stderr, "[launcher] Play shortcut icon: {}\n", set.error());
  }
  return bundle;
}

void bind_shortcut_commands(Registry& registry) {
  registry.bind("create_play_shortcut", [](App& app, const nlohmann::json&) -> Result<Value> {
    auto bundle = create_play_shortcut(app, app_bundle());
    if (!bundle) return fail(bundle.error());
    return s(*bundle);
  });
}

}  // namespace ec
