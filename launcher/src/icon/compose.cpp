#include "icon/compose.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "icon/resample.h"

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

// Where a sample covers the whole pixel: colour = sample + colour * (1 - sample alpha).
void blend_over(const float* __restrict sr, const float* __restrict sg, const float* __restrict sb,
                const float* __restrict sa, size_t count, float* __restrict r, float* __restrict g,
                float* __restrict b) {
  for (size_t x = 0; x < count; ++x) {
    const float keep = 1 - sa[x];
    r[x] = sr[x] + r[x] * keep;
    g[x] = sg[x] + g[x] * keep;
    b[x] = sb[x] + b[x] * keep;
  }
}

// One output row, drawn in three parts: the transparent outside is left alone, the pixels near
// an edge of the tile (rim, rounded corners, shadow) take the full per-pixel formula, and the
// tile's inside, where only the gradient and the disc image show, is drawn a row at a time.
class RowPainter {
 public:
  RowPainter(const Image& source, uint32_t n)
      : source_(source),
        premul_(source),
        layout_(source, n),
        n_(n),
        r_(n),
        g_(n),
        b_(n),
        sr_(n),
        sg_(n),
        sb_(n),
        sa_(n),
        disc_columns_(n) {
    for (uint32_t x = 0; x < n; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      disc_columns_[x] =
          bilinear_tap((px - layout_.disc_left) / layout_.disc_w * layout_.src_w - 0.5f,
                       std::max(source.width, 1u));
    }
  }

  void paint(uint32_t y, uint8_t* out) {
    const Layout& l = layout_;
    const float py = static_cast<float>(y) + 0.5f;
    const Rgb row_colour = gradient(l, py);
    // Beyond the shadow's reach (and so outside the tile) the pixels stay fully transparent.
    float reach = -1;
    if (std::fabs(py - (l.centre + l.shadow_drop)) - l.tile_half < l.shadow_soft + 1) {
      reach = l.shadow_soft + 1;
    }
    if (std::fabs(py - l.centre) - l.tile_half < kClear) reach = std::max(reach, kClear);
    if (reach < 0) return;
    const Span outer = columns_near(l.centre, l.tile_half + reach, n_);
    Span inside = columns_within(l.centre,
                                 inner_half_width(py, l.centre, l.tile_half, l.tile_half,
                                                  l.tile_radius, l.rim_width + kWhollyInside),
                                 n_);
    inside.begin = std::clamp(inside.begin, outer.begin, outer.end);
    inside.end = std::clamp(inside.end, inside.begin, outer.end);

    for (uint32_t x = outer.begin; x < inside.begin; ++x) edge_pixel(x, py, row_colour, out);
    for (uint32_t x = inside.end; x < outer.end; ++x) edge_pixel(x, py, row_colour, out);
    if (inside.begin == inside.end) return;
    std::fill(r_.begin() + inside.begin, r_.begin() + inside.end, row_colour.r);
    std::fill(g_.begin() + inside.begin, g_.begin() + inside.end, row_colour.g);
    std::fill(b_.begin() + inside.begin, b_.begin() + inside.end, row_colour.b);
    add_disc(py, inside);
    // Inside the tile the alpha is 1 and the colour is what was drawn.
    const uint32_t count = inside.end - inside.begin;
    store_rgba(&r_[inside.begin], &g_[inside.begin], &b_[inside.begin], nullptr, count,
               out + size_t{inside.begin} * 4);
  }

 private:
  void edge_pixel(uint32_t x, float py, Rgb row_colour, uint8_t* out) const {
    compose_pixel(layout_, source_, static_cast<float>(x) + 0.5f, py, row_colour, out + x * 4);
  }

  // The disc image over the tile's colour, within the columns `inside` of this row.
  void add_disc(float py, Span inside) {
    const Layout& l = layout_;
    const float half_w = l.disc_w / 2, half_h = l.disc_h / 2;
    if (source_.width == 0 || source_.height == 0) return;
    if (!(std::fabs(py - l.centre) - half_h < kClear)) return;
    Span disc = columns_near(l.centre, half_w + kClear, n_);
    disc.begin = std::max(disc.begin, inside.begin);
    disc.end = std::min(disc.end, inside.end);
    if (disc.begin >= disc.end) return;
    const Tap row = bilinear_tap((py - l.disc_top) / l.disc_h * l.src_h - 0.5f, source_.height);
    const uint32_t b = disc.begin;
    sample_row(premul_, row, &disc_columns_[b], disc.end - b, {&sr_[b], &sg_[b], &sb_[b], &sa_[b]});
    Span full = columns_within(
        l.centre, inner_half_width(py, l.centre, half_w, half_h, l.disc_radius, kWhollyInside), n_);
    full.begin = std::clamp(full.begin, disc.begin, disc.end);
    full.end = std::clamp(full.end, full.begin, disc.end);
    for (uint32_t x = disc.begin; x < full.begin; ++x) blend_disc_edge(x, py);
    for (uint32_t x = full.end; x < disc.end; ++x) blend_disc_edge(x, py);
    if (full.begin < full.end) {
      const uint32_t f = full.begin;
      blend_over(&sr_[f], &sg_[f], &sb_[f], &sa_[f], full.end - f, &r_[f], &g_[f], &b_[f]);
    }
  }

  // Along the disc's edge: its coverage scales the sample.
  void blend_disc_edge(uint32_t x, float py) {
    const Layout& l = layout_;
    const float disc =
        coverage(rounded_box_distance(static_cast<float>(x) + 0.5f, py, l.centre, l.centre,
                                      l.disc_w / 2, l.disc_h / 2, l.disc_radius));
    const float keep = 1 - disc * sa_[x];
    r_[x] = disc * sr_[x] + r_[x] * keep;
    g_[x] = disc * sg_[x] + g_[x] * keep;
    b_[x] = disc * sb_[x] + b_[x] * keep;
  }

  const Image& source_;
  const PremulImage premul_;
  const Layout layout_;
  const uint32_t n_;
  std::vector<float> r_, g_, b_;          // the row's colour
  std::vector<float> sr_, sg_, sb_, sa_;  // the disc image sampled along the row
  std::vector<Tap> disc_columns_;         // where each column samples the disc image
};

}  // namespace

Image compose(const Image& source, uint32_t n) {
  Image out{n, n, std::vector<uint8_t>(size_t{n} * n * 4)};
  RowPainter painter(source, n);
  for (uint32_t y = 0; y < n; ++y) painter.paint(y, out.pixels.data() + size_t{y} * n * 4);
  return out;
}

}  // namespace ec::icon
