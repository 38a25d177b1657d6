#pragma once
// Small RGBA images for icon and artwork tests.

#include <array>
#include <cstdint>

#include "icon/image.h"

namespace ec::test {

using Rgba = std::array<int, 4>;

// A w × h image of one colour.
inline icon::Image solid(uint32_t w, uint32_t h, Rgba c) {
  icon::Image image{w, h, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    for (int v : c) image.pixels.push_back(static_cast<uint8_t>(v));
  }
  return image;
}

// The pixel at (x, y).
inline Rgba at(const icon::Image& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace ec::test
