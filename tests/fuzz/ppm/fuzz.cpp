// The PPM/PGM parser on arbitrary bytes; an accepted image must encode to a PNG whose zlib
// stream inflates back to one Sub filter byte and the row per row. The conversion of the same
// bytes read in small pieces (their sizes taken from the input) must give the very same result.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "report/ppm_png.h"

namespace {

uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The bytes in pieces of 1 to 16 bytes, the sizes cycling through the input's own bytes.
std::optional<std::string> streamed(std::string_view bytes) {
  size_t at = 0, turn = 0;
  return ec::report::png_from_pnm_stream([&](std::span<char> into) -> std::optional<size_t> {
    const size_t piece =
        bytes.empty() ? 1 : 1 + static_cast<uint8_t>(bytes[turn++ % bytes.size()]) % 16;
    const size_t n = std::min({into.size(), piece, bytes.size() - at});
    std::memcpy(into.data(), bytes.data() + at, n);
    at += n;
    return n;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (streamed(bytes) != ec::report::png_from_pnm(bytes)) std::abort();
  const auto image = ec::report::parse_pnm(bytes);
  if (!image) return 0;
  if (image->pixels.size() != size_t{image->width} * image->height * image->channels) std::abort();
  const std::string png = ec::report::encode_png(*image);
  const size_t idat = 8 + 25;
  const uint32_t len = be32(png, idat);
  const size_t stride = size_t{image->width} * image->channels;
  std::string raw((stride + 1) * image->height, '\0');
  uLongf raw_len = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                 reinterpret_cast<const Bytef*>(png.data() + idat + 8), len) != Z_OK ||
      raw_len != raw.size())
    std::abort();
  for (size_t y = 0; y < image->height; ++y) {
    const char* row = raw.data() + y * (stride + 1);
    if (row[0] != 1) std::abort();
    for (size_t i = 0; i < stride; ++i) {
      const uint8_t left =
          i >= image->channels
              ? static_cast<uint8_t>(image->pixels[y * stride + i - image->channels])
              : 0;
      if (static_cast<uint8_t>(row[1 + i] + left) !=
          static_cast<uint8_t>(image->pixels[y * stride + i]))
        std::abort();
    }
  }
  return 0;
}
