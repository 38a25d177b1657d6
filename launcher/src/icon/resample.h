#pragma once
// Row-at-a-time forms of `sample` and of the final rounding, for drawings that visit every pixel
// of a row: per-pixel work runs over plain arrays of channels, so that the loops that look no
// pixel up vectorise.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "icon/image.h"

namespace ec::icon {

// The pixels premultiplied by alpha as `sample` blends them: red, green and blue on 0..255 and
// alpha on 0..1, four floats per pixel, row by row.
struct PremulImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> values;

  explicit PremulImage(const Image& image);
};

// Planar channels of one row, each `count` long.
struct Channels {
  float* r;
  float* g;
  float* b;
  float* a;
};

// sample(image, x_i, y) for positions that share y: `row` is bilinear_tap(y, height) and
// columns[i] is bilinear_tap(x_i, width). Bit for bit what `sample` gives. The image is not empty.
void sample_row(const PremulImage& image, Tap row, const Tap* columns, size_t count, Channels out);

// Columns [begin, end) of a row.
struct Span {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The columns of a row `width` pixels wide whose centres may lie within `reach` of `centre`
// across: every such column, and a few more at most. Empty for a negative or NaN reach.
Span columns_near(float centre, float reach, uint32_t width);

// The columns whose centres lie within `reach` of `centre` across, and none beyond.
Span columns_within(float centre, float reach, uint32_t width);

// Half the width of the part of the row at height py that lies at least `depth` inside a
// rounded box (centre cy down, half-sizes hx and hy, corner radius r); negative when none does.
float inner_half_width(float py, float cy, float hx, float hy, float r, float depth);

// How far inside a shape's edge a pixel centre must lie to be wholly covered (half a pixel),
// with one pixel more so that float rounding at a span's ends stays on the safe side.
inline constexpr float kWhollyInside = 0.5f + 1.0f;

// Interleaves planar channels into `count` RGBA pixels, each rounded by channel_byte; alpha from
// `a` (on 0..255), or 255 when `a` is null.
void store_rgba(const float* r, const float* g, const float* b, const float* a, size_t count,
                uint8_t* out);

}  // namespace ec::icon
