// The PNG writer: per-row adaptive filtering and one libdeflate compression of the whole image.
//
// Measured on the Steam art and the 1024 icon: libpng's defaults (all five filters tried per row,
// zlib level 6) took 180 to 560 ms for the four grid images; the same filter choice compressed
// by libdeflate at level 6 gives files within 6 % of those in a third to a half of the time,
// while a single fixed filter or a lower level grows some of them by 10 to 40 %.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "icon/png.h"

namespace ec::icon {
namespace {

constexpr int kLevel = 6;
// The largest width, height and chunk length the format allows.
constexpr uint32_t kPngMax = 0x7fffffff;

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

// The five filters of the format over one row; `prior` is the previous row (zeros for the
// first) and `bpp` the bytes per pixel. Each is a plain loop over bytes that vectorises.
void filter_none(const uint8_t* __restrict row, size_t n, uint8_t* __restrict out) {
  std::memcpy(out, row, n);
}

void filter_sub(const uint8_t* __restrict row, size_t n, size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp; ++i) out[i] = row[i];
  for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void filter_up(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n,
               uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
}

void filter_average(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n,
                    size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
  for (size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
  }
}

void filter_paeth(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n,
                  size_t bpp, uint8_t* __restrict out) {
  // Left and upper-left are zero in the first pixel, where the predictor is the byte above.
  for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
  for (size_t i = bpp; i < n; ++i) {
    const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predictor = ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(row[i] - predictor);
  }
}

// libpng's measure of a filtered row: the sum of its bytes' magnitudes as signed values.
uint32_t residual(const uint8_t* __restrict bytes, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
  return sum;
}

void put_be32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& png, const char (&type)[5], const uint8_t* data, size_t size) {
  put_be32(png, static_cast<uint32_t>(size));
  const size_t type_at = png.size();
  png.append(type, 4);
  if (size != 0) png.append(reinterpret_cast<const char*>(data), size);
  put_be32(png, libdeflate_crc32(0, png.data() + type_at, 4 + size));
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

size_t channels_of(PngColour colour) {
  switch (colour) {
    case PngColour::grey:
      return 1;
    case PngColour::rgb:
      return 3;
    case PngColour::rgba:
      return 4;
  }
  return 4;
}

}  // namespace

PngWriter::PngWriter(uint32_t width, uint32_t height, PngColour colour)
    : width_(width),
      height_(height),
      colour_(colour),
      channels_(channels_of(colour)),
      stride_(size_t{width} * channels_) {
  if (width == 0 || height == 0 || width > kPngMax || height > kPngMax) {
    error_ = "Invalid IHDR data";
    return;
  }
  try {
    filtered_.reserve((stride_ + 1) * height);
    previous_.assign(stride_, 0);
    trial_.resize(stride_ * kFilters);
  } catch (const std::bad_alloc&) {
    error_ = "out of memory";
  } catch (const std::length_error&) {
    error_ = "out of memory";
  }
}

void PngWriter::add_row(const uint8_t* row) {
  if (rows_++ >= height_ || error_) return;
  const size_t n = stride_;
  uint8_t* trial = trial_.data();
  const uint8_t* prior = previous_.data();
  filter_none(row, n, trial + kNone * n);
  filter_sub(row, n, channels_, trial + kSub * n);
  filter_up(row, prior, n, trial + kUp * n);
  filter_average(row, prior, n, channels_, trial + kAverage * n);
  filter_paeth(row, prior, n, channels_, trial + kPaeth * n);
  uint8_t best = kNone;
  uint32_t least = residual(trial, n);
  for (uint8_t f = kSub; f < kFilters; ++f) {
    const uint32_t sum = residual(trial + f * n, n);
    if (sum < least) {
      least = sum;
      best = f;
    }
  }
  filtered_.push_back(best);
  filtered_.insert(filtered_.end(), trial + best * n, trial + (best + 1) * n);
  std::memcpy(previous_.data(), row, n);
}

Result<std::string> PngWriter::finish() {
  if (error_) return fail(*error_);
  if (rows_ != height_)
    return fail(fmt::format("{} rows given for a height of {}", rows_, height_));
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (!compressor) return fail("out of memory");
  // The bound is about the size of the filtered image; only what is written gets touched.
  std::string stream;
  stream.resize_and_overwrite(libdeflate_zlib_compress_bound(compressor.get(), filtered_.size()),
                              [&](char* out, size_t room) {
                                return libdeflate_zlib_compress(compressor.get(), filtered_.data(),
                                                                filtered_.size(), out, room);
                              });
  const size_t length = stream.size();
  if (length == 0) return fail("out of memory");  // only when the bound was too small

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(8 + 25 + length + 12 * (length / kPngMax + 1) + 12);
  std::array<uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(width_ >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(height_ >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per channel; compression, filter method and interlace stay 0
  header[9] = static_cast<uint8_t>(colour_);
  put_chunk(png, "IHDR", header.data(), header.size());
  for (size_t at = 0; at < length; at += kPngMax) {
    put_chunk(png, "IDAT", reinterpret_cast<const uint8_t*>(stream.data()) + at,
              std::min<size_t>(kPngMax, length - at));
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace ec::icon
