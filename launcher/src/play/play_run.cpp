/*
 * Turns the settings into a plan that the caller can start: checks come first, then changes to the
 * play folder, then the arguments and environment. `play_run` fills one plan from top to bottom
 * and returns at the first failure, tagged with the kind of step that failed. The save backup is
 * the exception, as its failure is only noted in the plan. The disc search and the icon choice
 * stand apart, so they can be used without preparing a run.
 */
#include "play/play_run.h"

#include <fmt/format.h>

#include "app_icon/app_icon.h"
#include "core/paths.h"
#include "disc/copy_check.h"
#include "disc/disc_info.h"
#include "disc/images.h"
#include "input/input_file.h"
#include "play/game_folders.h"
#include "play/launch_env.h"
#include "report/sessions.h"
#include "saves/backups.h"
#include "saves/locations.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

std::unexpected<PrepFailure> failed(PrepKind kind, std::string message) {
  return std::unexpected(PrepFailure{kind, std::move(message)});
}

// The folders of the console layout the game writes into.
Status make_layout(const fs::path& play) {
  for (const char* folder :
       {"dev_hdd0/game", "dev_hdd0/home/00000001/savedata", "dev_hdd1/cache"}) {
    // With an error code, a folder that already exists is no error, so this can run before each
    // play.
    std::error_code ec;
    fs::create_directories(play / folder, ec);
    if (ec) return fail(path_error(play / folder, ec));
  }
  return {};
}

// The pre-play save backup never stops a run: its outcome goes into the plan.
void back_up_saves(const Settings& settings, uint64_t now, RunPlan& plan) {
  // Three outcomes: an error fills `backup_error`, a new backup fills `backup`, and a call that
  // made none leaves both empty.
  auto made = backup_before_play(save_locations(settings), settings.saveBackupsKeep, now);
  if (!made)
    plan.backup_error = made.error();
  else if (*made)
    plan.backup = (*made)->id;
}

}  // namespace

// The order decides which disc wins. A remembered folder counts only if a disc root is found for
// it; otherwise the search falls through to the first mounted disc. The image is attached only
// when neither gave a root and `autoMount` is on, so an attach error ends the search.
std::expected<DiscForRun, PrepFailure> disc_for_run(const Host& host, const Settings& settings) {
  const std::string_view remembered = trim(settings.discPath);
  if (!remembered.empty()) {
    if (auto root = disc_root_of(fs::path(remembered))) return DiscForRun{*root, false};
  }
  auto mounted = mounted_discs(host);
  if (!mounted.empty()) return DiscForRun{mounted.front(), false};
  const std::string_view image = trim(settings.discImage);
  if (settings.autoMount && !image.empty()) {
    auto root = attach_image(host, fs::path(image));
    if (!root) return failed(PrepKind::Disc, root.error());
    return DiscForRun{*root, true};
  }
  return failed(PrepKind::Disc, "no-disc");
}

std::optional<fs::path> run_icon(const Host& host, const Settings& settings) {
  return game_icon(host, settings, refresh, app_bundle());
}

// Differs from `run_icon` only in the function passed along, so both make the same choice from the
// same settings and bundle.
std::optional<fs::path> planned_run_icon(const Host& host, const Settings& settings) {
  return game_icon(host, settings, icon_after_refresh, app_bundle());
}

std::expected<RunPlan, PrepFailure> play_run(const Host& host, const Settings& settings,
                                             bool diagnostic, uint64_t now) {
  auto port = port_root(settings);
  if (!port)
    return failed(PrepKind::NotBuilt, "no port folder: pick it in Advanced > Install / rebuild");
  RunPlan plan;
  plan.builds = resolve_builds(*port);
  if (!plan.builds.ok)
    return failed(PrepKind::NotBuilt,
                  fmt::format("missing in {}: {}", s(*port), join(plan.builds.missing, ", ")));
  plan.play_dir = play_dir(settings);

  auto disc = disc_for_run(host, settings);
  if (!disc) return std::unexpected(disc.error());
  plan.disc = disc->root;
  if (disc->attached) plan.mounted = disc->root;
  // Checked before the layout and the links are made, so a disc of another title leaves the play
  // folder as it was. An image attached above stays attached.
  if (disc_title_id(disc->root) != kTitleId)
    return failed(PrepKind::Disc, fmt::format("{}: not a {} disc", s(disc->root), kTitleId));

  if (auto made = make_layout(plan.play_dir); !made) return failed(PrepKind::Files, made.error());
  const fs::path vfs = vfs_for(plan.play_dir);
  if (auto linked = link_vfs(vfs, disc->root); !linked)
    return failed(PrepKind::Files, linked.error());

  // Created only after the disc and folder steps have passed, so their failures leave no empty
  // session folder behind.
  if (diagnostic) {
    auto session = report::create(reports_dir(), report::stamp_id(now));
    if (!session) return failed(PrepKind::Files, session.error());
    plan.session = *session;
  }
  back_up_saves(settings, now, plan);

  auto argv = launch_argv(settings.keepAwake, plan.builds, host);
  if (!argv) return failed(PrepKind::NotBuilt, argv.error());
  plan.argv = std::move(*argv);

  (void)sync_input_map(input_map_path(), settings);
  // The input map is picked after the sync above has run; a failed sync is ignored and does not
  // stop the play.
  LaunchPaths paths{vfs, plan.play_dir, run_icon(host, settings),
                    pick_input_map(input_map_path(), *port)};
  plan.env = launch_env(host, settings, paths);
  // Appended last, so the session's variables follow those of a normal run.
  if (plan.session) {
    for (auto& pair : report::env(*plan.session)) plan.env.push_back(std::move(pair));
  }
  return plan;
}

}  // namespace ec
