// Whole-process driver for bench/saves/run.sh:
//   bench_saves overview SAVEDATA ROUNDS   the saves page's overview of a port save folder, warm;
//                                          prints the slot count, then the median and fastest wall
//                                          time and the mean CPU time of ROUNDS calls (ms)
//   bench_saves export SAVEDATA OUT.zip    exports every slot of the folder
//   bench_saves import IN.zip SAVEDATA     imports the archive into the folder
// The backups of an import go to SAVEDATA/../save-backups.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "saves/archive.h"
#include "saves/operations.h"
#include "util/time.h"

namespace fs = std::filesystem;

namespace {

ec::Locations locations(const fs::path& savedata) {
  return {savedata, savedata.parent_path() / "rpcs3/dev_hdd0",
          savedata.parent_path() / "save-backups"};
}

int failed(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

int overview(const fs::path& savedata, int rounds) {
  const ec::Locations where = locations(savedata);
  std::vector<double> ms;
  size_t slots = 0;
  ec::saves_overview(where, {});  // warm-up
  const std::clock_t cpu0 = std::clock();
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const ec::Value v = ec::saves_overview(where, {});
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    slots = v["port"].size();
  }
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC / rounds;
  std::sort(ms.begin(), ms.end());
  std::printf("%zu %.1f %.1f %.1f\n", slots, ms[ms.size() / 2], ms.front(), cpu_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "overview")
    return overview(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 3 && args[0] == "export") {
    auto done = ec::export_zip(locations(args[1]), std::nullopt, args[2], ec::now_secs());
    return done ? 0 : failed(done.error());
  }
  if (args.size() == 3 && args[0] == "import") {
    auto done = ec::import_zip(locations(args[2]), args[1], ec::now_secs());
    if (!done) return failed(done.error());
    std::printf("%zu slots\n", done->slots.size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_saves overview SAVEDATA ROUNDS | export SAVEDATA OUT.zip | "
               "import IN.zip SAVEDATA\n");
  return 2;
}
