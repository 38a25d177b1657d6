// bench_iso make IMAGE [GIB]        a sparse PS3 disc image of GIB GiB (25 by default) whose
//                                   PS3_DISC.SFB, PARAM.SFO and EBOOT.BIN lie far into the file
// bench_iso time RUNS PROGRAM ARG...
//                                   runs the program RUNS times as a whole process (an argument
//                                   vector; standard input, output and error on /dev/null) and
//                                   prints the best wall time, the CPU time and bytes read of that
//                                   run, and the median wall time
// Bytes read are the process's "rchar" of /proc/self/io, which also counts reaped children; CPU
// time is theirs too (RUSAGE_CHILDREN).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
  double cpu_seconds = 0;
};

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// One run of the program; nothing when it did not exit with 0.
std::optional<Measure> measure(const ec::Argv& argv) {
  const uint64_t base0 = rchar();
  const uint64_t base1 = rchar();  // the cost of reading /proc/self/io once
  const uint64_t overhead = base1 - base0;
  const double cpu = children_cpu();
  const auto start = Clock::now();
  const std::optional<int> status = ec::run_quiet(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_seconds = children_cpu() - cpu;
  const uint64_t after = rchar();
  if (status != 0) return std::nullopt;
  return Measure{after - base1 - overhead, seconds, cpu_seconds};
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

int time_runs(int runs, const ec::Argv& argv) {
  std::vector<Measure> all;
  for (int i = 0; i < runs; ++i) {
    auto m = measure(argv);
    if (!m) {
      std::fprintf(stderr, "%s failed\n", argv[0].c_str());
      return 1;
    }
    all.push_back(*m);
  }
  std::sort(all.begin(), all.end(),
            [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  const Measure& best = all.front();
  std::printf("bytes_read=%llu seconds=%.6f cpu_seconds=%.6f median_seconds=%.6f\n",
              static_cast<unsigned long long>(best.bytes), best.seconds, best.cpu_seconds,
              all[all.size() / 2].seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc >= 3) return make(argv[2], argc > 3 ? std::stoull(argv[3]) : 25);
  if (cmd == "time" && argc >= 4)
    return time_runs(std::stoi(argv[2]), ec::Argv(argv + 3, argv + argc));
  std::fprintf(stderr, "usage: bench_iso make IMAGE [GIB] | time RUNS PROGRAM [ARG...]\n");
  return 2;
}
