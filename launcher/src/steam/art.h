#pragma once
// Steam library artwork drawn from the disc's icon and background picture.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "icon/image.h"

namespace ec::steam {

// A drawing surface: red, green and blue as floats on the 0..255 scale, unclamped while drawing.
struct Canvas {
  struct Pixel {
    float r = 0;
    float g = 0;
    float b = 0;
  };

  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Pixel> pixels;  // row by row from the top-left

  Canvas() = default;
  Canvas(uint32_t w, uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h) {}

  Pixel& at(uint32_t x, uint32_t y) { return pixels[std::size_t{y} * width + x]; }
  const Pixel& at(uint32_t x, uint32_t y) const { return pixels[std::size_t{y} * width + x]; }

  // Opaque 8-bit RGBA: each channel rounded half away from zero and clamped to 0..255.
  icon::Image to_rgba() const;
};

// The four grid images, in the order Steam's grid files are written.
struct Images {
  icon::Image portrait;  // 600 x 900
  icon::Image wide;      // 920 x 430
  icon::Image hero;      // 1920 x 620
  icon::Image icon;      // the composed application icon at 256
};

enum class Axis { horizontal, vertical };

// Near-black that transparent areas and darkening blend towards, and the accent of the card.
inline constexpr Canvas::Pixel kBase{10, 11, 13};
inline constexpr Canvas::Pixel kAccent{232, 85, 58};

// Scales `image` uniformly to cover width x height, centred horizontally and placed vertically
// by `anchor` (0 = top, 0.5 = centre), averaging up to 16 x 16 samples per pixel when shrinking.
// Transparent areas become the base colour.
Canvas fill(const icon::Image& image, uint32_t width, uint32_t height, float anchor);

// One 5-tap box blur pass along rows or columns, ends clamped. `dst` is resized to `src`.
void box_pass(const Canvas& src, Canvas& dst, Axis axis);

// A capsule: the blurred, darkened background with a warm glow, and the icon on it as a
// rounded card `card_width` wide centred at height `card_centre`, with shadow, rim and bar.
icon::Image capsule(const icon::Image& icon, const icon::Image& background, uint32_t width,
                    uint32_t height, float card_width, float card_centre);

// The four images; without a background the icon stands in for it and the hero gets a card.
Images draw(const icon::Image& icon, const icon::Image* background);

}  // namespace ec::steam
