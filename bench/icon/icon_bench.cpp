// Drawing costs on one core: the application icon at 1024 (aim: under 60 ms) and the four
// Steam images (aim: under 250 ms), with and without a background picture.
#include <benchmark/benchmark.h>

#include "icon/compose.h"
#include "steam/art.h"

namespace {

using ec::icon::Image;

// A disc-icon-like picture: a smooth gradient with a transparent margin.
Image picture(uint32_t w, uint32_t h, bool margin) {
  Image image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x + y) % 256);
      const bool edge = x < w / 20 || y < h / 20 || x >= w - w / 20 || y >= h - h / 20;
      p[3] = margin && edge ? 0 : 255;
    }
  }
  return image;
}

void BM_Compose1024(benchmark::State& state) {
  const Image icon = picture(320, 176, true);
  for (auto _ : state) benchmark::DoNotOptimize(ec::icon::compose(icon, 1024));
  state.SetLabel("aim < 60 ms");
}
BENCHMARK(BM_Compose1024)->Unit(benchmark::kMillisecond);

void BM_SteamArtIconOnly(benchmark::State& state) {
  const Image icon = picture(320, 176, true);
  for (auto _ : state) benchmark::DoNotOptimize(ec::steam::draw(icon, nullptr));
  state.SetLabel("aim < 250 ms");
}
BENCHMARK(BM_SteamArtIconOnly)->Unit(benchmark::kMillisecond);

void BM_SteamArtWithBackground(benchmark::State& state) {
  const Image icon = picture(320, 176, true);
  const Image background = picture(1920, 1080, false);
  for (auto _ : state) benchmark::DoNotOptimize(ec::steam::draw(icon, &background));
  state.SetLabel("aim < 250 ms");
}
BENCHMARK(BM_SteamArtWithBackground)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
