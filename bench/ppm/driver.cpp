// Whole-process peer of netpbm's pnmtopng for bench/ppm/run.sh:
//   bench_ppm IN.ppm OUT.png    converts one frame dump, as a report pack does
#include <cstdio>
#include <string>

#include "report/ppm_png.h"
#include "util/files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_ppm IN.ppm OUT.png\n");
    return 2;
  }
  auto bytes = ec::read_file(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  auto png = ec::report::png_from_pnm(*bytes);
  if (!png) {
    std::fprintf(stderr, "%s: not a binary 8-bit PPM/PGM\n", argv[1]);
    return 1;
  }
  auto written = ec::write_atomic(argv[2], *png);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
