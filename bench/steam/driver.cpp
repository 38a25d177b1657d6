// Times the launcher's own entry going into and out of a Steam user's shortcuts.vdf that holds
// 1,000 entries of other tools, beside a plain copy of the same file (without and with the flush
// to disk that the launcher's replace does), and prints milliseconds side by side.
//   bench_steam [runs]   (default 50; the median and the best run of each are shown)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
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
  return 0;
}
