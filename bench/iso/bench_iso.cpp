// bench_iso make IMAGE [GIB]      a sparse PS3 disc image of GIB GiB (25 by default) whose
//                                 PS3_DISC.SFB, PARAM.SFO and EBOOT.BIN lie far into the file
// bench_iso check IMAGE [RUNS]    bytes read and time of check_copy (best of RUNS)
// bench_iso xorriso IMAGE OUT     bytes read and time of xorriso extracting PARAM.SFO to OUT
// Bytes read are the process's "rchar" of /proc/self/io, which also counts reaped children.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "disc/copy_check.h"
#include "support/iso_writer.h"
#include "util/process.h"

namespace {
using namespace ec::test;
using Clock = std::chrono::steady_clock;

uint64_t rchar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct Measure {
  uint64_t bytes = 0;
  double seconds = 0;
};

Measure measure(const std::function<void()>& run) {
  uint64_t base0 = rchar();
  uint64_t base1 = rchar();  // the cost of reading /proc/self/io once
  uint64_t overhead = base1 - base0;
  auto start = Clock::now();
  run();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t after = rchar();
  return {after - base1 - overhead, seconds};
}

void print(const char* what, const Measure& m) {
  std::printf("%s bytes_read=%llu seconds=%.6f\n", what, static_cast<unsigned long long>(m.bytes),
              m.seconds);
}

int make(const std::string& path, uint64_t gib) {
  const uint64_t block = 2048;
  const uint64_t blocks = (gib << 30) / block;
  DiscFiles disc;
  disc.sfo = {{"APP_VER", "01.00"},
              {"TITLE", "Ember Crown"},
              {"TITLE_ID", "BLUS47001"},
              {"VERSION", "01.01"}};
  IsoNode root = ps3_tree(disc);
  IsoNode& game = root.children.back();
  root.children.front().data_block = blocks / 2;   // PS3_DISC.SFB
  game.children.front().data_block = blocks - 64;  // PARAM.SFO
  IsoNode& usrdir = game.children.back();
  usrdir.children.front().data_block = blocks - 32;  // EBOOT.BIN
  for (int i = 0; i < 400; ++i)
    usrdir.children.push_back(IsoNode::file("DATA" + std::to_string(i) + ".PSARC;1", ""));
  game.children.push_back(IsoNode::file("ICON0.PNG;1", std::string(20000, 'i')));
  IsoOptions options;
  options.image_size = gib << 30;
  make_iso(root, options).write(path);
  return 0;
}

int check(const std::string& path, int runs) {
  Measure best{0, 1e9};
  for (int i = 0; i < runs; ++i) {
    bool ok = false;
    Measure m = measure([&] { ok = ec::check_copy(path).has_value(); });
    if (!ok) {
      std::fprintf(stderr, "check_copy refused %s: %s\n", path.c_str(),
                   ec::check_copy(path).error().c_str());
      return 1;
    }
    if (m.seconds < best.seconds) best = m;
  }
  print("check_copy", best);
  return 0;
}

int xorriso(const std::string& path, const std::string& out) {
  std::optional<int> status;
  Measure m = measure([&] {
    status = ec::run_quiet(
        {"xorriso", "-osirrox", "on", "-indev", path, "-extract", "/PS3_GAME/PARAM.SFO", out});
  });
  if (status != 0) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  print("xorriso", m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc >= 3) return make(argv[2], argc > 3 ? std::stoull(argv[3]) : 25);
  if (cmd == "check" && argc >= 3) return check(argv[2], argc > 3 ? std::stoi(argv[3]) : 5);
  if (cmd == "xorriso" && argc == 4) return xorriso(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: bench_iso make IMAGE [GIB] | check IMAGE [RUNS] | xorriso IMAGE OUT\n");
  return 2;
}
