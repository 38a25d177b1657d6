// The application icon's cost: `compose` at 1024 from a 320 x 176 disc icon, alone and with the
// PNG encoding that makes app-icon.png, in CPU milliseconds (median and best of several runs),
// beside netpbm doing the comparable resize and composite (pamscale to the drawn 720 x 396,
// pamcomp onto a 1024 x 1024 tile) and encode (pamtopng), as whole processes.
//   bench_icon [runs]   (default 15)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "figures.h"
#include "icon/compose.h"
#include "icon/png.h"

using namespace ec;
using bench::Step;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string load_before = bench::machine_load();
  const icon::Image disc = bench::picture(320, 176, 7, true);
  const bench::fs::path dir =
      bench::fs::temp_directory_path() / ("bench-icon-" + std::to_string(::getpid()));
  bench::fs::create_directories(dir);
  bench::write_pam(dir / "icon.pam", disc, true);
  // The tile the disc icon goes on: the composition of a fully transparent icon.
  bench::write_pam(dir / "tile.pam", icon::compose(icon::Image{1, 1, {0, 0, 0, 0}}, 1024), true);

  const auto compose =
      bench::cpu_figure(runs, [&] { bench::keep(icon::compose(disc, 1024).pixels.data()); });
  size_t png_bytes = 0;
  const auto with_png = bench::cpu_figure(
      runs, [&] { png_bytes = icon::encode_png(icon::compose(disc, 1024)).value().size(); });
  const std::vector<Step> peer = {
      {{"pamscale", "-width", "720", "-height", "396", (dir / "icon.pam").string()},
       dir / "scaled.pam"},
      {{"pamcomp", "-xoff=152", "-yoff=314", (dir / "scaled.pam").string(),
        (dir / "tile.pam").string()},
       dir / "composed.pam"}};
  std::vector<Step> peer_png = peer;
  peer_png.push_back({{"pamtopng", (dir / "composed.pam").string()}, dir / "composed.png"});
  const auto netpbm = bench::peer_figure(runs, peer);
  const auto netpbm_png = bench::peer_figure(runs, peer_png);
  const auto peer_png_bytes = bench::fs::file_size(dir / "composed.png");
  bench::fs::remove_all(dir);

  std::printf("Application icon at 1024 from a 320x176 disc icon: CPU ms per run, %d runs\n", runs);
  std::printf("(%s before, %s after)\n", load_before.c_str(), bench::machine_load().c_str());
  std::printf("%-66s %9s %9s\n", "", "median", "best");
  bench::print_row("ec::icon::compose", compose);
  bench::print_row("  peer: netpbm pamscale + pamcomp", netpbm);
  char name[96];
  std::snprintf(name, sizeof name, "ec::icon::compose + encode_png (%zu bytes)", png_bytes);
  bench::print_row(name, with_png);
  std::snprintf(name, sizeof name, "  peer: netpbm pamscale + pamcomp + pamtopng (%ju bytes)",
                static_cast<uintmax_t>(peer_png_bytes));
  bench::print_row(name, netpbm_png);
  return 0;
}
