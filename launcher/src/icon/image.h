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

// Where a bilinear lookup at coordinate v of an axis `size` pixels long reads: v clamped to
// 0..size-1, the pixel at or before it, the next one (the same at the end) and the weight of
// the next one. `sample` and the row-at-a-time resamplers share it.
struct Tap {
  uint32_t first = 0;
  uint32_t second = 0;
  float weight = 0;
};

inline Tap bilinear_tap(float v, uint32_t size) {
  v = detail::clamp_position(v, size);
  // v is now non-negative, so truncation is floor.
  const uint32_t first = static_cast<uint32_t>(v);
  return {first, std::min(first + 1, size - 1), v - static_cast<float>(first)};
}

// Bilinear filtering at (x, y) in source pixels (pixel centres at integer positions), with the
// position clamped to the image; the four neighbours are premultiplied before blending.
// An empty image gives transparent black.
inline Premul sample(const Image& image, float x, float y) {
  if (image.width == 0 || image.height == 0) return {};
  const Tap tx = bilinear_tap(x, image.width);
  const Tap ty = bilinear_tap(y, image.height);
  const float fx = tx.weight;
  const float fy = ty.weight;
  const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const size_t stride = size_t{image.width} * 4;
  const uint8_t* corners[4] = {&image.pixels[ty.first * stride + tx.first * 4],
                               &image.pixels[ty.first * stride + tx.second * 4],
                               &image.pixels[ty.second * stride + tx.first * 4],
                               &image.pixels[ty.second * stride + tx.second * 4]};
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

// v clamped to the channel range 0..255; NaN gives 0.
inline float clamp_channel(float v) {
  v = v > 0 ? v : 0.0f;
  return v < 255 ? v : 255.0f;
}

// A channel already in 0..255 rounded half away from zero: in double, v + 0.5 is exact, so
// truncating it rounds. (Plain arithmetic, so that loops over rows of channels vectorise.)
inline uint8_t clamped_channel_byte(float v) {
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5));
}

// A colour channel rounded half away from zero and clamped to 0..255; NaN gives 0.
// (The same as std::round and a clamp, without a library call per channel.)
inline uint8_t channel_byte(float v) { return clamped_channel_byte(clamp_channel(v)); }

// How much of a pixel whose centre lies at signed distance d is inside the shape.
inline float coverage(float d) {
  float c = 0.5f - d;
  return c < 0 ? 0.f : (c > 1 ? 1.f : c);
}

}  // namespace ec::icon
