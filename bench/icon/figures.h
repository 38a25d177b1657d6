#pragma once
// What the icon and Steam art benchmarks share: CPU-time figures (median and best of several
// runs, so that a loaded machine's wall-clock noise stays out), the pictures drawn from, and the
// netpbm peer, run as whole processes from argument vectors with their CPU time taken from the
// children's resource usage.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "icon/image.h"
#include "util/child.h"

namespace ec::bench {

namespace fs = std::filesystem;

inline double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// User and system time of every child waited for so far.
inline double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Keeps the compiler from dropping work whose result is otherwise unused.
inline void keep(const void* result) { asm volatile("" : : "r"(result) : "memory"); }

struct Figure {
  double median = 0;
  double best = 0;
};

inline Figure figure_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

// CPU milliseconds of `work` in this process, over `runs` runs (one untimed run first).
template <class Work>
Figure cpu_figure(int runs, Work&& work) {
  work();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double start = process_cpu_ms();
    work();
    ms.push_back(process_cpu_ms() - start);
  }
  return figure_of(std::move(ms));
}

// One outside program: its arguments, and the file its standard output goes to.
struct Step {
  std::vector<std::string> argv;
  fs::path out;
};

// Runs the steps one after the other; false (with a message) when one cannot start or fails.
inline bool run_steps(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const int out = ::open(step.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto pid = spawn_with_output(ChildCommand{step.argv, {}, {}}, out, err);
    ::close(out);
    ::close(err);
    if (!pid) {
      std::fprintf(stderr, "%s: %s\n", step.argv[0].c_str(), pid.error().c_str());
      return false;
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", step.argv[0].c_str());
      return false;
    }
  }
  return true;
}

// CPU milliseconds of the steps' processes (their whole runs, start-up included).
inline Figure peer_figure(int runs, const std::vector<Step>& steps) {
  if (!run_steps(steps)) std::exit(1);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double start = children_cpu_ms();
    if (!run_steps(steps)) std::exit(1);
    ms.push_back(children_cpu_ms() - start);
  }
  return figure_of(std::move(ms));
}

// The image as a PAM file: RGB_ALPHA, or RGB when `alpha` is false (alpha dropped).
inline void write_pam(const fs::path& file, const icon::Image& image, bool alpha) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) {
    std::perror(file.c_str());
    std::exit(1);
  }
  std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
               image.width, image.height, alpha ? 4 : 3, alpha ? "RGB_ALPHA" : "RGB");
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::fwrite(&image.pixels[i], 1, alpha ? 4 : 3, f);
  std::fclose(f);
}

// A picture like a game's key art: soft gradients, a fine texture of small noise and a few flat
// shapes, optionally inside a transparent margin (as disc icons often have).
inline icon::Image picture(uint32_t w, uint32_t h, uint32_t seed, bool margin) {
  icon::Image image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      const uint32_t noise = next() % 12;
      const bool sky = y < h / 2;
      p[0] = static_cast<uint8_t>((sky ? 40 + y * 100 / h : 90 + (x >> 4) % 32) + noise);
      p[1] = static_cast<uint8_t>((sky ? 80 + y * 120 / h : 70 + (y >> 3) % 40) + noise);
      p[2] = static_cast<uint8_t>((sky ? 200 - y * 60 / h : 40 + ((x ^ y) >> 5) % 20) + noise / 2);
      const bool edge = x < w / 20 || y < h / 20 || x >= w - w / 20 || y >= h - h / 20;
      p[3] = margin && edge ? 0 : 255;
    }
  }
  for (int shape = 0; shape < 10; ++shape) {
    const uint32_t x0 = next() * w / 256, y0 = next() * h / 256;
    const uint8_t colour[3] = {static_cast<uint8_t>(next()), static_cast<uint8_t>(next()),
                               static_cast<uint8_t>(next())};
    for (uint32_t y = y0; y < std::min(h, y0 + h / 10); ++y) {
      for (uint32_t x = x0; x < std::min(w, x0 + w / 8); ++x) {
        std::copy_n(colour, 3, &image.pixels[(size_t{y} * w + x) * 4]);
      }
    }
  }
  return image;
}

// "load average 1.23 (1 min), 2 cores"
inline std::string machine_load() {
  double load[3] = {};
  const int got = ::getloadavg(load, 3);
  char text[96];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f, %ld cores", got > 0 ? load[0] : -1,
                got > 1 ? load[1] : -1, got > 2 ? load[2] : -1, ::sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

inline void print_row(const char* name, const Figure& f) {
  std::printf("%-66s %9.1f %9.1f\n", name, f.median, f.best);
}

}  // namespace ec::bench
