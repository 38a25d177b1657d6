// Whole-process benchmark of the frame-dump encoder beside netpbm's pnmtopng (bench/ppm/run.sh):
//   bench_ppm encode < IN.ppm > OUT.png
//       converts one frame dump as a report pack does, reading standard input by batches of rows
//       the way a pack reads the file, and writes the PNG to standard output, the way pnmtopng
//       is run
//   bench_ppm compare RUNS IN NAME OUT PROGRAM [ARG...] [-- NAME OUT PROGRAM [ARG...]]...
//       runs every program RUNS times, taking turns (one run of each per round, so a change in
//       the machine's load falls on all of them alike), each from an argument vector (no shell),
//       standard input the file IN, standard output its file OUT (emptied each time), standard
//       error on /dev/null; prints one line per program: its NAME, the median, least and
//       greatest CPU time (user + system, from wait4: that child alone), the median peak
//       resident memory and the median wall time
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "report/ppm_png.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::optional<size_t> read_stdin(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(0, into.data(), into.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

int encode() {
  const auto png = ec::report::png_from_pnm_stream(read_stdin);
  if (!png) {
    std::fprintf(stderr, "standard input: not a binary 8-bit PPM/PGM, or unreadable\n");
    return 1;
  }
  if (std::fwrite(png->data(), 1, png->size(), stdout) != png->size() || std::fflush(stdout) != 0) {
    std::perror("standard output");
    return 1;
  }
  return 0;
}

struct Run {
  double wall = 0;
  double cpu = 0;
  double peak_mib = 0;
};

struct Contender {
  std::string name;
  const char* out;
  std::vector<char*> argv;  // ends with nullptr
  std::vector<Run> runs;
};

double secs(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// One run of the program; nothing when it could not start or did not exit with 0.
std::optional<Run> run_once(const std::vector<char*>& argv, const char* in, const char* out) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (err != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(err));
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return std::nullopt;
  Run run;
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;  // Linux counts KiB
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    return std::nullopt;
  }
  return run;
}

template <class Field>
std::vector<double> sorted(const std::vector<Run>& runs, Field field) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*field);
  std::sort(values.begin(), values.end());
  return values;
}

double median(const std::vector<double>& values) { return values[values.size() / 2]; }

// "NAME OUT PROGRAM [ARG...]" groups separated by "--".
std::optional<std::vector<Contender>> contenders(std::span<char*> args) {
  std::vector<Contender> all;
  while (!args.empty()) {
    auto end =
        std::find_if(args.begin(), args.end(), [](char* a) { return a == std::string("--"); });
    const auto group = std::span(args.begin(), end);
    if (group.size() < 3) return std::nullopt;
    Contender c{group[0], group[1], std::vector<char*>(group.begin() + 2, group.end()), {}};
    c.argv.push_back(nullptr);
    all.push_back(std::move(c));
    args = end == args.end() ? std::span<char*>() : std::span(end + 1, args.end());
  }
  if (all.empty()) return std::nullopt;
  return all;
}

int compare(int runs, const char* in, std::vector<Contender> all) {
  for (int round = 0; round < std::max(runs, 1); ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      // Every other round the other way round, so none always runs right after another.
      Contender& c = all[round % 2 == 0 ? i : all.size() - 1 - i];
      const auto run = run_once(c.argv, in, c.out);
      if (!run) return 1;
      c.runs.push_back(*run);
    }
  }
  for (const Contender& c : all) {
    const auto cpu = sorted(c.runs, &Run::cpu);
    std::printf("name=%s cpu=%.6f cpu_least=%.6f cpu_most=%.6f peak_mib=%.2f wall=%.6f\n",
                c.name.c_str(), median(cpu), cpu.front(), cpu.back(),
                median(sorted(c.runs, &Run::peak_mib)), median(sorted(c.runs, &Run::wall)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "encode" && argc == 2) return encode();
  if (cmd == "compare" && argc >= 7) {
    if (auto all = contenders(std::span(argv + 4, argv + argc)))
      return compare(std::stoi(argv[2]), argv[3], std::move(*all));
  }
  std::fprintf(stderr,
               "usage: bench_ppm encode < IN.ppm > OUT.png | bench_ppm compare RUNS IN NAME OUT "
               "PROGRAM [ARG...] [-- NAME OUT PROGRAM [ARG...]]...\n");
  return 2;
}
