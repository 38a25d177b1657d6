#include "icon/resample.h"

#include <algorithm>
#include <cmath>

namespace ec::icon {

PremulImage::PremulImage(const Image& image)
    : width(image.width), height(image.height), values(image.pixels.size()) {
  const uint8_t* p = image.pixels.data();
  float* v = values.data();
  for (size_t i = 0; i < values.size(); i += 4) {
    const float a = detail::kUnitAlpha[p[i + 3]];
    v[i] = p[i] * a;
    v[i + 1] = p[i + 1] * a;
    v[i + 2] = p[i + 2] * a;
    v[i + 3] = a;
  }
}

void sample_row(const PremulImage& image, Tap row, const Tap* columns, size_t count, Channels out) {
  const size_t stride = size_t{image.width} * 4;
  const float* top = image.values.data() + row.first * stride;
  const float* bottom = image.values.data() + row.second * stride;
  const float fy = row.weight;
  for (size_t i = 0; i < count; ++i) {
    const Tap& t = columns[i];
    const float fx = t.weight;
    // The weights and the order of the sums are those of `sample`, so the results are the same.
    const float w0 = (1 - fx) * (1 - fy), w1 = fx * (1 - fy), w2 = (1 - fx) * fy, w3 = fx * fy;
    const float* p0 = top + t.first * 4;
    const float* p1 = top + t.second * 4;
    const float* p2 = bottom + t.first * 4;
    const float* p3 = bottom + t.second * 4;
    out.r[i] = p0[0] * w0 + p1[0] * w1 + p2[0] * w2 + p3[0] * w3;
    out.g[i] = p0[1] * w0 + p1[1] * w1 + p2[1] * w2 + p3[1] * w3;
    out.b[i] = p0[2] * w0 + p1[2] * w1 + p2[2] * w2 + p3[2] * w3;
    out.a[i] = p0[3] * w0 + p1[3] * w1 + p2[3] * w2 + p3[3] * w3;
  }
}

Span columns_near(float centre, float reach, uint32_t width) {
  if (!(reach >= 0)) return {};
  const float size = static_cast<float>(width);
  return {static_cast<uint32_t>(std::clamp(std::floor(centre - reach - 0.5f), 0.0f, size)),
          static_cast<uint32_t>(std::clamp(std::ceil(centre + reach - 0.5f) + 1, 0.0f, size))};
}

Span columns_within(float centre, float reach, uint32_t width) {
  if (!(reach >= 0)) return {};
  const float size = static_cast<float>(width);
  const Span span{
      static_cast<uint32_t>(std::clamp(std::ceil(centre - reach - 0.5f), 0.0f, size)),
      static_cast<uint32_t>(std::clamp(std::floor(centre + reach - 0.5f) + 1, 0.0f, size))};
  return span.begin < span.end ? span : Span{};
}

float inner_half_width(float py, float cy, float hx, float hy, float r, float depth) {
  // Inside the box the distance is max(qx, qy) - r along its straight parts and
  // |(qx, qy)| - r around the corners; solved here for qx at a distance of -depth.
  const float rm = r - depth;
  const float qy = std::fabs(py - cy) - (hy - r);
  if (qy > rm) return -1;
  return hx - r + (qy <= 0 || rm <= 0 ? rm : std::sqrt(rm * rm - qy * qy));
}

namespace {

// Pixels per pass of store_rgba: its clamped copies stay in the first-level cache.
constexpr size_t kChunk = 256;

void clamp_channels(const float* __restrict in, float* __restrict out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = clamp_channel(in[i]);
}

}  // namespace

// Clamping and rounding run as separate loops: together, the compiler keeps a branch per value.
void store_rgba(const float* r, const float* g, const float* b, const float* a, size_t count,
                uint8_t* out) {
  float cr[kChunk], cg[kChunk], cb[kChunk], ca[kChunk];
  for (size_t start = 0; start < count; start += kChunk) {
    const size_t n = std::min(kChunk, count - start);
    clamp_channels(r + start, cr, n);
    clamp_channels(g + start, cg, n);
    clamp_channels(b + start, cb, n);
    uint8_t* o = out + start * 4;
    if (a) {
      clamp_channels(a + start, ca, n);
      for (size_t i = 0; i < n; ++i) {
        o[i * 4] = clamped_channel_byte(cr[i]);
        o[i * 4 + 1] = clamped_channel_byte(cg[i]);
        o[i * 4 + 2] = clamped_channel_byte(cb[i]);
        o[i * 4 + 3] = clamped_channel_byte(ca[i]);
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        o[i * 4] = clamped_channel_byte(cr[i]);
        o[i * 4 + 1] = clamped_channel_byte(cg[i]);
        o[i * 4 + 2] = clamped_channel_byte(cb[i]);
        o[i * 4 + 3] = 255;
      }
    }
  }
}

}  // namespace ec::icon
