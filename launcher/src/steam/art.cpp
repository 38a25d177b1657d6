// Steam library artwork.
#include "steam/art.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "icon/compose.h"

namespace ec::steam {
namespace {

using icon::Image;
using Pixel = Canvas::Pixel;

// The single-precision value nearest to 504 from below: the portrait card's width.
const float kPortraitCardWidth = std::bit_cast<float>(0x43FBFFFFu);

float clamp01(float v) { return v < 0 ? 0.f : (v > 1 ? 1.f : v); }

float smoothstep(float t) { return t * t * (3 - 2 * t); }

Pixel towards(Pixel c, Pixel to, float t) {
  return {c.r + (to.r - c.r) * t, c.g + (to.g - c.g) * t, c.b + (to.b - c.b) * t};
}

// Pixels this far (or farther) outside a shape have no coverage at all, whatever the rounding.
constexpr float kClear = 1.5f;

// Everything about a capsule that does not depend on the pixel.
struct CardLayout {
  float w, h, mid_x, card_y;
  float glow_reach;
  float card_w, half_w, half_h, unit, radius;
  float shadow_y, shadow_soft;
  float bar_y, bar_half_w, bar_half_h, bar_glow;
  float rim;
  float icon_left, icon_top, icon_w, icon_h;

  CardLayout(const Image& icon, uint32_t width, uint32_t height, float card_width, float centre) {
    w = static_cast<float>(width);
    h = static_cast<float>(height);
    mid_x = w / 2;
    card_y = centre;
    glow_reach = 0.55f * std::max(w, h);
    card_w = card_width;
    unit = card_width / 500;
    radius = 12 * unit;
    icon_w = static_cast<float>(icon.width);
    icon_h = static_cast<float>(icon.height);
    half_w = card_width / 2;
    half_h = card_width * (icon_h / icon_w) / 2;
    shadow_y = centre + radius;
    shadow_soft = 34 * unit;
    bar_y = centre + half_h + 34 * unit;
    bar_half_w = 60 * unit;
    bar_half_h = 1.6f * unit;
    bar_glow = 8 * unit;
    rim = 2 * unit;
    icon_left = mid_x - half_w;
    icon_top = centre - half_h;
  }
};

// How much a row moves towards the base colour: most at the bottom, a little at the very top.
float row_darkening(float py, float h) {
  const float top = std::min(4 * py / h, 1.0f);
  const float bottom = clamp01((py / h - 0.5f) * 2);
  return std::min(0.42f + 0.38f * smoothstep(bottom) + 0.1f * (1 - smoothstep(top)), 0.94f);
}

float screen(float c, float glow) { return 255 - (1 - glow / 255) * (255 - c); }

Pixel add_glow(const CardLayout& l, Pixel c, float px, float py) {
  const float dx = (px - l.mid_x) / l.glow_reach;
  const float dy = (py - l.card_y) / l.glow_reach;
  const float reach = dx * dx + dy * dy;
  const float r0 = reach >= 1 ? 0.f : clamp01(1 - std::sqrt(reach));
  const float r2 = r0 * r0;
  const float light = 0.36f * r2;
  return {screen(c.r, light * (150 + 82 * r2)), screen(c.g, light * (44 + 41 * r2)),
          screen(c.b, light * (26 + 32 * r2))};
}

float shadow_factor(const CardLayout& l, float px, float py) {
  if (icon::box_gap(px, py, l.mid_x, l.shadow_y, l.half_w, l.half_h) >= l.shadow_soft + 1) return 1;
  const float d =
      icon::rounded_box_distance(px, py, l.mid_x, l.shadow_y, l.half_w, l.half_h, l.radius);
  if (d <= 0) return 0.4f;
  const float fade = 1 - std::min(d / l.shadow_soft, 1.0f);
  return 1 - 0.6f * fade * fade;
}

float bar_coverage(const CardLayout& l, float px, float py) {
  if (icon::box_gap(px, py, l.mid_x, l.bar_y, l.bar_half_w, l.bar_half_h) >=
      std::max(l.bar_glow, 0.5f) + 1) {
    return 0;
  }
  const float d = icon::rounded_box_distance(px, py, l.mid_x, l.bar_y, l.bar_half_w, l.bar_half_h,
                                             l.bar_half_h);
  const float halo = 1 - std::min(std::max(d, 0.0f) / l.bar_glow, 1.0f);
  return std::min(icon::coverage(d) + 0.35f * halo * halo, 1.0f);
}

// The card over whatever lies below it: the icon on the base colour, with the accent rim.
Pixel add_card(const CardLayout& l, const Image& icon, Pixel below, float px, float py) {
  if (icon::box_gap(px, py, l.mid_x, l.card_y, l.half_w, l.half_h) >= kClear) return below;
  const float d =
      icon::rounded_box_distance(px, py, l.mid_x, l.card_y, l.half_w, l.half_h, l.radius);
  const float e = icon::coverage(d);
  if (e <= 0) return below;
  const icon::Premul s = icon::sample(icon, (px - l.icon_left) / l.card_w * l.icon_w - 0.5f,
                                      (py - l.icon_top) / (2 * l.half_h) * l.icon_h - 0.5f);
  Pixel card{s.r + kBase.r * (1 - s.a), s.g + kBase.g * (1 - s.a), s.b + kBase.b * (1 - s.a)};
  const float inner = icon::coverage(d + l.rim);
  card = towards(card, kAccent, 0.7f * clamp01((e - inner) / std::max(e, 0.000001f)));
  return towards(below, card, e);
}

// The background of a capsule: covered at one eighth of the size, blurred, rounded to 8 bits.
Image blurred_backdrop(const Image& background, uint32_t width, uint32_t height) {
  Canvas a = fill(background, width / 8, height / 8, 0.5f);
  Canvas b;
  for (int round = 0; round < 3; ++round) {
    box_pass(a, b, Axis::horizontal);
    box_pass(b, a, Axis::vertical);
  }
  return a.to_rgba();
}

Image darkened_hero(const Image& background) {
  Canvas c = fill(background, 1920, 620, 0.33f);
  for (uint32_t j = 0; j < c.height; ++j) {
    const float t = 0.08f + 0.32f * smoothstep(clamp01(((j + 0.5f) / 620 - 0.45f) / 0.55f));
    for (uint32_t i = 0; i < c.width; ++i) c.at(i, j) = towards(c.at(i, j), kBase, t);
  }
  return c.to_rgba();
}

// One box-blur line: `n` pixels `step` apart, as a sliding sum over offsets -2..+2.
void blur_line(const Pixel* src, Pixel* dst, size_t n, size_t step) {
  auto at = [&](long i) -> const Pixel& {
    return src[static_cast<size_t>(std::clamp<long>(i, 0, static_cast<long>(n) - 1)) * step];
  };
  Pixel sum{};
  for (long i = -2; i <= 2; ++i) {
    sum.r += at(i).r;
    sum.g += at(i).g;
    sum.b += at(i).b;
  }
  for (size_t i = 0; i < n; ++i) {
    dst[i * step] = {sum.r / 5, sum.g / 5, sum.b / 5};
    const Pixel& enter = at(static_cast<long>(i) + 3);
    const Pixel& leave = at(static_cast<long>(i) - 2);
    sum.r += enter.r - leave.r;
    sum.g += enter.g - leave.g;
    sum.b += enter.b - leave.b;
  }
}

}  // namespace

Image Canvas::to_rgba() const {
  Image out{width, height, std::vector<uint8_t>(pixels.size() * 4)};
  uint8_t* o = out.pixels.data();
  for (const Pixel& p : pixels) {
    *o++ = icon::channel_byte(p.r);
    *o++ = icon::channel_byte(p.g);
    *o++ = icon::channel_byte(p.b);
    *o++ = 255;
  }
  return out;
}

Canvas fill(const Image& image, uint32_t width, uint32_t height, float anchor) {
  Canvas out(width, height);
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
  const float iw = static_cast<float>(image.width);
  const float ih = static_cast<float>(image.height);
  const float f = std::max(static_cast<float>(width) / iw, static_cast<float>(height) / ih);
  const float g = 1 / f;
  const int n = static_cast<int>(std::clamp(std::ceil(g), 1.0f, 16.0f));
  const float left = (iw - static_cast<float>(width) / f) * 0.5f;
  const float top = anchor * (ih - static_cast<float>(height) / f);
  const float count = static_cast<float>(n * n);
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t k = 0; k < width; ++k) {
      icon::Premul sum;
      for (int l = 0; l < n; ++l) {
        const float sy = top + g * ((l + 0.5f) / n + j) - 0.5f;
        for (int m = 0; m < n; ++m) {
          const icon::Premul s = icon::sample(image, left + g * ((m + 0.5f) / n + k) - 0.5f, sy);
          sum.r += s.r;
          sum.g += s.g;
          sum.b += s.b;
          sum.a += s.a;
        }
      }
      const float clear = 1 - sum.a / count;
      out.at(k, j) = {sum.r / count + kBase.r * clear, sum.g / count + kBase.g * clear,
                      sum.b / count + kBase.b * clear};
    }
  }
  return out;
}

void box_pass(const Canvas& src, Canvas& dst, Axis axis) {
  dst.width = src.width;
  dst.height = src.height;
  dst.pixels.resize(src.pixels.size());
  if (src.pixels.empty()) return;
  if (axis == Axis::horizontal) {
    for (uint32_t y = 0; y < src.height; ++y) {
      blur_line(&src.at(0, y), &dst.at(0, y), src.width, 1);
    }
  } else {
    for (uint32_t x = 0; x < src.width; ++x) {
      blur_line(&src.at(x, 0), &dst.at(x, 0), src.height, src.width);
    }
  }
}

Image capsule(const Image& icon, const Image& background, uint32_t width, uint32_t height,
              float card_width, float card_centre) {
  const Image backdrop = blurred_backdrop(background, width, height);
  const float small_w = static_cast<float>(backdrop.width);
  const float small_h = static_cast<float>(backdrop.height);
  const CardLayout l(icon, width, height, card_width, card_centre);
  // Written straight to bytes, as Canvas::to_rgba would round them.
  Image out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint8_t* o = out.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const float k = row_darkening(py, l.h);
    for (uint32_t x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const icon::Premul s =
          icon::sample(backdrop, px * small_w / l.w - 0.5f, py * small_h / l.h - 0.5f);
      Pixel c = towards({s.r, s.g, s.b}, kBase, k);
      c = add_glow(l, c, px, py);
      const float shade = shadow_factor(l, px, py);
      if (shade != 1) c = {c.r * shade, c.g * shade, c.b * shade};
      const float bar = bar_coverage(l, px, py);
      if (bar != 0) c = towards(c, kAccent, bar);
      c = add_card(l, icon, c, px, py);
      *o++ = icon::channel_byte(c.r);
      *o++ = icon::channel_byte(c.g);
      *o++ = icon::channel_byte(c.b);
      *o++ = 255;
    }
  }
  return out;
}

Images draw(const Image& icon, const Image* background) {
  const Image& backdrop = background ? *background : icon;
  const float iw = static_cast<float>(icon.width);
  const float ih = static_cast<float>(icon.height);
  Images out;
  out.portrait = capsule(icon, backdrop, 600, 900, kPortraitCardWidth, 414);
  out.wide = capsule(icon, backdrop, 920, 430, std::min(iw * 266.6f / ih, 552.0f), 202.1f);
  out.hero = background ? darkened_hero(*background)
                        : capsule(icon, icon, 1920, 620, iw * 372 / ih, 291.4f);
  out.icon = icon::compose(icon, 256);
  return out;
}

}  // namespace ec::steam
