/*
 * Checks the pixel arithmetic under the Steam art: rounding a float canvas to bytes, the five-tap
 * box blur and the scaling `fill`. Small inputs come first, with expected values that can be
 * worked out by hand. The last test then compares `fill` on a textured image with
 * `fill_by_samples`, a slow direct form of the same definition that sums in double precision. A
 * change to the sampling, anchoring or blending rules therefore has to be made in that model as
 * well as in the expected numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "steam/art.h"

namespace ec::steam {
namespace {

using icon::Image;

// Lays the values out as a single row or a single column, so one table can drive both axes. The
// channels differ (v, v / 2, 255 - v), which makes a swapped channel visible.
Canvas line(std::initializer_list<float> values, Axis axis) {
  const uint32_t n = static_cast<uint32_t>(values.size());
  Canvas c = axis == Axis::horizontal ? Canvas(n, 1) : Canvas(1, n);
  uint32_t i = 0;
  for (float v : values) c.pixels[i++] = {v, v / 2, 255 - v};
  return c;
}

TEST(CanvasToRgba, RoundsHalvesAwayFromZeroAndClamps) {
  // The first case is the largest float below 0.5: adding 0.5 to it in single precision gives 1.0,
  // so rounding by floor(v + 0.5) would return 1 instead of 0. The 2.5 case expects 3, which rules
  // out rounding halves to even.
  const std::pair<float, uint8_t> cases[] = {{std::nextafter(0.5f, 0.0f), 0},
                                             {0.5f, 1},
                                             {1.5f, 2},
                                             {2.5f, 3},
                                             {2.4999f, 2},
                                             {254.5f, 255},
                                             {255.4f, 255},
                                             {300, 255},
                                             {-0.5f, 0},
                                             {-40, 0},
                                             {0.49f, 0}};
  Canvas c(static_cast<uint32_t>(std::size(cases)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) c.pixels[i] = {cases[i].first, 7, 0};
  const Image out = c.to_rgba();
  ASSERT_EQ(out.pixels.size(), std::size(cases) * 4);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out.pixels[i * 4], cases[i].second) << cases[i].first;
    EXPECT_EQ(out.pixels[i * 4 + 1], 7);
    EXPECT_EQ(out.pixels[i * 4 + 3], 255);
  }
}

TEST(BoxPass, AveragesFiveTapsWithClampedEnds) {
  struct Case {
    std::initializer_list<float> in;
    std::vector<float> want;
  };
  // Taps beyond an end repeat the end pixel. For the first line, output 0 is (0 + 0 + 0 + 10 + 20)
  // / 5 = 6 and output 5 is (30 + 40 + 50 + 50 + 50) / 5 = 44. For {0, 100}, output 0 is (0 + 0 +
  // 0 + 100 + 100) / 5 = 40.
  const Case cases[] = {
      {{0, 10, 20, 30, 40, 50}, {6, 12, 20, 30, 38, 44}},
      {{0, 100}, {40, 60}},
      {{77}, {77}},  // a one-pixel line blurs to itself
      {{0, 0, 250, 0, 0, 0, 0, 0}, {50, 50, 50, 50, 50, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (Axis axis : {Axis::horizontal, Axis::vertical}) {
      const Canvas src = line(c.in, axis);
      Canvas dst;
      box_pass(src, dst, axis);
      // `dst` was passed in without a size, so `box_pass` has to set it; stopping here on a
      // mismatch keeps the loop below within bounds.
      ASSERT_EQ(dst.pixels.size(), c.want.size());
      for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_NEAR(dst.pixels[i].r, c.want[i], 1e-4) << i;
        // The weights add up to 1, so blurring 255 - v gives 255 minus the blurred v.
        EXPECT_NEAR(dst.pixels[i].b, 255 - c.want[i], 1e-4) << i;
      }
    }
  }
}

TEST(BoxPass, OnlyBlursAlongTheChosenAxis) {
  Canvas src(3, 2);
  src.at(1, 0) = {50, 50, 50};
  Canvas dst;
  box_pass(src, dst, Axis::vertical);  // columns of two: 50 and 0 -> 30 and 20
  // With clamped ends the upper pixel sees 50 three times and 0 twice, the lower one 50 twice and
  // 0 three times.
  EXPECT_NEAR(dst.at(1, 0).r, 30, 1e-4);
  EXPECT_NEAR(dst.at(1, 1).r, 20, 1e-4);
  EXPECT_EQ(dst.at(0, 0).r, 0);
  EXPECT_EQ(dst.at(2, 1).r, 0);
}

Image from_pixels(uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
  return Image{w, h, std::move(rgba)};
}

void expect_pixel(const Canvas& c, uint32_t x, uint32_t y, Canvas::Pixel want) {
  // Without the trace a failure would name only the lines of this helper, not the pixel being
  // checked.
  SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
  EXPECT_NEAR(c.at(x, y).r, want.r, 1e-3);
  EXPECT_NEAR(c.at(x, y).g, want.g, 1e-3);
  EXPECT_NEAR(c.at(x, y).b, want.b, 1e-3);
}

TEST(Fill, TransparencyBecomesTheBaseColour) {
  const Canvas opaque = fill(from_pixels(1, 1, {200, 100, 50, 255}), 3, 2, 0.5f);
  ASSERT_EQ(opaque.width, 3u);
  ASSERT_EQ(opaque.height, 2u);
  expect_pixel(opaque, 2, 1, {200, 100, 50});
  expect_pixel(fill(from_pixels(1, 1, {200, 100, 50, 0}), 2, 2, 0.5f), 1, 1, kBase);
  // Alpha 51 is exactly 0.2, so red becomes 200 * 0.2 + 10 * 0.8 = 48.
  const float a = 51.0f / 255;
  expect_pixel(fill(from_pixels(1, 1, {200, 100, 50, 51}), 2, 2, 0.5f), 0, 0,
               {200 * a + 10 * (1 - a), 100 * a + 11 * (1 - a), 50 * a + 13 * (1 - a)});
}

TEST(Fill, CoversCentredHorizontally) {
  // 4 x 1 (red, red, blue, blue) to 2 x 2: scale 2, the middle two source pixels are shown.
  const Canvas c =
      fill(from_pixels(4, 1, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}), 2,
           2, 0.5f);
  // The shown part starts at source x = 1.5. Output 0 samples at 1.5 + 0.25 - 0.5 = 1.25, three
  // quarters red and one quarter blue: 0.75 * 255 = 191.25. Output 1 samples at 1.75 and gets the
  // reverse.
  for (uint32_t y = 0; y < 2; ++y) {
    expect_pixel(c, 0, y, {191.25f, 0, 63.75f});
    expect_pixel(c, 1, y, {63.75f, 0, 191.25f});
  }
}

TEST(Fill, AnchorPlacesTallImagesVertically) {
  // 1 x 4 rows of grey 0, 40, 80, 120 to 2 x 2: scale 2, two source rows are shown.
  const Image tall =
      from_pixels(1, 4, {0, 0, 0, 255, 40, 40, 40, 255, 80, 80, 80, 255, 120, 120, 120, 255});
  // The anchor picks the start: 0, 1.5 or 3 source rows down. At 0.5 the samples fall at rows 1.25
  // and 1.75, giving 50 and 70. At 0 the first falls at -0.25 and is clamped to row 0; at 1 the
  // last falls at 3.25 and is clamped to row 3.
  const std::pair<float, std::pair<float, float>> cases[] = {
      {0.0f, {0, 10}}, {0.5f, {50, 70}}, {1.0f, {110, 120}}};
  for (const auto& [anchor, rows] : cases) {
    SCOPED_TRACE(anchor);
    const Canvas c = fill(tall, 2, 2, anchor);
    expect_pixel(c, 1, 0, {rows.first, rows.first, rows.first});
    expect_pixel(c, 0, 1, {rows.second, rows.second, rows.second});
  }
}

TEST(Fill, ShrinkingAveragesEverySourcePixel) {
  // 4 x 4 to 1 x 1: 4 x 4 samples that land exactly on the source pixel centres.
  std::vector<uint8_t> rgba;
  // Red runs 0, 10, ..., 150, whose mean is 1200 / 16 = 75.
  for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {static_cast<uint8_t>(i * 10), 0, 0, 255});
  expect_pixel(fill(from_pixels(4, 4, rgba), 1, 1, 0.5f), 0, 0, {75, 0, 0});
  // Half of them transparent: half the colour, half the base.
  for (int i = 0; i < 8; ++i) rgba[i * 4 + 3] = 0;
  // The transparent pixels must add nothing of their own red: the opaque eight give 920 / 16 =
  // 57.5, and half the base adds 5.
  const float kept = (80 + 90 + 100 + 110 + 120 + 130 + 140 + 150) / 16.0f;
  expect_pixel(fill(from_pixels(4, 4, rgba), 1, 1, 0.5f), 0, 0, {kept + 5, 5.5f, 6.5f});
}

// `fill` by its definition: n x n bilinear samples averaged per output pixel, transparency over
// the base colour.
Canvas fill_by_samples(const Image& image, uint32_t width, uint32_t height, float anchor) {
  Canvas out(width, height);
  // Positions in single precision, as the definition has them; sums in double.
  const float iw = static_cast<float>(image.width), ih = static_cast<float>(image.height);
  // The larger ratio makes the image cover the output in both directions; what sticks out is
  // cropped by `left` and `top`.
  const float f = std::max(static_cast<float>(width) / iw, static_cast<float>(height) / ih);
  const float g = 1 / f;
  // One sample per source pixel stepped over, at least 1 and at most 16 each way. For 61 x 47 to 7
  // x 5, g is 61 / 7 = 8.71, so n is 9.
  const int n = static_cast<int>(std::clamp(std::ceil(g), 1.0f, 16.0f));
  const float left = (iw - static_cast<float>(width) / f) * 0.5f;
  const float top = anchor * (ih - static_cast<float>(height) / f);
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t k = 0; k < width; ++k) {
      double r = 0, gr = 0, b = 0, a = 0;
      for (int l = 0; l < n; ++l) {
        for (int m = 0; m < n; ++m) {
          // Subtracting 0.5 turns an edge-based position into one where whole numbers are pixel
          // centres, as `icon::sample` is used here.
          const icon::Premul s = icon::sample(image, left + g * ((m + 0.5f) / n + k) - 0.5f,
                                              top + g * ((l + 0.5f) / n + j) - 0.5f);
          r += s.r, gr += s.g, b += s.b, a += s.a;
        }
      }
      // The sums are premultiplied by alpha, so the base is simply added in proportion to the
      // missing coverage and the colour is not scaled again.
      const double count = n * n, clear = 1 - a / count;
      out.at(k, j) = {static_cast<float>(r / count + kBase.r * clear),
                      static_cast<float>(gr / count + kBase.g * clear),
                      static_cast<float>(b / count + kBase.b * clear)};
    }
  }
  return out;
}

TEST(Fill, AveragesTheSamplesItsDefinitionTakes) {
  // Texture and transparency everywhere, so that any misplaced or missing weight shows.
  Image image{61, 47, {}};
  for (uint32_t i = 0; i < 61 * 47; ++i) {
    // Alpha steps by 11 modulo 256 and so takes all 256 values over the image.
    image.pixels.insert(image.pixels.end(),
                        {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * i % 251),
                         static_cast<uint8_t>(255 - i % 199), static_cast<uint8_t>(i * 11 % 256)});
  }
  struct Case {
    uint32_t w, h;
    float anchor;
  };
  // The last three cases do not shrink, so they take one sample a pixel: enlarged off centre,
  // unscaled, and enlarged with the crop at the very bottom.
  for (const Case& c : {Case{7, 5, 0.5f},   // shrunk: 9 x 9 samples a pixel
                        Case{3, 40, 0.5f},  // cut across, shrunk a little
                        Case{2, 1, 0.5f},   // 16 x 16 samples, the most there are
                        Case{200, 90, 0.33f}, Case{61, 47, 0.5f}, Case{150, 20, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " anchor " << c.anchor);
    const Canvas got = fill(image, c.w, c.h, c.anchor);
    const Canvas want = fill_by_samples(image, c.w, c.h, c.anchor);
    for (uint32_t j = 0; j < c.h; ++j) {
      for (uint32_t k = 0; k < c.w; ++k) {
        // The tolerance leaves room for single-precision sums in `fill`; ASSERT stops at the first
        // bad pixel instead of reporting thousands.
        ASSERT_NEAR(got.at(k, j).r, want.at(k, j).r, 2e-3) << k << "," << j;
        ASSERT_NEAR(got.at(k, j).g, want.at(k, j).g, 2e-3) << k << "," << j;
        ASSERT_NEAR(got.at(k, j).b, want.at(k, j).b, 2e-3) << k << "," << j;
      }
    }
  }
}

}  // namespace
}  // namespace ec::steam
