#pragma once
// Frame dumps (binary 8-bit PPM/PGM) to PNG, for report packs.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ec::report {

// A binary PPM ("P6", 3 bytes a pixel) or PGM ("P5", 1 byte a pixel) with maximum value 255.
struct Pnm {
  uint32_t width;
  uint32_t height;
  uint32_t channels;        // 3 or 1
  std::string_view pixels;  // width * height * channels bytes, rows top to bottom
};

inline constexpr uint32_t kMaxPnmSide = 16384;

// The image, or nothing when the bytes are not a complete PPM/PGM of that kind with both sides
// between 1 and kMaxPnmSide. Bytes after the pixel data are ignored.
std::optional<Pnm> parse_pnm(std::string_view bytes);

// An 8-bit RGB or grey PNG: every row Sub-filtered, one zlib stream at level 6 (16 KiB window)
// in one IDAT.
std::string encode_png(const Pnm& image);

// parse_pnm then encode_png.
std::optional<std::string> png_from_pnm(std::string_view bytes);

// Gives the next bytes of a frame dump: fills the front of `into` and says how many bytes it put
// there (0 at the end), or nothing when reading failed.
using ReadSome = std::function<std::optional<size_t>(std::span<char> into)>;

// png_from_pnm of the bytes `read` gives, taken in batches of rows that are filtered and
// deflated as they come: besides the PNG, memory holds one batch (about 64 KiB, at least a row)
// and zlib's state, whatever the frame's size. Stops reading once it has the pixel data. Nothing
// when the bytes are not such a PPM/PGM or reading failed.
std::optional<std::string> png_from_pnm_stream(const ReadSome& read);

}  // namespace ec::report
