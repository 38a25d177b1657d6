// bench_iso_check IMAGE: the copy check once, as a whole process (bench/iso/run.sh times it
// beside xorriso). Exit 0 when check_copy accepts the copy, else 1 with its message.
#include <cstdio>

#include "disc/copy_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_iso_check IMAGE\n");
    return 2;
  }
  auto copy = ec::check_copy(argv[1]);
  if (!copy) {
    std::fprintf(stderr, "check_copy refused %s: %s\n", argv[1], copy.error().c_str());
    return 1;
  }
  return 0;
}
