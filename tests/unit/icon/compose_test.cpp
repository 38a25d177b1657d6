/*
 * Checks how a disc icon is drawn onto a rounded gradient tile with a rim and a soft shadow. The
 * first tests compare single pixels with positions and colours worked out by hand, mostly for a
 * 1024-pixel output. ComposeModel then computes the same picture from its geometry, one pixel at a
 * time, and the last test compares it with compose() over whole images. Lengths are given in units
 * u of 1/1024 of the output width, so one set of numbers serves all sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "icon/compose.h"
#include "support/rgba.h"

namespace ec::icon {
namespace {

using test::at;
using test::Rgba;
using test::solid;

// The tile's gradient at output row y for n = 1024, away from the rim, as whole bytes.
Rgba gradient_at(uint32_t y) {
  // The tile is 824 rows high and starts at row 100, and a pixel is measured at its centre. Row
  // 512 gives t = 412.5 / 824, about 0.501, and so the colour 18, 20, 23.
  const double t = (y + 0.5 - 100) / 824;
  return {static_cast<int>(std::lround(26 - 16 * t)), static_cast<int>(std::lround(29 - 18 * t)),
          static_cast<int>(std::lround(34 - 21 * t)), 255};
}

TEST(Compose, TransparentSourceLeavesTheTileWithGradientRimAndShadow) {
  // The source is white but fully transparent, so any white in the result would mean that its
  // hidden colour leaked in.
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
  // The shadow's box starts at row 110 and fades out over 28 pixels. The centre of row 81 is 28.5
  // away, just out of reach, and so is row 962 on the lower side.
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
  // The pixels right next to the drawn area show the plain gradient, so the edges fall exactly
  // between pixels and nothing is blurred across them.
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
  // These are tested for difference alone because gradient_at() holds for an output of 1024
  // pixels, not 256.
  EXPECT_NE(at(out, 37, 128), green);
  EXPECT_NE(at(out, 218, 128), green);
}

TEST(Compose, HalfTransparentSourceBlendsOverTheTile) {
  const Image out = compose(solid(4, 4, {255, 255, 255, 128}), 1024);
  const double a = 128.0 / 255;
  // The tile's colour enters the blend unrounded, since rounding it first could shift the result
  // by one. For red, 128 plus 17.99 * 0.498 gives 137.
  const double t = (512.5 - 100) / 824;
  const Rgba want{static_cast<int>(std::lround(255 * a + (26 - 16 * t) * (1 - a))),
                  static_cast<int>(std::lround(255 * a + (29 - 18 * t) * (1 - a))),
                  static_cast<int>(std::lround(255 * a + (34 - 21 * t) * (1 - a))), 255};
  EXPECT_EQ(at(out, 512, 512), want);
}

TEST(Compose, SourcePixelsLandWhereTheyBelong) {
  // Left half red, right half blue: the drawn area's left edge is red, its right edge blue.
  Image source = solid(2, 1, {255, 0, 0, 255});
  // Bytes 4 to 7 are the second pixel; clearing its red and setting its blue turns it from red to
  // blue.
  source.pixels[4] = 0;
  source.pixels[6] = 255;
  const Image out = compose(source, 1024);  // drawn 720 x 360: columns 152..871, rows 332..691
  // Scaling blends the two colours between the centres of the source pixels, which land at columns
  // 332 and 692. The columns tested lie outside that stretch and must be pure.
  EXPECT_EQ(at(out, 160, 512), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(out, 860, 512), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(out, 512, 331), gradient_at(331));
  EXPECT_EQ(at(out, 300, 332), (Rgba{255, 0, 0, 255}));
}

// The composition in double precision, pixel by pixel from its definition, with none of the
// drawing's shortcuts (spans, skipped transparent areas, a flat inside of the tile).
class ComposeModel {
 public:
  ComposeModel(const Image& source, uint32_t n) : src_(source), n_(n) {}

  Rgba pixel(uint32_t x, uint32_t y) const {
    const double u = n_ / 1024.0, c = n_ / 2.0, px = x + 0.5, py = y + 0.5;
    // box() gives a signed distance, negative inside, and cover() turns it into the share of the
    // pixel that is covered.
    const double tile_d = box(px, py, c, c, 412 * u, 412 * u, 185.4 * u);
    const double tile = cover(tile_d);
    const double ds = box(px, py, c, c + 10 * u, 412 * u, 412 * u, 185.4 * u);
    const double fade = 1 - std::min(ds / (28 * u), 1.0);
    // Inside the shadow's box the distance is negative and the fade would exceed 1, so the
    // strength is fixed at 0.38 there.
    const double shadow = ds <= 0 ? 0.38 : 0.38 * fade * fade;
    const double t = std::clamp((py - (c - 412 * u)) / (824 * u), 0.0, 1.0);
    std::array<double, 3> colour{26 - 16 * t, 29 - 18 * t, 34 - 21 * t};
    // The rim is the tile minus the same shape drawn 3u smaller. Dividing by the tile's coverage
    // gives partly covered edge pixels the full rim colour, and the small minimum avoids dividing
    // by zero outside. At row 100 the coverages are 1 and 0, so the rim is complete; at row 110
    // both are 1 and it is gone.
    const double rim = std::clamp(tile - cover(tile_d + 3 * u), 0.0, 1.0) / std::max(tile, 1e-6);
    const std::array<double, 3> rim_colour{52, 58, 67};
    for (int i = 0; i < 3; ++i) colour[i] += (rim_colour[i] - colour[i]) * rim;
    // The longer side is scaled to 720u, whichever it is, and the other follows in proportion.
    const double w = src_.width, h = src_.height, s = 720 * u / std::max(w, h);
    const double disc = cover(box(px, py, c, c, s * w / 2, s * h / 2, 26 * u));
    if (disc > 0) {
      // Maps the centre of the output pixel into the source, where whole numbers stand for pixel
      // centres; hence the 0.5 taken off. For a 320-pixel width, column 152 maps to about -0.28,
      // which sample() clamps to 0.
      const auto p = sample((px - (n_ - s * w) / 2) / (s * w) * w - 0.5,
                            (py - (n_ - s * h) / 2) / (s * h) * h - 0.5);
      // The sample is already multiplied by its alpha, so it is added as it is and only the colour
      // beneath is scaled down.
      for (int i = 0; i < 3; ++i) colour[i] = disc * p[i] + colour[i] * (1 - disc * p[3]);
    }
    const double alpha = tile + (1 - tile) * shadow;
    Rgba out{};
    // The shadow is black and adds to alpha but not to colour. Dividing by alpha turns the sum
    // back into a plain colour, and where nothing is drawn the division is skipped.
    for (int i = 0; i < 3; ++i) out[i] = byte(alpha > 0 ? tile * colour[i] / alpha : 0);
    out[3] = byte(255 * alpha);
    return out;
  }

 private:
  // Measures from the inner box that is left when the radius is taken off each side, then
  // subtracts the radius. For the tile at row 99 the vertical part is 412.5 - 226.6 = 185.9, and
  // less 185.4 that leaves 0.5 pixels outside.
  static double box(double px, double py, double cx, double cy, double hx, double hy, double r) {
    const double qx = std::abs(px - cx) - (hx - r), qy = std::abs(py - cy) - (hy - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  }
  // Coverage falls from 1 at half a pixel inside the edge to 0 at half a pixel outside, with 0.5
  // on the edge itself.
  static double cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }
  static int byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

  // Bilinear, premultiplied: red, green, blue on 0..255 and alpha on 0..1.
  std::array<double, 4> sample(double x, double y) const {
    // Positions beyond the outermost pixel centres take the edge pixel, which also keeps the casts
    // below from seeing a negative number.
    x = std::clamp(x, 0.0, src_.width - 1.0);
    y = std::clamp(y, 0.0, src_.height - 1.0);
    const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
    const uint32_t x1 = std::min(x0 + 1, src_.width - 1), y1 = std::min(y0 + 1, src_.height - 1);
    const double fx = x - x0, fy = y - y0;
    std::array<double, 4> out{};
    for (auto [px, py, weight] :
         {std::tuple{x0, y0, (1 - fx) * (1 - fy)}, std::tuple{x1, y0, fx * (1 - fy)},
          std::tuple{x0, y1, (1 - fx) * fy}, std::tuple{x1, y1, fx * fy}}) {
      const Rgba p = at(src_, px, py);
      const double a = p[3] / 255.0;
      // Colours are weighted by alpha before they are mixed, so the colour of a transparent pixel
      // has no effect on its neighbours.
      for (int i = 0; i < 3; ++i) out[i] += p[i] * a * weight;
      out[3] += a * weight;
    }
    return out;
  }

  // Held by reference: the source image must outlive the model.
  const Image& src_;
  uint32_t n_;
};

// A disc icon with texture, a transparent margin and half-transparent stripes.
Image textured(uint32_t w, uint32_t h) {
  Image image = solid(w, h, {0, 0, 0, 255});
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
      p[2] = static_cast<uint8_t>(y * 255 / h);
      // Three columns on either side and the two top rows are transparent. Elsewhere the first
      // three of each nine rows are half transparent and the rest opaque.
      p[3] = x < 3 || y < 2 || x + 3 >= w ? 0 : (y % 9 < 3 ? 128 : 255);
    }
  }
  return image;
}

TEST(Compose, EveryPixelMatchesTheDefinition) {
  struct Case {
    const char* name;
    Image source;
    uint32_t n;
  };
  // At 101 pixels the edges fall inside pixels, and at 20 the rim is far thinner than one pixel,
  // so partial coverage gets tested as well.
  const Case cases[] = {{"wide icon at 1024", textured(320, 176), 1024},
                        {"tall icon at 256", textured(50, 120), 256},
                        {"square icon at an odd size", textured(64, 64), 101},
                        {"transparent icon, tiny", solid(8, 8, {255, 255, 255, 0}), 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image out = compose(c.source, c.n);
    const ComposeModel model(c.source, c.n);
    int wrong = 0;
    for (uint32_t y = 0; y < c.n; ++y) {
      for (uint32_t x = 0; x < c.n; ++x) {
        const Rgba got = at(out, x, y), want = model.pixel(x, y);
        for (int i = 0; i < 4; ++i) {
          // A difference of 1 is put down to rounding. The counter goes up just for larger ones,
          // and after five reports it keeps counting silently, so a broken drawing does not flood
          // the log.
          if (std::abs(got[i] - want[i]) > 1 && ++wrong <= 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i << ": " << got[i]
                          << " instead of " << want[i];
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace ec::icon
