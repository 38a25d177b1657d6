#pragma once
// PNG decoding (any colour type and depth, to 8-bit RGBA) and 8-bit RGBA encoding.

#include <string>
#include <string_view>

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

// An 8-bit RGBA PNG with libpng's default compression and filters.
Result<std::string> encode_png(const Image& image);

}  // namespace ec::icon
