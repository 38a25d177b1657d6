// Decodes arbitrary bytes as a PNG, as given and again with every chunk's CRC made right (so
// mutations reach past libpng's checksum test); whatever decodes must be a well-formed
// icon-sized image that survives an encode and decode unchanged.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "icon/png.h"

namespace {

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} << 24 |
         uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | static_cast<uint8_t>(s[at + 3]);
}

std::string with_good_crcs(std::string png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) break;
    const auto* kind = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, kind, length + 4));
    const size_t end = at + 8 + length;
    for (int i = 0; i < 4; ++i) png[end + i] = static_cast<char>(crc >> (24 - 8 * i));
    at = end + 4;
  }
  return png;
}

void check(std::string_view bytes) {
  auto image = ec::icon::decode_png(bytes);
  if (!image) return;
  if (image->width < 1 || image->width > ec::icon::kMaxIconSide || image->height < 1 ||
      image->height > ec::icon::kMaxIconSide ||
      image->pixels.size() != size_t{image->width} * image->height * 4) {
    std::abort();
  }
  if (image->pixels.size() > 1 << 16) return;  // keep the round trip cheap
  auto png = ec::icon::encode_png(*image);
  if (!png) std::abort();
  auto again = ec::icon::decode_png(*png);
  if (!again || again->pixels != image->pixels) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(with_good_crcs(bytes));
  return 0;
}
