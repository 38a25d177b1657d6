#pragma once
// PNG decoding (any colour type and depth, to 8-bit RGBA) and 8-bit encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icon/image.h"
#include "util/result.h"

namespace ec::icon {

// Largest width or height accepted from a PNG.
inline constexpr uint32_t kMaxIconSide = 8192;

// Decodes a PNG to RGBA: palettes, low bit depths and tRNS transparency are expanded, 16-bit
// samples keep their high byte. Errors are libpng's own messages, "image too large", or
// "{width}x{height}: not an icon size" when a side is outside 1..8192 (checked before any
// pixel is decoded). No single allocation of the decoder may exceed 64 MiB.
Result<Image> decode_png(std::string_view bytes);

// The colour types an 8-bit PNG can be written in; the values are the format's own.
enum class PngColour : uint8_t { grey = 0, rgb = 2, rgba = 6 };

// Writes an 8-bit PNG a row at a time, so that callers holding another layout (a PPM frame, a
// canvas drawn row by row) need no whole copy of the image. Each row is filtered as it comes,
// with the filter that leaves the smallest residuals (the choice libpng makes by default); the
// filtered rows are compressed with libdeflate at level 6 when the last row is in.
class PngWriter {
 public:
  PngWriter(uint32_t width, uint32_t height, PngColour colour);

  // Bytes per row: width times the colour type's channels.
  size_t row_bytes() const { return stride_; }

  // The next row, row_bytes() long. Rows past the last are refused at `finish`.
  void add_row(const uint8_t* row);

  // The whole PNG file. Errors: "Invalid IHDR data" for a width or height of 0 or beyond the
  // format's 2^31 - 1, or when fewer or more rows than the height were given (the count says
  // which), "out of memory".
  Result<std::string> finish();

 private:
  uint32_t width_;
  uint32_t height_;
  PngColour colour_;
  size_t channels_;
  size_t stride_;
  uint32_t rows_ = 0;
  std::optional<std::string> error_;  // set when the size cannot be written
  std::vector<uint8_t> filtered_;     // the rows so far, each a filter byte and row_bytes() bytes
  std::vector<uint8_t> previous_;     // the last row given, unfiltered
  std::vector<uint8_t> trial_;        // the row under each filter, five times row_bytes()
};

// An 8-bit RGBA PNG of the image (PngWriter's filters and compression). Errors as `finish`'s,
// and "{width}x{height}: pixel buffer holds {n} bytes" when the buffer does not match the size.
Result<std::string> encode_png(const Image& image);

}  // namespace ec::icon
