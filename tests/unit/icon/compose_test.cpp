#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "icon/compose.h"
#include "support/rgba.h"

namespace ec::icon {
namespace {

using test::at;
using test::Rgba;
using test::solid;

// The tile's gradient at output row y for n = 1024, away from the rim, as whole bytes.
Rgba gradient_at(uint32_t y) {
  const double t = (y + 0.5 - 100) / 824;
  return {static_cast<int>(std::lround(26 - 16 * t)), static_cast<int>(std::lround(29 - 18 * t)),
          static_cast<int>(std::lround(34 - 21 * t)), 255};
}

TEST(Compose, TransparentSourceLeavesTheTileWithGradientRimAndShadow) {
  const Image out = compose(solid(8, 8, {255, 255, 255, 0}), 1024);
  ASSERT_EQ(out.width, 1024u);
  ASSERT_EQ(out.height, 1024u);
  ASSERT_EQ(out.pixels.size(), 1024u * 1024 * 4);
  for (auto [x, y] : {std::pair{0u, 0u}, {1023u, 0u}, {0u, 1023u}, {1023u, 1023u}}) {
    EXPECT_EQ(at(out, x, y), (Rgba{0, 0, 0, 0})) << "corner " << x << "," << y;
  }
  EXPECT_EQ(at(out, 512, 512), gradient_at(512));
  EXPECT_EQ(at(out, 512, 900), gradient_at(900));
  EXPECT_EQ(at(out, 512, 110), gradient_at(110));
  // The tile spans rows 100..923; its first rows are the rim colour.
  EXPECT_EQ(at(out, 512, 100), (Rgba{52, 58, 67, 255}));
  EXPECT_EQ(at(out, 512, 101), (Rgba{52, 58, 67, 255}));
  // Above the tile the shadow (10u lower) is 10.5 pixels away: 0.38 * (1 - 10.5/28)^2.
  EXPECT_EQ(at(out, 512, 99), (Rgba{0, 0, 0, 38}));
  EXPECT_EQ(at(out, 512, 81), (Rgba{0, 0, 0, 0}));
  // Just below the tile the shadow is black at 0.38 alpha.
  EXPECT_EQ(at(out, 512, 924), (Rgba{0, 0, 0, 97}));
  // Its soft edge: 0.38 * (1 - 4.5/28)^2 at row 938 (4.5 pixels beyond the shadow's box).
  const double fade = 1 - 4.5 / 28;
  EXPECT_EQ(at(out, 512, 938),
            (Rgba{0, 0, 0, static_cast<int>(std::lround(255 * 0.38 * fade * fade))}));
  EXPECT_EQ(at(out, 512, 962), (Rgba{0, 0, 0, 0}));
}

TEST(Compose, WideIconIsDrawn720By396Centred) {
  const Rgba red{200, 40, 90, 255};
  const Image out = compose(solid(320, 176, red), 1024);
  // 320 x 176 at scale 2.25: columns 152..871, rows 314..709.
  EXPECT_EQ(at(out, 512, 512), red);
  EXPECT_EQ(at(out, 152, 512), red);
  EXPECT_EQ(at(out, 871, 512), red);
  EXPECT_EQ(at(out, 512, 314), red);
  EXPECT_EQ(at(out, 512, 709), red);
  EXPECT_EQ(at(out, 151, 512), gradient_at(512));
  EXPECT_EQ(at(out, 872, 512), gradient_at(512));
  EXPECT_EQ(at(out, 512, 313), gradient_at(313));
  EXPECT_EQ(at(out, 512, 710), gradient_at(710));
  // Rounded corners (radius 26): the very corner pixel of the drawn area is the tile's.
  EXPECT_EQ(at(out, 152, 314), gradient_at(314));
}

TEST(Compose, SquareIconScalesWithTheOutputSize) {
  const Rgba green{20, 220, 30, 255};
  const Image out = compose(solid(64, 64, green), 256);
  ASSERT_EQ(out.width, 256u);
  // 720u at n = 256 is 180 pixels: columns and rows 38..217.
  EXPECT_EQ(at(out, 38, 128), green);
  EXPECT_EQ(at(out, 217, 128), green);
  EXPECT_EQ(at(out, 128, 38), green);
  EXPECT_NE(at(out, 37, 128), green);
  EXPECT_NE(at(out, 218, 128), green);
}

TEST(Compose, HalfTransparentSourceBlendsOverTheTile) {
  const Image out = compose(solid(4, 4, {255, 255, 255, 128}), 1024);
  const double a = 128.0 / 255;
  const double t = (512.5 - 100) / 824;
  const Rgba want{static_cast<int>(std::lround(255 * a + (26 - 16 * t) * (1 - a))),
                  static_cast<int>(std::lround(255 * a + (29 - 18 * t) * (1 - a))),
                  static_cast<int>(std::lround(255 * a + (34 - 21 * t) * (1 - a))), 255};
  EXPECT_EQ(at(out, 512, 512), want);
}

TEST(Compose, SourcePixelsLandWhereTheyBelong) {
  // Left half red, right half blue: the drawn area's left edge is red, its right edge blue.
  Image source = solid(2, 1, {255, 0, 0, 255});
  source.pixels[4] = 0;
  source.pixels[6] = 255;
  const Image out = compose(source, 1024);  // drawn 720 x 360: columns 152..871, rows 332..691
  EXPECT_EQ(at(out, 160, 512), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(out, 860, 512), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(out, 512, 331), gradient_at(331));
  EXPECT_EQ(at(out, 300, 332), (Rgba{255, 0, 0, 255}));
}

}  // namespace
}  // namespace ec::icon
