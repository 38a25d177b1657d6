/*
 * Makes repeatable test images and runs outside programs for the report tests. ppm and pgm share
 * one generator, and python goes through run, which turns a program that could not be run into
 * status -1 with the error as its output.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <random>

namespace ec::report::fixtures {

namespace {

// The same seed gives the same bytes, so a test can build a frame again to compare. Values wrap at
// 256: x = 200 in the second channel of row 0 gives 400 plus noise of 0 to 7, stored as 144 to
// 151.
std::string pnm(const char* magic, uint32_t channels, uint32_t w, uint32_t h, uint32_t seed) {
  std::string out = fmt::format("{}\n{} {}\n255\n", magic, w, h);
  std::mt19937 gen(seed);
  out.reserve(out.size() + size_t{w} * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        out.push_back(static_cast<char>((x * (c + 1) + y * 3 + (gen() & 7)) & 0xFF));
  return out;
}

}  // namespace

std::string ppm(uint32_t w, uint32_t h, uint32_t seed) { return pnm("P6", 3, w, h, seed); }
std::string pgm(uint32_t w, uint32_t h, uint32_t seed) { return pnm("P5", 1, w, h, seed); }

Outcome run(const Argv& argv) {
  auto ran = run_captured({argv, {}, {}});
  if (!ran) return {-1, ran.error()};
  return {ran->status, ran->out + ran->err};
}

std::string python(const std::string& script, const std::vector<std::string>& args) {
  Argv argv{"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  const Outcome o = run(argv);
  EXPECT_EQ(o.status, 0) << o.out;
  return o.out;
}

void set_mtime(const std::filesystem::path& path, uint64_t secs) {
  const timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace ec::report::fixtures
