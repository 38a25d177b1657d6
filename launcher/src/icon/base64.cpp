#include "icon/base64.h"

#include <algorithm>
#include <cstdint>

#include "util/files.h"

namespace ec::icon {
namespace {

// Writes the Base64 of `bytes` at `out`, which has room for base64_length(bytes.size()).
// The status sends the disc's art this way on every poll (megabytes), so each group of three
// bytes is written as four characters at once into a buffer sized beforehand.
void put_base64(std::string_view bytes, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t whole = bytes.size() / 3 * 3;
  for (size_t i = 0; i < whole; i += 3, out += 4) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - whole;
  if (rest == 0) return;
  uint32_t v = uint32_t{in[whole]} << 16;
  if (rest == 2) v |= uint32_t{in[whole + 1]} << 8;
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

size_t base64_length(size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  out.resize_and_overwrite(base64_length(bytes.size()), [&](char* p, size_t n) {
    put_base64(bytes, p);
    return n;
  });
  return out;
}

std::optional<std::string> data_url(const std::filesystem::path& path,
                                    std::string_view media_type) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  constexpr std::string_view kData = "data:", kBase64 = ";base64,";
  const size_t head = kData.size() + media_type.size() + kBase64.size();
  std::string url;
  url.resize_and_overwrite(head + base64_length(bytes->size()), [&](char* p, size_t n) {
    p = std::copy(kData.begin(), kData.end(), p);
    p = std::copy(media_type.begin(), media_type.end(), p);
    p = std::copy(kBase64.begin(), kBase64.end(), p);
    put_base64(*bytes, p);
    return n;
  });
  return url;
}

}  // namespace ec::icon
