#include "report/ppm_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace ec::report {
namespace {

// zlib settings of the PNG data. A 16 KiB window instead of zlib's 32 KiB still reaches a few
// rows back (a 1920-pixel RGB row is 5761 bytes) and makes level 6 about a third quicker on
// frame dumps, for a stream a few percent longer (bench/ppm).
constexpr int kLevel = 6;
constexpr int kWindowBits = 14;
constexpr int kMemLevel = 8;

// Rows are filtered and deflated in batches of about this many bytes (at least one row).
constexpr size_t kBatchBytes = size_t{64} << 10;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a PPM/PGM header a byte at a time, so it can come in pieces of any size and a long
// comment takes no memory: the magic, then width, height and maximum value, each after any
// white space and '#' comments (to the next line feed), then one white-space character.
class HeaderScanner {
 public:
  // Takes bytes from the front of `bytes` until the header ends or turns out invalid; returns
  // how many it took.
  size_t take(std::string_view bytes) {
    size_t used = 0;
    while (used < bytes.size() && !finished()) step(bytes[used++]);
    return used;
  }

  bool finished() const { return at_ == At::Done || at_ == At::Invalid; }

  // The header's image (pixels still empty), once it ended well.
  std::optional<Pnm> image() const {
    if (at_ != At::Done) return std::nullopt;
    return Pnm{fields_[0], fields_[1], channels_, {}};
  }

 private:
  enum class At { Magic, Kind, Blanks, Comment, Digits, Done, Invalid };

  void step(char c) {
    switch (at_) {
      case At::Magic:
        at_ = c == 'P' ? At::Kind : At::Invalid;
        break;
      case At::Kind:
        channels_ = c == '6' ? 3 : 1;
        at_ = c == '6' || c == '5' ? At::Blanks : At::Invalid;
        break;
      case At::Blanks:
        if (c == '#') {
          at_ = At::Comment;
        } else if (is_digit(c)) {
          value_ = static_cast<uint64_t>(c - '0');
          at_ = At::Digits;
        } else if (!is_blank(c)) {
          at_ = At::Invalid;
        }
        break;
      case At::Comment:
        if (c == '\n') at_ = At::Blanks;
        break;
      case At::Digits:
        if (is_digit(c)) {
          value_ = value_ * 10 + static_cast<uint64_t>(c - '0');
          if (value_ > UINT32_MAX) at_ = At::Invalid;
          break;
        }
        fields_[count_++] = static_cast<uint32_t>(value_);
        if (count_ < 3) {
          at_ = At::Blanks;
          step(c);
        } else {
          at_ = is_blank(c) && sound() ? At::Done : At::Invalid;  // c is the separator
        }
        break;
      case At::Done:
      case At::Invalid:
        break;
    }
  }

  bool sound() const {
    const auto side_ok = [](uint32_t side) { return side >= 1 && side <= kMaxPnmSide; };
    return side_ok(fields_[0]) && side_ok(fields_[1]) && fields_[2] == 255;
  }

  At at_ = At::Magic;
  uint32_t channels_ = 0;
  uint64_t value_ = 0;
  uint32_t fields_[3] = {};  // width, height, maximum value
  int count_ = 0;
};

// The Sub filter of one row: every byte minus the byte one pixel to its left (modulo 256), the
// first pixel as it is. A plain loop over bytes that the optimiser turns into vector code.
void sub_filter(const uint8_t* __restrict row, uint8_t* __restrict out, size_t stride, size_t bpp) {
  for (size_t i = 0; i < bpp; ++i) out[i] = row[i];
  for (size_t i = bpp; i < stride; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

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

size_t batch_rows(size_t stride) { return std::max<size_t>(1, kBatchBytes / stride); }

// Builds a PNG from rows handed over in batches: each batch is Sub-filtered and fed to the one
// zlib stream of the single IDAT chunk, whose length and CRC are filled in at the end.
class PngWriter {
 public:
  explicit PngWriter(const Pnm& image)
      : stride_(size_t{image.width} * image.channels),
        bpp_(image.channels),
        filtered_(batch_rows(stride_) * (stride_ + 1)),
        out_(kBatchBytes) {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    png_.assign("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, image.width);
    put_be32(ihdr, image.height);
    ihdr.push_back(8);                                               // bit depth
    ihdr.push_back(static_cast<char>(image.channels == 3 ? 2 : 0));  // colour type
    ihdr.append(3, '\0');  // compression, filter, interlace
    put_chunk(png_, "IHDR", ihdr);
    idat_at_ = png_.size();
    put_be32(png_, 0);  // the length, once known
    png_.append("IDAT", 4);
  }

  ~PngWriter() { deflateEnd(&z_); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Rows of `stride` bytes each, at most a batch's worth (batch_rows) at a time.
  void add_rows(const uint8_t* rows, size_t count) {
    auto* out = filtered_.data();
    for (size_t y = 0; y < count; ++y, out += stride_ + 1, rows += stride_) {
      out[0] = 1;  // Sub
      sub_filter(rows, out + 1, stride_, bpp_);
    }
    z_.next_in = filtered_.data();
    z_.avail_in = static_cast<uInt>(count * (stride_ + 1));
    deflate_input(Z_NO_FLUSH);
  }

  std::string finish() && {
    deflate_input(Z_FINISH);
    const size_t data_at = idat_at_ + 8;
    const size_t length = png_.size() - data_at;
    for (int i = 0; i < 4; ++i)
      png_[idat_at_ + static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
    const auto* type = reinterpret_cast<const Bytef*>(png_.data() + idat_at_ + 4);
    put_be32(png_, static_cast<uint32_t>(crc32_z(0, type, 4 + length)));
    put_chunk(png_, "IEND", {});
    return std::move(png_);
  }

 private:
  // Deflates all pending input, appending the output to the PNG.
  void deflate_input(int flush) {
    int rc;
    do {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      png_.append(reinterpret_cast<const char*>(out_.data()), out_.size() - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }

  const size_t stride_;
  const size_t bpp_;
  std::vector<uint8_t> filtered_;  // one batch of rows, each behind its filter-type byte
  std::vector<uint8_t> out_;
  z_stream z_{};
  std::string png_;
  size_t idat_at_ = 0;
};

// The bytes `read` gives, in the pieces asked for.
class Input {
 public:
  explicit Input(const ReadSome& read) : read_(read) {}

  // The next bytes as they come (at least one), or nothing at the end or on a read error.
  std::optional<std::string_view> some() {
    if (at_ == held_.size()) {
      held_.resize(kPieceBytes);
      const auto n = read_(held_);
      if (!n || *n == 0 || *n > held_.size()) return std::nullopt;
      held_.resize(*n);
      at_ = 0;
    }
    return std::string_view(held_).substr(at_);
  }
  void used(size_t n) { at_ += n; }

  // Fills all of `into`; false when the bytes end first or reading fails.
  bool fill(std::span<char> into) {
    const size_t held = std::min(held_.size() - at_, into.size());
    std::memcpy(into.data(), held_.data() + at_, held);
    at_ += held;
    for (size_t got = held; got < into.size();) {
      const auto n = read_(into.subspan(got));
      if (!n || *n == 0 || *n > into.size() - got) return false;
      got += *n;
    }
    return true;
  }

 private:
  static constexpr size_t kPieceBytes = 4096;  // the header is read in pieces of this size

  const ReadSome& read_;
  std::string held_;
  size_t at_ = 0;
};

}  // namespace

std::optional<Pnm> parse_pnm(std::string_view bytes) {
  HeaderScanner header;
  const size_t header_bytes = header.take(bytes);
  auto image = header.image();
  if (!image) return std::nullopt;
  const uint64_t need = uint64_t{image->width} * image->height * image->channels;
  const std::string_view rest = bytes.substr(header_bytes);
  if (rest.size() < need) return std::nullopt;
  image->pixels = rest.substr(0, need);
  return image;
}

std::string encode_png(const Pnm& image) {
  PngWriter png(image);
  const size_t stride = size_t{image.width} * image.channels;
  const size_t batch = batch_rows(stride);
  const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
  for (size_t y = 0; y < image.height; y += batch) {
    const size_t rows = std::min<size_t>(batch, image.height - y);
    png.add_rows(pixels + y * stride, rows);
  }
  return std::move(png).finish();
}

std::optional<std::string> png_from_pnm(std::string_view bytes) {
  const auto image = parse_pnm(bytes);
  if (!image) return std::nullopt;
  return encode_png(*image);
}

std::optional<std::string> png_from_pnm_stream(const ReadSome& read) {
  Input input(read);
  HeaderScanner header;
  while (!header.finished()) {
    const auto piece = input.some();
    if (!piece) return std::nullopt;
    input.used(header.take(*piece));
  }
  const auto image = header.image();
  if (!image) return std::nullopt;
  PngWriter png(*image);
  const size_t stride = size_t{image->width} * image->channels;
  const size_t batch = std::min<size_t>(batch_rows(stride), image->height);
  std::vector<char> rows(batch * stride);
  for (size_t y = 0; y < image->height; y += batch) {
    const size_t count = std::min<size_t>(batch, image->height - y);
    if (!input.fill(std::span(rows.data(), count * stride))) return std::nullopt;
    png.add_rows(reinterpret_cast<const uint8_t*>(rows.data()), count);
  }
  return std::move(png).finish();
}

}  // namespace ec::report
