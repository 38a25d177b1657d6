// Whole-process peer of Info-ZIP for bench/zip/run.sh:
//   bench_zip write OUT.zip DIR   archives every regular file under DIR (names relative to it)
//   bench_zip read IN.zip         reads and verifies every member
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/time.h"
#include "zip/zip.h"

namespace fs = std::filesystem;

namespace {

int write_dir(const fs::path& out, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<ec::zip::Entry> entries;
  for (const auto& f : files) {
    auto bytes = ec::read_file(f);
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.error().c_str());
      return 1;
    }
    entries.push_back(
        {fs::relative(f, dir).generic_string(), std::move(*bytes), ec::mtime(f).value_or(0)});
  }
  if (auto written = ec::zip::write(out, entries); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

int read_zip(const fs::path& in) {
  constexpr ec::zip::Limits limits{65535, 0xFFFFFFFE, 1ull << 34};
  auto entries = ec::zip::read(in, limits);
  if (!entries) {
    std::fprintf(stderr, "%s\n", entries.error().c_str());
    return 1;
  }
  uint64_t total = 0;
  for (const auto& e : *entries) total += e.data.size();
  std::printf("%zu members, %llu bytes\n", entries->size(), static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "write") return write_dir(args[1], args[2]);
  if (args.size() == 2 && args[0] == "read") return read_zip(args[1]);
  std::fprintf(stderr, "usage: bench_zip write OUT.zip DIR | bench_zip read IN.zip\n");
  return 2;
}
