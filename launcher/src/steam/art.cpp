// Steam library artwork.
#include "steam/art.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "icon/compose.h"
#include "icon/resample.h"

namespace ec::steam {
namespace {

using icon::Image;
using icon::Span;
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

// Calls `visit` for every column of `span` outside `hole`.
template <class Visit>
void each_column_outside(Span span, Span hole, Visit&& visit) {
  for (uint32_t x = span.begin; x < std::min(span.end, hole.begin); ++x) visit(x);
  for (uint32_t x = std::max(span.begin, hole.end); x < span.end; ++x) visit(x);
}

// Where the output positions along one axis of `fill` read the source, and how much. Each
// output pixel averages n bilinear samples along each axis; bilinear filtering is separable, so
// the n x n average is one weighting across times one down, each summed here once per position.
struct AxisWeights {
  std::vector<uint32_t> first;   // per output position: the first source index it reads
  std::vector<uint32_t> offset;  // per output position, and one past the last: into `weights`
  std::vector<float> weights;    // per source index read, from `first` on
  uint32_t lowest = 0;           // the source indices read by any position: lowest..highest
  uint32_t highest = 0;

  AxisWeights(uint32_t out_size, uint32_t source_size, float start, float step, int n) {
    std::vector<float> dense;
    lowest = source_size;
    for (uint32_t k = 0; k < out_size; ++k) {
      icon::Tap taps[16];
      uint32_t lo = source_size, hi = 0;
      for (int m = 0; m < n; ++m) {
        taps[m] = icon::bilinear_tap(start + step * ((m + 0.5f) / n + k) - 0.5f, source_size);
        lo = std::min(lo, taps[m].first);
        hi = std::max(hi, taps[m].second);
      }
      dense.assign(hi - lo + 1, 0.0f);
      for (int m = 0; m < n; ++m) {
        dense[taps[m].first - lo] += 1 - taps[m].weight;
        dense[taps[m].second - lo] += taps[m].weight;
      }
      // Samples that land on a pixel centre give the next pixel a weight of zero: leave it out.
      uint32_t skip = 0, count = hi - lo + 1;
      while (count > 1 && dense[skip] == 0) {
        ++skip;
        --count;
      }
      while (count > 1 && dense[skip + count - 1] == 0) --count;
      first.push_back(lo + skip);
      offset.push_back(static_cast<uint32_t>(weights.size()));
      weights.insert(weights.end(), dense.begin() + skip, dense.begin() + skip + count);
      lowest = std::min(lowest, lo + skip);
      highest = std::max(highest, lo + skip + count - 1);
    }
    offset.push_back(static_cast<uint32_t>(weights.size()));
  }

  uint32_t count(uint32_t k) const { return offset[k + 1] - offset[k]; }
  const float* of(uint32_t k) const { return &weights[offset[k]]; }
};

// `fill` a row at a time: the source rows an output row reads are summed down first (alpha-
// weighted, so premultiplied), then each output pixel sums its columns of that.
class Cover {
 public:
  Cover(const Image& image, uint32_t width, uint32_t height, float anchor)
      : image_(image), width_(width) {
    if (image.width == 0 || image.height == 0) return;
    const float iw = static_cast<float>(image.width);
    const float ih = static_cast<float>(image.height);
    const float f = std::max(static_cast<float>(width) / iw, static_cast<float>(height) / ih);
    const float g = 1 / f;
    const int n = static_cast<int>(std::clamp(std::ceil(g), 1.0f, 16.0f));
    across_.emplace(width, image.width, (iw - static_cast<float>(width) / f) * 0.5f, g, n);
    down_.emplace(height, image.height, anchor * (ih - static_cast<float>(height) / f), g, n);
    // Sums are of alpha-weighted bytes (0..255 x 0..255): one division turns them into the
    // average of premultiplied colours (0..255) and of alpha (0..1).
    per_sum_ = 1 / (255.0f * static_cast<float>(n * n));
    sums_.resize(size_t{across_->highest - across_->lowest + 1} * 4);
  }

  // Output row j: red, green and blue per pixel, transparent parts over the base colour.
  // (An empty image has nothing to cover with: black.)
  void row(uint32_t j, float* r, float* g, float* b) {
    if (!across_) {
      std::fill(r, r + width_, 0.0f);
      std::fill(g, g + width_, 0.0f);
      std::fill(b, b + width_, 0.0f);
      return;
    }
    const uint32_t lowest = across_->lowest;
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    const float* weights = down_->of(j);
    for (uint32_t i = 0; i < down_->count(j); ++i) {
      const size_t source_row = down_->first[j] + i;
      add_row(&image_.pixels[(source_row * image_.width + lowest) * 4], weights[i]);
    }
    for (uint32_t k = 0; k < width_; ++k) {
      const float* w = across_->of(k);
      const float* s = &sums_[size_t{across_->first[k] - lowest} * 4];
      float sr = 0, sg = 0, sb = 0, sa = 0;
      for (uint32_t i = 0; i < across_->count(k); ++i, s += 4) {
        sr += s[0] * w[i];
        sg += s[1] * w[i];
        sb += s[2] * w[i];
        sa += s[3] * w[i];
      }
      const float clear = 1 - sa * per_sum_;
      r[k] = sr * per_sum_ + kBase.r * clear;
      g[k] = sg * per_sum_ + kBase.g * clear;
      b[k] = sb * per_sum_ + kBase.b * clear;
    }
  }

 private:
  // Adds one source row's columns lowest..highest, weighted by `weight` and by their alpha.
  void add_row(const uint8_t* __restrict p, float weight) {
    float* __restrict s = sums_.data();
    const size_t count = sums_.size();
    for (size_t i = 0; i < count; i += 4) {
      const float a = static_cast<float>(p[i + 3]) * weight;
      s[i] += static_cast<float>(p[i]) * a;
      s[i + 1] += static_cast<float>(p[i + 1]) * a;
      s[i + 2] += static_cast<float>(p[i + 2]) * a;
      s[i + 3] += a;
    }
  }

  const Image& image_;
  uint32_t width_;
  std::optional<AxisWeights> across_, down_;
  float per_sum_ = 0;
  std::vector<float> sums_;  // premultiplied RGBA of the columns read, summed down
};

// Planar float channels of one row.
struct RowChannels {
  explicit RowChannels(uint32_t width) : r(width), g(width), b(width) {}
  std::vector<float> r, g, b;
};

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
  constexpr uint32_t kWidth = 1920, kHeight = 620;
  Image out{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
  Cover cover(background, kWidth, kHeight, 0.33f);
  RowChannels row(kWidth);
  for (uint32_t j = 0; j < kHeight; ++j) {
    const float t = 0.08f + 0.32f * smoothstep(clamp01(((j + 0.5f) / kHeight - 0.45f) / 0.55f));
    cover.row(j, row.r.data(), row.g.data(), row.b.data());
    float* __restrict r = row.r.data();
    float* __restrict g = row.g.data();
    float* __restrict b = row.b.data();
    for (uint32_t i = 0; i < kWidth; ++i) {
      r[i] += (kBase.r - r[i]) * t;
      g[i] += (kBase.g - g[i]) * t;
      b[i] += (kBase.b - b[i]) * t;
    }
    icon::store_rgba(r, g, b, nullptr, kWidth, &out.pixels[size_t{j} * kWidth * 4]);
  }
  return out;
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

// Two rows of opaque RGBA bytes blended down, (1 - fy) of `top` and fy of `bottom`, into planar
// channels.
void blend_down(const uint8_t* __restrict top, const uint8_t* __restrict bottom, float fy,
                size_t count, float* __restrict r, float* __restrict g, float* __restrict b) {
  for (size_t c = 0; c < count; ++c) {
    r[c] = static_cast<float>(top[c * 4]) * (1 - fy) + static_cast<float>(bottom[c * 4]) * fy;
    g[c] =
        static_cast<float>(top[c * 4 + 1]) * (1 - fy) + static_cast<float>(bottom[c * 4 + 1]) * fy;
    b[c] =
        static_cast<float>(top[c * 4 + 2]) * (1 - fy) + static_cast<float>(bottom[c * 4 + 2]) * fy;
  }
}

// The glow's strength r0 = clamp(1 - distance, 0, 1) along a row, from each column's squared
// distance across and the row's squared distance down (in units of the glow's reach). Three
// loops: the square root's error-number path would keep the other two from vectorising.
void glow_strength(const float* __restrict across, float down, size_t count, float* __restrict r0) {
  for (size_t x = 0; x < count; ++x) r0[x] = across[x] + down;
  for (size_t x = 0; x < count; ++x) r0[x] = std::sqrt(r0[x]);
  // Beyond the glow's reach the distance is at least 1 and the strength 0.
  for (size_t x = 0; x < count; ++x) r0[x] = clamp01(1 - r0[x]);
}

// Each pixel moved towards the base colour by k, then lit by the glow of strength r0.
void darken_and_light(float* __restrict r, float* __restrict g, float* __restrict b,
                      const float* __restrict r0, size_t count, float k) {
  for (size_t x = 0; x < count; ++x) {
    const float r2 = r0[x] * r0[x];
    const float light = 0.36f * r2;
    r[x] = screen(r[x] + (kBase.r - r[x]) * k, light * (150 + 82 * r2));
    g[x] = screen(g[x] + (kBase.g - g[x]) * k, light * (44 + 41 * r2));
    b[x] = screen(b[x] + (kBase.b - b[x]) * k, light * (26 + 32 * r2));
  }
}

// A capsule a row at a time. Inside the card, away from its rim, a pixel is the icon over the
// base colour whatever lies below, so only the icon is sampled there; elsewhere the enlarged
// backdrop is darkened and lit by the glow over whole stretches of the row, and the shadow, the
// bar and the card's edge take their per-pixel formulas only in the columns they can reach.
class CapsulePainter {
 public:
  CapsulePainter(const Image& icon, const Image& background, uint32_t width, uint32_t height,
                 float card_width, float card_centre)
      : icon_(icon),
        premul_icon_(icon),
        backdrop_(blurred_backdrop(background, width, height)),
        l_(icon, width, height, card_width, card_centre),
        width_(width),
        row_(width),
        sample_a_(width),
        strength_(width),
        glow_across_(width),
        backdrop_columns_(width),
        icon_columns_(width),
        down_r_(backdrop_.width),
        down_g_(backdrop_.width),
        down_b_(backdrop_.width) {
    const float small_w = static_cast<float>(backdrop_.width);
    for (uint32_t x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      backdrop_columns_[x] =
          icon::bilinear_tap(px * small_w / l_.w - 0.5f, std::max(backdrop_.width, 1u));
      icon_columns_[x] = icon::bilinear_tap((px - l_.icon_left) / l_.card_w * l_.icon_w - 0.5f,
                                            std::max(icon.width, 1u));
      const float dx = (px - l_.mid_x) / l_.glow_reach;
      glow_across_[x] = dx * dx;
    }
  }

  void paint(uint32_t y, uint8_t* out) {
    const float py = static_cast<float>(y) + 0.5f;
    const Span card = card_inside(py);
    blend_backdrop_down(py);
    for (Span part : {Span{0, card.begin}, Span{card.end, width_}}) {
      enlarge_backdrop(part);
      darken_and_glow(py, part);
    }
    shade_and_bar(py, card);
    draw_card(py, card);
    icon::store_rgba(row_.r.data(), row_.g.data(), row_.b.data(), nullptr, width_, out);
  }

 private:
  // The columns of this row wholly inside the card and clear of its rim (empty without an icon).
  Span card_inside(float py) const {
    if (icon_.width == 0 || icon_.height == 0) return {};
    return icon::columns_within(l_.mid_x,
                                icon::inner_half_width(py, l_.card_y, l_.half_w, l_.half_h,
                                                       l_.radius, l_.rim + icon::kWhollyInside),
                                width_);
  }

  // The backdrop is enlarged in two steps: its two source rows blended down once per row, then
  // two columns of that blended per output pixel. (It is opaque, so its colours need no
  // premultiplying.) A capsule under 8 pixels across or down has no backdrop: black.
  void blend_backdrop_down(float py) {
    if (backdrop_.width == 0 || backdrop_.height == 0) return;
    const icon::Tap down = icon::bilinear_tap(
        py * static_cast<float>(backdrop_.height) / l_.h - 0.5f, backdrop_.height);
    const size_t stride = size_t{backdrop_.width} * 4;
    blend_down(&backdrop_.pixels[down.first * stride], &backdrop_.pixels[down.second * stride],
               down.weight, backdrop_.width, down_r_.data(), down_g_.data(), down_b_.data());
  }

  void enlarge_backdrop(Span part) {
    if (backdrop_.width == 0 || backdrop_.height == 0) {
      for (std::vector<float>* channel : {&row_.r, &row_.g, &row_.b}) {
        std::fill(channel->begin() + part.begin, channel->begin() + part.end, 0.0f);
      }
      return;
    }
    for (uint32_t x = part.begin; x < part.end; ++x) {
      const icon::Tap& t = backdrop_columns_[x];
      row_.r[x] = down_r_[t.first] * (1 - t.weight) + down_r_[t.second] * t.weight;
      row_.g[x] = down_g_[t.first] * (1 - t.weight) + down_g_[t.second] * t.weight;
      row_.b[x] = down_b_[t.first] * (1 - t.weight) + down_b_[t.second] * t.weight;
    }
  }

  void darken_and_glow(float py, Span part) {
    if (part.begin >= part.end) return;
    const float dy = (py - l_.card_y) / l_.glow_reach;
    const size_t count = part.end - part.begin;
    glow_strength(&glow_across_[part.begin], dy * dy, count, &strength_[part.begin]);
    darken_and_light(&row_.r[part.begin], &row_.g[part.begin], &row_.b[part.begin],
                     &strength_[part.begin], count, row_darkening(py, l_.h));
  }

  // The card's shadow, the accent bar and the card's edge, each where it can reach.
  void shade_and_bar(float py, Span card) {
    auto pixel = [this](uint32_t x) { return Pixel{row_.r[x], row_.g[x], row_.b[x]}; };
    auto put = [this](uint32_t x, Pixel c) {
      row_.r[x] = c.r;
      row_.g[x] = c.g;
      row_.b[x] = c.b;
    };
    if (std::fabs(py - l_.shadow_y) - l_.half_h < l_.shadow_soft + 1) {
      each_column_outside(icon::columns_near(l_.mid_x, l_.half_w + l_.shadow_soft + 1, width_),
                          card, [&](uint32_t x) {
                            const float shade = shadow_factor(l_, static_cast<float>(x) + 0.5f, py);
                            if (shade != 1) {
                              const Pixel c = pixel(x);
                              put(x, {c.r * shade, c.g * shade, c.b * shade});
                            }
                          });
    }
    const float bar_reach = std::max(l_.bar_glow, 0.5f) + 1;
    if (std::fabs(py - l_.bar_y) - l_.bar_half_h < bar_reach) {
      each_column_outside(icon::columns_near(l_.mid_x, l_.bar_half_w + bar_reach, width_), card,
                          [&](uint32_t x) {
                            const float bar = bar_coverage(l_, static_cast<float>(x) + 0.5f, py);
                            if (bar != 0) put(x, towards(pixel(x), kAccent, bar));
                          });
    }
    if (icon_.width != 0 && icon_.height != 0 && std::fabs(py - l_.card_y) - l_.half_h < kClear) {
      each_column_outside(icon::columns_near(l_.mid_x, l_.half_w + kClear, width_), card,
                          [&](uint32_t x) {
                            put(x, add_card(l_, icon_, pixel(x), static_cast<float>(x) + 0.5f, py));
                          });
    }
  }

  // Inside the card: the icon over the base colour.
  void draw_card(float py, Span card) {
    if (card.begin >= card.end) return;
    const icon::Tap down =
        icon::bilinear_tap((py - l_.icon_top) / (2 * l_.half_h) * l_.icon_h - 0.5f, icon_.height);
    const uint32_t b0 = card.begin;
    float* r = &row_.r[b0];
    float* g = &row_.g[b0];
    float* b = &row_.b[b0];
    float* a = &sample_a_[b0];
    icon::sample_row(premul_icon_, down, &icon_columns_[b0], card.end - b0, {r, g, b, a});
    for (uint32_t i = 0; i < card.end - b0; ++i) {
      const float clear = 1 - a[i];
      r[i] += kBase.r * clear;
      g[i] += kBase.g * clear;
      b[i] += kBase.b * clear;
    }
  }

  const Image& icon_;
  const icon::PremulImage premul_icon_;
  const Image backdrop_;
  const CardLayout l_;
  const uint32_t width_;
  RowChannels row_;                 // the row being drawn
  std::vector<float> sample_a_;     // the icon's alpha along the row
  std::vector<float> strength_;     // the glow's strength along the row
  std::vector<float> glow_across_;  // per column: its squared distance across, in glow units
  std::vector<icon::Tap> backdrop_columns_, icon_columns_;  // where each column samples
  std::vector<float> down_r_, down_g_, down_b_;             // the backdrop's row, blended down
};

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
  Cover cover(image, width, height, anchor);
  RowChannels row(width);
  for (uint32_t j = 0; j < height; ++j) {
    cover.row(j, row.r.data(), row.g.data(), row.b.data());
    for (uint32_t k = 0; k < width; ++k) out.at(k, j) = {row.r[k], row.g[k], row.b[k]};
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
  Image out{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  if (width == 0 || height == 0) return out;
  CapsulePainter painter(icon, background, width, height, card_width, card_centre);
  for (uint32_t y = 0; y < height; ++y) {
    painter.paint(y, &out.pixels[size_t{y} * width * 4]);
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
