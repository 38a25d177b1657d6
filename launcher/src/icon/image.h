#pragma once
// Images as the PNG codec gives them, and the geometry shared by every drawing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ec::icon {

// 8-bit RGBA pixels, not premultiplied, row by row from the top-left.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// A colour with red, green and blue premultiplied by alpha: channels on 0..255, alpha on 0..1.
struct Premul {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

namespace detail {

// alpha / 255 for every byte value, computed once instead of a division per pixel.
inline constexpr std::array<float, 256> kUnitAlpha = [] {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}();

// v clamped to 0..top; NaN lands on 0, never outside.
inline float clamp_position(float v, uint32_t size) {
  const float top = static_cast<float>(size - 1);
  v = v > 0 ? v : 0.0f;
  return v < top ? v : top;
}

}  // namespace detail

// Bilinear filtering at (x, y) in source pixels (pixel centres at integer positions), with the
// position clamped to the image; the four neighbours are premultiplied before blending.
// An empty image gives transparent black. Inline: it runs millions of times per drawing.
inline Premul sample(const Image& image, float x, float y) {
  if (image.width == 0 || image.height == 0) return {};
  x = detail::clamp_position(x, image.width);
  y = detail::clamp_position(y, image.height);
  // Both are now non-negative, so truncation is floor.
  const uint32_t x0 = static_cast<uint32_t>(x);
  const uint32_t y0 = static_cast<uint32_t>(y);
  const uint32_t x1 = std::min(x0 + 1, image.width - 1);
  const uint32_t y1 = std::min(y0 + 1, image.height - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const size_t stride = size_t{image.width} * 4;
  const uint8_t* corners[4] = {
      &image.pixels[y0 * stride + x0 * 4], &image.pixels[y0 * stride + x1 * 4],
      &image.pixels[y1 * stride + x0 * 4], &image.pixels[y1 * stride + x1 * 4]};
  Premul out;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = corners[i];
    const float a = detail::kUnitAlpha[p[3]];
    out.r += p[0] * a * weights[i];
    out.g += p[1] * a * weights[i];
    out.b += p[2] * a * weights[i];
    out.a += a * weights[i];
  }
  return out;
}

// Signed distance from (px, py) to a box with centre (cx, cy), half-sizes (hx, hy) and
// corner radius r: negative inside.
inline float rounded_box_distance(float px, float py, float cx, float cy, float hx, float hy,
                                  float r) {
  const float qx = std::fabs(px - cx) - (hx - r);
  const float qy = std::fabs(py - cy) - (hy - r);
  const float ox = qx > 0 ? qx : 0.0f;
  const float oy = qy > 0 ? qy : 0.0f;
  const float inside = qx > qy ? qx : qy;
  return std::sqrt(ox * ox + oy * oy) + (inside < 0 ? inside : 0.0f) - r;
}

// A lower bound of rounded_box_distance: the distance along the nearer axis to the box without
// its rounded corners. Lets the drawing skip pixels that are plainly far from a shape.
inline float box_gap(float px, float py, float cx, float cy, float hx, float hy) {
  const float gx = (px > cx ? px - cx : cx - px) - hx;
  const float gy = (py > cy ? py - cy : cy - py) - hy;
  return gx > gy ? gx : gy;
}

// A colour channel rounded half away from zero and clamped to 0..255; NaN gives 0.
// (The same as std::round and a clamp, without a library call per channel.)
inline uint8_t channel_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const int whole = static_cast<int>(v);
  return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// How much of a pixel whose centre lies at signed distance d is inside the shape.
inline float coverage(float d) {
  float c = 0.5f - d;
  return c < 0 ? 0.f : (c > 1 ? 1.f : c);
}

}  // namespace ec::icon
