// The status snapshot the Home view polls, in a world with a 4 MB PIC1.PNG, a disc icon to
// draw and a 100 MB game binary: cold (features read, icon drawn) and warm (both cached), in
// milliseconds; aim: under 30 ms warm. Then Play, from the call to the game's process, with
// the preparation's parts timed alone.
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <vector>

#include "app_icon/app_icon.h"
#include "core/app.h"
#include "core/paths.h"
#include "disc/images.h"
#include "icon/png.h"
#include "play/play_run.h"
#include "play/session.h"
#include "play/status.h"
#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed time rather than CPU time, so waits on the disk and on background work count too; the
// steady clock keeps a change of system time out of the figures.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A PNG of noise (it does not compress), about `bytes` long.
std::string noise_png(size_t bytes) {
  // Each RGBA pixel takes four bytes, so the side is the root of a quarter of the size, rounded
  // down: 4 MiB gives 1024 x 1024, and 120 KiB gives 175 x 175.
  uint32_t side = static_cast<uint32_t>(std::sqrt(bytes / 4.0));
  ec::icon::Image image{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
  std::mt19937 random(7);
  for (auto& b : image.pixels) b = static_cast<uint8_t>(random());
  return ec::icon::encode_png(image).value();
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Member order matters: `dir` comes first because the later initialisers build paths in it, and
// `host` comes before the two variables that ask it for their values. HOME is thus already
// redirected when the constructor body writes the settings.
struct World {
  ec::test::TempDir dir;
  ec::test::EnvVar home{"HOME", (dir / "home").string()};
  ec::test::StandinHost host{dir / "mac"};
  ec::test::EnvVar root{"EC_HOST_ROOT", host.root().string()};
  ec::test::EnvVar path{"PATH", host.path_env()};
  fs::path port = dir / "port";
  fs::path disc = dir / "disc";

  World() {
    ec::test::write_standin_scripts(port);
    ec::test::write_standin_builds(port);
    // A game binary of 100 MB holding its feature names somewhere in the middle.
    std::string game = ec::test::read_text(port / "build/BLUS47001/EmberCrownRecomp");
    game.resize(100u << 20, '\x90');
    // The explicit length of 33 keeps the embedded NULs; without it the string would end after
    // PS3_AA. These 33 bytes take the place of 40, so the file ends up 7 bytes short of 100 MiB.
    game.replace(60u << 20, 40, std::string("PS3_AA\0PS3_GRAIN\0PS3_WINDOW_MODE\0", 33));
    write(port / "build/BLUS47001/EmberCrownRecomp", game);
    fs::permissions(port / "build/BLUS47001/EmberCrownRecomp", fs::perms::owner_all,
                    fs::perm_options::add);
    ec::test::write_disc_folder(disc, {});
    write(disc / "PS3_GAME/PIC1.PNG", noise_png(4u << 20));
    write(disc / "PS3_GAME/ICON0.PNG", noise_png(120u << 10));
    ec::Settings settings;
    settings.portDir = port.string();
    settings.discPath = disc.string();
    settings.gameIcon = true;
    (void)ec::write_settings(settings);
  }
};

}  // namespace

int main() {
  // Declared before `app`, so the environment is set up before the App is built and outlasts it on
  // return.
  World world;
  ec::App app;
  ec::bind_status_command(app);
  app.services.sync_app_icon = ec::sync_app_icon;

  auto start = Clock::now();
  // The cold figure also covers turning the JSON into text, which gives its size; the warm runs
  // time the snapshot alone.
  size_t bytes = ec::status_snapshot(app).dump().size();
  (void)app.background.wait_idle(std::chrono::seconds(30));  // the icon drawn by the Dock sync
  double cold = ms_since(start);
  std::vector<double> warm;
  for (int i = 0; i < 20; ++i) {
    start = Clock::now();
    (void)ec::status_snapshot(app);
    // The time is taken before the wait below, which lets background work finish so that it does
    // not run into the next round.
    warm.push_back(ms_since(start));
    (void)app.background.wait_idle(std::chrono::seconds(30));
  }
  // With 20 sorted values, index 10 is the upper of the two middle ones and index 0 the fastest.
  std::sort(warm.begin(), warm.end());
  fmt::print("get_status (4 MB PIC1.PNG, 100 MB game binary, {:.1f} MB of JSON)\n", bytes / 1e6);
  fmt::print("  cold (features read, icon drawn)   {:8.1f} ms\n", cold);
  fmt::print("  warm, median of 20                 {:8.1f} ms   (aim: under 30 ms)\n", warm[10]);
  fmt::print("  warm, best                         {:8.1f} ms\n", warm[0]);

  const ec::Settings settings = ec::load_settings_file();
  start = Clock::now();
  auto plan = ec::play_run(app.host, settings, false, 1'700'000'000);
  double prepared = ms_since(start);
  if (!plan) {
    fmt::print("play_run failed: {}\n", plan.error().message);
    return 1;
  }
  // The icon and disc steps are timed by separate calls after play_run, so they need not add up to
  // its figure.
  start = Clock::now();
  (void)ec::run_icon(app.host, settings);
  double icon = ms_since(start);
  start = Clock::now();
  (void)ec::disc_for_run(app.host, settings);
  double disc = ms_since(start);

  ec::bind_session_commands(app);
  // This call does its own preparation; the plan made above is not passed to it.
  start = Clock::now();
  auto played = ec::play(app, false);
  double to_process = ms_since(start);
  if (!played) {
    fmt::print("play failed: {}\n", played.error());
    return 1;
  }
  fmt::print("Play, from the call to the game's process started   {:8.1f} ms\n", to_process);
  fmt::print("  the preparation alone (play_run)                   {:8.1f} ms\n", prepared);
  fmt::print("    of which the disc lookup                         {:8.1f} ms\n", disc);
  fmt::print("    of which the icon (cached)                       {:8.1f} ms\n", icon);
  (void)app.game_watch.wait_idle(std::chrono::seconds(30));
  return 0;
}
