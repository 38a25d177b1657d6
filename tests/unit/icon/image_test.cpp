#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "icon/image.h"

namespace ec::icon {
namespace {

// 2 x 2: opaque red, transparent blue / half-transparent white, opaque black.
Image quad() {
  return Image{2, 2, {255, 0, 0, 255, 0, 0, 255, 0, 255, 255, 255, 51, 0, 0, 0, 255}};
}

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
    EXPECT_NEAR(got.a, c.want.a, 1e-6);
  }
}

TEST(Sample, EmptyImageIsTransparent) {
  const Premul got = sample(Image{}, 0, 0);
  EXPECT_EQ(got.a, 0);
  EXPECT_EQ(got.r, 0);
}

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
