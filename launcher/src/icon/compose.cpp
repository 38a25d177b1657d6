#include "icon/compose.h"

#include <algorithm>
#include <cmath>

namespace ec::icon {
namespace {

struct Rgb {
  float r, g, b;
};

constexpr Rgb kRimColour{52, 58, 67};

float clamp01(float v) { return v < 0 ? 0.f : (v > 1 ? 1.f : v); }

float lerp(float from, float to, float t) { return from + (to - from) * t; }

// Everything about the layout that does not depend on the pixel.
struct Layout {
  float unit, centre;
  float tile_half, tile_radius, tile_top, tile_span;
  float shadow_drop, shadow_soft, rim_width;
  float disc_w, disc_h, disc_left, disc_top, disc_radius;
  float src_w, src_h;

  Layout(const Image& source, uint32_t n) {
    const float size = static_cast<float>(n);
    unit = size / 1024.0f;
    centre = size / 2.0f;
    tile_half = 412 * unit;
    tile_radius = 185.4f * unit;
    tile_top = centre - 412 * unit;
    tile_span = 824 * unit;
    shadow_drop = 10 * unit;
    shadow_soft = 28 * unit;
    rim_width = 3 * unit;
    src_w = static_cast<float>(source.width);
    src_h = static_cast<float>(source.height);
    const float scale = 720 * unit / std::max(src_w, src_h);
    disc_w = scale * src_w;
    disc_h = scale * src_h;
    disc_left = (size - disc_w) / 2;
    disc_top = (size - disc_h) / 2;
    disc_radius = 26 * unit;
  }
};

float shadow_alpha(const Layout& l, float px, float py) {
  const float d = rounded_box_distance(px, py, l.centre, l.centre + l.shadow_drop, l.tile_half,
                                       l.tile_half, l.tile_radius);
  if (d <= 0) return 0.38f;
  const float fade = 1 - std::min(d / l.shadow_soft, 1.0f);
  return 0.38f * fade * fade;
}

Rgb gradient(const Layout& l, float py) {
  const float t = clamp01((py - l.tile_top) / l.tile_span);
  return {26 - 16 * t, 29 - 18 * t, 34 - 21 * t};
}

// Pixels this far (or farther) outside a shape have no coverage at all, whatever the rounding.
constexpr float kClear = 1.5f;

// The tile's colour at a pixel inside it: the row's gradient, the rim, and the disc image.
Rgb tile_colour(const Layout& l, const Image& source, float px, float py, Rgb c, float tile_d,
                float tile_cover) {
  const float inner = coverage(tile_d + l.rim_width);
  const float k = clamp01(tile_cover - inner) / std::max(tile_cover, 0.000001f);
  c = {lerp(c.r, kRimColour.r, k), lerp(c.g, kRimColour.g, k), lerp(c.b, kRimColour.b, k)};

  if (box_gap(px, py, l.centre, l.centre, l.disc_w / 2, l.disc_h / 2) >= kClear) return c;
  const float disc = coverage(
      rounded_box_distance(px, py, l.centre, l.centre, l.disc_w / 2, l.disc_h / 2, l.disc_radius));
  if (disc > 0) {
    const Premul s = sample(source, (px - l.disc_left) / l.disc_w * l.src_w - 0.5f,
                            (py - l.disc_top) / l.disc_h * l.src_h - 0.5f);
    const float keep = 1 - disc * s.a;
    c = {disc * s.r + c.r * keep, disc * s.g + c.g * keep, disc * s.b + c.b * keep};
  }
  return c;
}

void compose_pixel(const Layout& l, const Image& source, float px, float py, Rgb row_colour,
                   uint8_t* out) {
  // Beyond the shadow's reach (and so outside the tile) the pixel stays fully transparent.
  if (box_gap(px, py, l.centre, l.centre + l.shadow_drop, l.tile_half, l.tile_half) >=
          l.shadow_soft + 1 &&
      box_gap(px, py, l.centre, l.centre, l.tile_half, l.tile_half) >= kClear) {
    return;
  }
  const float shadow = shadow_alpha(l, px, py);
  const float tile_d =
      rounded_box_distance(px, py, l.centre, l.centre, l.tile_half, l.tile_half, l.tile_radius);
  const float tile = coverage(tile_d);
  if (tile <= 0) {
    out[0] = out[1] = out[2] = 0;
    out[3] = channel_byte(255 * shadow);
    return;
  }
  const Rgb c = tile_colour(l, source, px, py, row_colour, tile_d, tile);
  const float alpha = tile + (1 - tile) * shadow;
  out[0] = channel_byte(tile * c.r / alpha);
  out[1] = channel_byte(tile * c.g / alpha);
  out[2] = channel_byte(tile * c.b / alpha);
  out[3] = channel_byte(255 * alpha);
}

}  // namespace

Image compose(const Image& source, uint32_t n) {
  Image out{n, n, std::vector<uint8_t>(size_t{n} * n * 4)};
  const Layout layout(source, n);
  uint8_t* p = out.pixels.data();
  for (uint32_t y = 0; y < n; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const Rgb row_colour = gradient(layout, py);
    for (uint32_t x = 0; x < n; ++x, p += 4) {
      compose_pixel(layout, source, static_cast<float>(x) + 0.5f, py, row_colour, p);
    }
  }
  return out;
}

}  // namespace ec::icon
