// Two figures of adding the game to Steam, each printed beside a peer:
// 1. The launcher's own entry going into and out of a Steam user's shortcuts.vdf that holds
//    1,000 entries of other tools, beside a plain copy of the same file (without and with the
//    flush to disk that the launcher's replace does): wall milliseconds.
// 2. The library art: the four grid images drawn from a 320 x 176 disc icon, without and with a
//    1920 x 1080 background picture, alone and PNG-encoded as the grid files are written, beside
//    netpbm cover-resizing the same picture to each size (pamscale, pamcut), and encoding it
//    (pnmtopng; the icon with pamtopng), as whole processes: CPU milliseconds. The peer does
//    less drawing (no blur, glow, shadow or card) on more pixels (the picture at full size).
//   bench_steam [runs] [art runs]   (default 50 and 11; the median and the best run are shown)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"
#include "icon/png.h"
#include "steam/art.h"
#include "steam/shortcuts.h"
#include "steam/vdf.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace ec;

namespace {

// 1,000 entries as Steam writes them, each with a few tags.
std::string foreign_file() {
  vdf::List shortcuts{{}, vdf::End::k08};
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    vdf::List e{{}, vdf::End::k08};
    e.set("appid", static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(i) * 2654435761u)));
    e.set("AppName", "Game number " + n);
    e.set("Exe", "\"/Applications/Game " + n + ".app/Contents/MacOS/game\"");
    e.set("StartDir", "\"/Applications/Game " + n + ".app/Contents/MacOS\"");
    e.set("icon", "/Users/player/Pictures/icons/game-" + n + ".png");
    e.set("ShortcutPath", std::string());
    e.set("LaunchOptions", "--fullscreen --profile " + n);
    e.set("IsHidden", int32_t{0});
    e.set("AllowDesktopConfig", int32_t{1});
    e.set("AllowOverlay", int32_t{1});
    e.set("OpenVR", int32_t{0});
    e.set("Devkit", int32_t{0});
    e.set("DevkitGameID", std::string());
    e.set("DevkitOverrideAppID", int32_t{0});
    e.set("LastPlayTime", int32_t{1700000000 + i});
    e.set("FlatpakAppID", std::string());
    vdf::List tags{{}, vdf::End::k08};
    tags.set("0", std::string("favourite"));
    tags.set("1", std::string("emulator"));
    e.set("tags", std::move(tags));
    shortcuts.entries.push_back({n, std::move(e)});
  }
  vdf::List top{{}, vdf::End::k08};
  top.entries.push_back({"shortcuts", std::move(shortcuts)});
  std::string out;
  vdf::write_list(out, top);
  return out;
}

double ms_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Row {
  const char* name;
  std::vector<double> ms;
};

template <class T>
void check(const Result<T>& done) {
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    std::exit(1);
  }
}

// The four images PNG-encoded, as the grid files are written; their total size.
size_t encoded_art(const icon::Image& disc, const icon::Image* background) {
  const steam::Images art = steam::draw(disc, background);
  size_t bytes = 0;
  for (const icon::Image* image : {&art.portrait, &art.wide, &art.hero, &art.icon}) {
    bytes += icon::encode_png(*image).value().size();
  }
  return bytes;
}

// Whether netpbm's steps end with the PNG encoding.
enum class Encode { no, yes };

// netpbm's steps for one grid image: `picture` scaled to cover width x height, cut to it (centred
// across, `anchor` down) and encoded.
void cover_steps(std::vector<bench::Step>& steps, const fs::path& dir, const fs::path& picture,
                 uint32_t pw, uint32_t ph, uint32_t width, uint32_t height, double anchor,
                 const std::string& name, Encode encode) {
  const double f = std::max(double(width) / pw, double(height) / ph);
  const auto sw = static_cast<uint32_t>(std::ceil(pw * f)),
             sh = static_cast<uint32_t>(std::ceil(ph * f));
  const auto left = (sw - width) / 2, top = static_cast<uint32_t>(anchor * (sh - height));
  const fs::path scaled = dir / (name + ".scaled.pam"), cut = dir / (name + ".pam");
  steps.push_back(
      {{"pamscale", "-width", std::to_string(sw), "-height", std::to_string(sh), picture.string()},
       scaled});
  steps.push_back({{"pamcut", "-left", std::to_string(left), "-top", std::to_string(top), "-width",
                    std::to_string(width), "-height", std::to_string(height), scaled.string()},
                   cut});
  if (encode == Encode::yes) steps.push_back({{"pnmtopng", cut.string()}, dir / (name + ".png")});
}

std::vector<bench::Step> netpbm_art(const fs::path& dir, const fs::path& picture, uint32_t pw,
                                    uint32_t ph, double hero_anchor, Encode encode) {
  std::vector<bench::Step> steps;
  cover_steps(steps, dir, picture, pw, ph, 600, 900, 0.5, "portrait", encode);
  cover_steps(steps, dir, picture, pw, ph, 920, 430, 0.5, "wide", encode);
  cover_steps(steps, dir, picture, pw, ph, 1920, 620, hero_anchor, "hero", encode);
  steps.push_back({{"pamscale", "-width", "256", "-height", "141", (dir / "icon.pam").string()},
                   dir / "i.pam"});
  if (encode == Encode::yes) {
    steps.push_back({{"pamtopng", (dir / "i.pam").string()}, dir / "icon.png"});
  }
  return steps;
}

uintmax_t png_bytes(const fs::path& dir) {
  uintmax_t total = 0;
  for (const char* name : {"portrait.png", "wide.png", "hero.png", "icon.png"}) {
    total += fs::file_size(dir / name);
  }
  return total;
}

void art_figures(int runs) {
  const std::string load_before = bench::machine_load();
  const icon::Image disc = bench::picture(320, 176, 7, true);
  const icon::Image background = bench::picture(1920, 1080, 3, false);
  const fs::path dir =
      fs::temp_directory_path() / ("bench-steam-art-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::write_pam(dir / "icon.pam", disc, true);
  bench::write_pam(dir / "icon.ppm", disc, false);
  bench::write_pam(dir / "background.ppm", background, false);

  const auto draw_alone =
      bench::cpu_figure(runs, [&] { bench::keep(steam::draw(disc, nullptr).hero.pixels.data()); });
  const auto draw_with = bench::cpu_figure(
      runs, [&] { bench::keep(steam::draw(disc, &background).hero.pixels.data()); });
  size_t bytes_alone = 0, bytes_with = 0;
  const auto png_alone = bench::cpu_figure(runs, [&] { bytes_alone = encoded_art(disc, nullptr); });
  const auto png_with =
      bench::cpu_figure(runs, [&] { bytes_with = encoded_art(disc, &background); });
  const fs::path icon_ppm = dir / "icon.ppm", background_ppm = dir / "background.ppm";
  const auto peer_draw_alone =
      bench::peer_figure(runs, netpbm_art(dir, icon_ppm, 320, 176, 0.5, Encode::no));
  const auto peer_draw_with =
      bench::peer_figure(runs, netpbm_art(dir, background_ppm, 1920, 1080, 0.33, Encode::no));
  const auto peer_alone =
      bench::peer_figure(runs, netpbm_art(dir, icon_ppm, 320, 176, 0.5, Encode::yes));
  const uintmax_t peer_bytes_alone = png_bytes(dir);
  const auto peer_with =
      bench::peer_figure(runs, netpbm_art(dir, background_ppm, 1920, 1080, 0.33, Encode::yes));
  const uintmax_t peer_bytes_with = png_bytes(dir);
  fs::remove_all(dir);

  std::printf("\nSteam library art from a 320x176 disc icon and a 1920x1080 background picture:\n");
  std::printf("CPU ms per run, %d runs (%s before, %s after)\n", runs, load_before.c_str(),
              bench::machine_load().c_str());
  std::printf("%-66s %9s %9s\n", "", "median", "best");
  char name[128];
  bench::print_row("four images drawn, icon only", draw_alone);
  bench::print_row("  peer: netpbm cover + cut of the icon", peer_draw_alone);
  bench::print_row("four images drawn, with background", draw_with);
  bench::print_row("  peer: netpbm cover + cut of the background", peer_draw_with);
  std::snprintf(name, sizeof name, "drawn + PNG-encoded, icon only (%zu bytes)", bytes_alone);
  bench::print_row(name, png_alone);
  std::snprintf(name, sizeof name, "  peer: netpbm cover + cut + PNG of the icon (%ju bytes)",
                peer_bytes_alone);
  bench::print_row(name, peer_alone);
  std::snprintf(name, sizeof name, "drawn + PNG-encoded, with background (%zu bytes)", bytes_with);
  bench::print_row(name, png_with);
  std::snprintf(name, sizeof name, "  peer: netpbm cover + cut + PNG of the background (%ju bytes)",
                peer_bytes_with);
  bench::print_row(name, peer_with);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int art_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  const fs::path dir = fs::temp_directory_path() / ("bench-steam-" + std::to_string(::getpid()));
  const fs::path config = dir / "userdata/1/config";
  fs::create_directories(config);
  const std::string bytes = foreign_file();
  const fs::path file = config / "shortcuts.vdf";
  check(write_atomic(file, bytes));

  const steam::User user{"1", config};
  const steam::Target target = steam::target_for(
      "/Users/player/Library/Application Support/"
      "ember-crown-recomp/steam/Play Ember Crown.app/"
      "Contents/MacOS/play");
  Row add{"add (new entry)", {}}, again{"add again (no change)", {}}, remove{"remove", {}},
      copy{"plain copy", {}}, synced{"copy + fsync + rename", {}};
  for (int i = 0; i < runs; ++i) {
    add.ms.push_back(ms_of([&] { check(steam::add(user, target, std::nullopt)); }));
    again.ms.push_back(ms_of([&] { check(steam::add(user, target, std::nullopt)); }));
    remove.ms.push_back(ms_of([&] { check(steam::remove(user, target)); }));
    copy.ms.push_back(ms_of(
        [&] { fs::copy_file(file, dir / "copy.vdf", fs::copy_options::overwrite_existing); }));
    synced.ms.push_back(ms_of([&] {
      auto read = read_file(file);
      check(read);
      check(write_atomic(dir / "synced.vdf", *read));
    }));
  }
  if (read_file(file).value_or("") != bytes) {
    std::fprintf(stderr, "the file did not come back to its first bytes\n");
    return 1;
  }
  fs::remove_all(dir);

  std::printf("shortcuts.vdf: 1,000 foreign entries, %zu bytes, %d runs, in %s\n", bytes.size(),
              runs, fs::temp_directory_path().c_str());
  std::printf("%-24s %10s %10s\n", "", "median ms", "best ms");
  for (Row* row : {&add, &again, &remove, &copy, &synced}) {
    std::sort(row->ms.begin(), row->ms.end());
    std::printf("%-24s %10.3f %10.3f\n", row->name, row->ms[row->ms.size() / 2], row->ms.front());
  }
  art_figures(art_runs);
  return 0;
}
