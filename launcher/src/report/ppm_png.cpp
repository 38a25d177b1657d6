#include "report/ppm_png.h"

#include <zlib.h>

#include <stdexcept>

namespace ec::report {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the header's fields from the front of the text.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view text) : text_(text) {}

  // White space and '#' comments (to the next line feed), then a decimal number.
  std::optional<uint32_t> number() {
    skip_blanks_and_comments();
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::nullopt;
    uint64_t value = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      value = value * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
  }

  // The one white-space character that ends the header.
  bool separator() {
    if (pos_ >= text_.size() || !is_blank(text_[pos_])) return false;
    ++pos_;
    return true;
  }

  std::string_view rest() const { return text_.substr(pos_); }

 private:
  void skip_blanks_and_comments() {
    while (pos_ < text_.size()) {
      if (is_blank(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        const size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 2;  // past the magic
};

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& png, const char (&type)[5], std::string_view data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  const size_t type_at = png.size();
  png.append(type, 4);
  png.append(data);
  const auto* crc_from = reinterpret_cast<const Bytef*>(png.data() + type_at);
  put_be32(png, static_cast<uint32_t>(crc32_z(0, crc_from, 4 + data.size())));
}

// Feeds the Sub-filtered rows to one zlib stream, a row at a time, so the filtered image is
// never held whole.
std::string filtered_zlib_stream(const Pnm& image) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) throw std::bad_alloc();
  const size_t stride = size_t{image.width} * image.channels;
  const size_t bpp = image.channels;
  std::string row(stride + 1, '\0');
  std::string out(deflateBound(&z, (stride + 1) * image.height), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  for (uint32_t y = 0; y < image.height; ++y) {
    const auto* src = reinterpret_cast<const uint8_t*>(image.pixels.data()) + y * stride;
    row[0] = 1;  // Sub
    for (size_t i = 0; i < bpp; ++i) row[1 + i] = static_cast<char>(src[i]);
    for (size_t i = bpp; i < stride; ++i) row[1 + i] = static_cast<char>(src[i] - src[i - bpp]);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const bool last = y + 1 == image.height;
    for (;;) {
      const size_t room = out.size() - z.total_out;  // avail_out is 32-bit
      z.avail_out = static_cast<uInt>(room > UINT32_MAX ? UINT32_MAX : room);
      const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR || (rc == Z_BUF_ERROR && room == 0))
        throw std::runtime_error("deflate failed");
      if (last ? rc == Z_STREAM_END : z.avail_in == 0) break;
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::optional<Pnm> parse_pnm(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '5'))
    return std::nullopt;
  const uint32_t channels = bytes[1] == '6' ? 3 : 1;
  HeaderReader header(bytes);
  const auto width = header.number();
  if (!width) return std::nullopt;
  const auto height = header.number();
  if (!height) return std::nullopt;
  const auto max_value = header.number();
  if (!max_value || *max_value != 255 || !header.separator()) return std::nullopt;
  if (*width < 1 || *width > kMaxPnmSide || *height < 1 || *height > kMaxPnmSide)
    return std::nullopt;
  const uint64_t need = uint64_t{*width} * *height * channels;
  const std::string_view rest = header.rest();
  if (rest.size() < need) return std::nullopt;
  return Pnm{*width, *height, channels, rest.substr(0, need)};
}

std::string encode_png(const Pnm& image) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  ihdr.push_back(8);                                               // bit depth
  ihdr.push_back(static_cast<char>(image.channels == 3 ? 2 : 0));  // colour type
  ihdr.append(3, '\0');                                            // compression, filter, interlace
  put_chunk(png, "IHDR", ihdr);
  const std::string idat = filtered_zlib_stream(image);
  png.reserve(png.size() + idat.size() + 24);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

std::optional<std::string> png_from_pnm(std::string_view bytes) {
  const auto image = parse_pnm(bytes);
  if (!image) return std::nullopt;
  return encode_png(*image);
}

}  // namespace ec::report
