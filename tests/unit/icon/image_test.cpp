/*
 * Checks how icon pixels are read, blended, rounded to bytes and measured against a rounded box.
 * The single-pixel functions serve as references for the bulk ones: sample() is held to
 * hand-worked numbers and sample_row() must then equal it, while channel_byte() has its own table
 * and store_rgba() must agree with it. NaN goes through both chains, because positions and channel
 * values must give a defined result even then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "icon/image.h"
#include "icon/resample.h"

namespace ec::icon {
namespace {

// 2 x 2: opaque red, transparent blue / half-transparent white, opaque black.
Image quad() {
  // Pixels are stored row by row, four bytes each. The white pixel's alpha of 51 is 51/255 = 0.2,
  // which gives the round numbers in the tables below.
  return Image{2, 2, {255, 0, 0, 255, 0, 0, 255, 0, 255, 255, 255, 51, 0, 0, 0, 255}};
}

// Colours are multiplied by alpha before they are blended, so Premul holds colours on a 0 to 255
// scale and alpha on 0 to 1. At (0, 0.5) red (255, 0, 0, 1) and white (51, 51, 51, 0.2) are
// averaged to (153, 25.5, 25.5, 0.6). At (0.5, 0.5) all four pixels count a quarter, so red is
// (255 + 0 + 51 + 0) / 4 = 76.5 and alpha is (1 + 0 + 0.2 + 1) / 4 = 0.55.
TEST(Sample, BlendsPremultipliedNeighboursAndClampsThePosition) {
  struct Case {
    float x, y;
    Premul want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {
           Case{0, 0, {255, 0, 0, 1}},
           Case{1, 0, {0, 0, 0, 0}},             // transparent blue adds no blue
           Case{0, 1, {51, 51, 51, 0.2f}},       // 255 * 51/255
           Case{0.5f, 0, {127.5f, 0, 0, 0.5f}},  // half red, half nothing
           Case{0.25f, 0, {191.25f, 0, 0, 0.75f}},
           Case{0, 0.5f, {153, 25.5f, 25.5f, 0.6f}},
           Case{0.5f, 0.5f, {76.5f, 12.75f, 12.75f, 0.55f}},
           Case{-3, -7, {255, 0, 0, 1}},    // clamped to the first pixel
           Case{9, 0.5f, {0, 0, 0, 0.5f}},  // x clamped to the last column
           Case{nan, nan, {255, 0, 0, 1}},
       }) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const Premul got = sample(quad(), c.x, c.y);
    EXPECT_NEAR(got.r, c.want.r, 1e-4);
    EXPECT_NEAR(got.g, c.want.g, 1e-4);
    EXPECT_NEAR(got.b, c.want.b, 1e-4);
    // Alpha gets a tighter tolerance than the colours because its whole range is 0 to 1.
    EXPECT_NEAR(got.a, c.want.a, 1e-6);
  }
}

// With no pixels there is no nearest one to clamp to, so the result has to be transparent black
// without any read.
TEST(Sample, EmptyImageIsTransparent) {
  const Premul got = sample(Image{}, 0, 0);
  EXPECT_EQ(got.a, 0);
  EXPECT_EQ(got.r, 0);
}

TEST(SampleRow, GivesExactlyWhatSampleGives) {
  // 5 x 3 with every alpha and colour different, so that any other weighting shows.
  Image image{5, 3, {}};
  // None of the casts wraps for i up to 14: the largest values are 238, 255, 196 and 236.
  for (int i = 0; i < 15; ++i) {
    image.pixels.insert(image.pixels.end(),
                        {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 13),
                         static_cast<uint8_t>(i * i), static_cast<uint8_t>(40 + i * 14)});
  }
  const PremulImage premul(image);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last column is 4, so the list has positions beyond both edges, whole pixels, fractions
  // between them and NaN.
  const std::vector<float> xs = {-2, 0, 0.3f, 1, 1.5f, 2.71f, 3.999f, 4, 7, nan};
  for (float y : {-1.0f, 0.0f, 0.25f, 1.5f, 1.999f, 2.0f, 5.0f, nan}) {
    std::vector<Tap> columns;
    // A column tap depends only on x and the width, so one set of taps can serve a whole row.
    for (float x : xs) columns.push_back(bilinear_tap(x, image.width));
    std::vector<float> r(xs.size()), g(xs.size()), b(xs.size()), a(xs.size());
    sample_row(premul, bilinear_tap(y, image.height), columns.data(), xs.size(),
               {r.data(), g.data(), b.data(), a.data()});
    for (size_t i = 0; i < xs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << xs[i] << "," << y);
      const Premul want = sample(image, xs[i], y);
      // Floats are compared without a tolerance, so a change to the arithmetic in one of the two
      // functions has to be matched in the other.
      EXPECT_EQ(r[i], want.r);
      EXPECT_EQ(g[i], want.g);
      EXPECT_EQ(b[i], want.b);
      EXPECT_EQ(a[i], want.a);
    }
  }
}

TEST(StoreRgba, RoundsEveryChannelAsChannelByte) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // More values than one of its passes takes, so that the pass boundary is crossed.
  std::vector<float> values = {nan,
                               -3,
                               -0.0f,
                               0,
                               std::nextafter(0.5f, 0.0f),
                               0.5f,
                               1.5f,
                               2.5f,
                               std::nextafter(2.5f, 0.0f),
                               127.49f,
                               254.5f,
                               std::nextafter(255.0f, 0.0f),
                               255,
                               255.4f,
                               1e9f};
  // This ramp runs from -3 to about 254.57 and brings the list to 615 values.
  for (int i = 0; i < 600; ++i) values.push_back(static_cast<float>(i) * 0.43f - 3);
  const size_t n = values.size();
  // Green is red in reverse order and blue is constant, so channels that are swapped or read at
  // the wrong index show up.
  std::vector<float> g(values.rbegin(), values.rend()), b(n, 7.5f);
  for (const bool with_alpha : {true, false}) {
    std::vector<uint8_t> out(n * 4);
    // A null alpha pointer stands for an opaque row and writes 255. Alpha is given here on the 0
    // to 255 scale, unlike Premul's.
    store_rgba(values.data(), g.data(), b.data(), with_alpha ? values.data() : nullptr, n,
               out.data());
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << values[i] << (with_alpha ? " with alpha" : ""));
      EXPECT_EQ(out[i * 4], channel_byte(values[i]));
      EXPECT_EQ(out[i * 4 + 1], channel_byte(g[i]));
      EXPECT_EQ(out[i * 4 + 2], 8);
      EXPECT_EQ(out[i * 4 + 3], with_alpha ? channel_byte(values[i]) : 255);
    }
  }
}

TEST(ChannelByte, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    float v;
    int want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c :
       {Case{nan, 0}, Case{-1, 0}, Case{0, 0}, Case{std::nextafter(0.5f, 0.0f), 0}, Case{0.5f, 1},
        Case{1.4999999f, 1}, Case{1.5f, 2}, Case{2.5f, 3}, Case{254.49998f, 254}, Case{254.5f, 255},
        Case{255, 255}, Case{1e30f, 255}}) {
    EXPECT_EQ(channel_byte(c.v), c.want) << c.v;
  }
}

// The distance is negative inside, zero on the edge and positive outside. The centre is 3 from the
// nearest edge, hence -3. The corner arc is centred at (13, 11), so (15, 13) is 2 * sqrt(2) from
// that point and, less the radius of 2, about 0.83 outside the box.
TEST(RoundedBoxDistance, InsideEdgesAndCorners) {
  // Box centred at (10, 10), half-sizes 5 x 3, corner radius 2.
  struct Case {
    float x, y, want;
  };
  for (const Case& c :
       {Case{10, 10, -3}, Case{15, 10, 0}, Case{17, 10, 2}, Case{10, 14, 1},
        Case{15, 13, std::sqrt(2.0f) * 2 - 2}, Case{16, 14, std::sqrt(2.0f) * 3 - 2}}) {
    EXPECT_NEAR(rounded_box_distance(c.x, c.y, 10, 10, 5, 3, 2), c.want, 1e-5) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace ec::icon
