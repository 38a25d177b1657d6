// Whole-process benchmark of the frame-dump encoder beside netpbm's pnmtopng (bench/ppm/run.sh):
//   bench_ppm encode < IN.ppm > OUT.png
//       converts one frame dump as a report pack does, standard input to standard output, the
//       way pnmtopng is run
//   bench_ppm time RUNS IN OUT PROGRAM [ARG...]
//       runs the program RUNS times from an argument vector (no shell), standard input the file
//       IN, standard output the file OUT (emptied each time), standard error on /dev/null; prints
//       the best wall time with the CPU time (user + system) of that run, and the median wall
//       and CPU times
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "report/ppm_png.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// All of standard input; false on a read error.
bool read_stdin(std::string& bytes) {
  struct stat st {};
  if (::fstat(0, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

int encode() {
  std::string bytes;
  if (!read_stdin(bytes)) {
    std::perror("standard input");
    return 1;
  }
  auto png = ec::report::png_from_pnm(bytes);
  if (!png) {
    std::fprintf(stderr, "standard input: not a binary 8-bit PPM/PGM\n");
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
};

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// One run of the program; false when it could not start or did not exit with 0.
bool run_once(const std::vector<char*>& argv, const char* in, const char* out, Run& run) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const double cpu = children_cpu();
  const auto start = Clock::now();
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (err != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(err));
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = children_cpu() - cpu;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    return false;
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int time_runs(int runs, const char* in, const char* out, std::vector<char*> argv) {
  argv.push_back(nullptr);
  std::vector<Run> all(static_cast<size_t>(std::max(runs, 1)));
  for (Run& run : all)
    if (!run_once(argv, in, out, run)) return 1;
  const Run& best =
      *std::min_element(all.begin(), all.end(), [](auto& a, auto& b) { return a.wall < b.wall; });
  std::vector<double> walls, cpus;
  for (const Run& run : all) {
    walls.push_back(run.wall);
    cpus.push_back(run.cpu);
  }
  std::printf("seconds=%.6f cpu_seconds=%.6f median_seconds=%.6f median_cpu_seconds=%.6f\n",
              best.wall, best.cpu, median(walls), median(cpus));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "encode" && argc == 2) return encode();
  if (cmd == "time" && argc >= 6)
    return time_runs(std::stoi(argv[2]), argv[3], argv[4],
                     std::vector<char*>(argv + 5, argv + argc));
  std::fprintf(stderr,
               "usage: bench_ppm encode < IN.ppm > OUT.png | bench_ppm time RUNS IN OUT PROGRAM "
               "[ARG...]\n");
  return 2;
}
