// Whole-process peer of Info-ZIP for bench/zip/run.sh:
//   bench_zip write OUT.zip DIR   archives every regular file under DIR (names relative to it)
//   bench_zip read IN.zip         reads and verifies every member (as unzip -t does)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/time.h"
#include "zip/zip.h"

namespace fs = std::filesystem;

namespace {

int failed(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

// The file list is complete before the writer is created, so an archive newly made inside DIR is
// not picked up as its own member. Sorting fixes the member order, which the directory iterator
// leaves unspecified.
int write_dir(const fs::path& out, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  auto writer = ec::zip::Writer::create(out);
  if (!writer) return failed(writer.error());
  for (const auto& f : files) {
    // With DIR `a`, the file `a/b/c.txt` is named `b/c.txt`, with forward slashes; a modification
    // time that cannot be read is passed as 0.
    auto added =
        writer->add_file(fs::relative(f, dir).generic_string(), f, ec::mtime(f).value_or(0));
    if (!added) return failed(added.error());
  }
  if (auto written = writer->finish(); !written) return failed(written.error());
  return 0;
}

int read_zip(const fs::path& in) {
  // The last limit is 17,179,869,184, which needs more than 32 bits, hence the ull suffix.
  constexpr ec::zip::Limits limits{65535, 0xFFFFFFFE, 1ull << 34};
  auto reader = ec::zip::Reader::open(in, limits);
  if (!reader) return failed(reader.error());
  // The callback hands back a null sink for every member, so the contents get no destination.
  auto verified = reader->extract_all([](size_t) { return std::unique_ptr<ec::zip::Sink>(); });
  if (!verified) return failed(verified.error());
  uint64_t total = 0;
  for (const auto& m : reader->members()) total += m.size;
  std::printf("%zu members, %llu bytes\n", reader->members().size(),
              static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

// The exit status is 0 on success, 1 when the operation fails and 2 when the arguments fit neither
// mode.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "write") return write_dir(args[1], args[2]);
  if (args.size() == 2 && args[0] == "read") return read_zip(args[1]);
  std::fprintf(stderr, "usage: bench_zip write OUT.zip DIR | bench_zip read IN.zip\n");
  return 2;
}
