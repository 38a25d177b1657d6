/*
 * Checks the path from binary PPM and PGM bytes to a PNG: the header parser, the encoder, and a
 * streaming form that must give the same PNG. Many inputs come from pnm, which puts seeded noise
 * behind a header. Two tiny images are compared byte by byte, and larger ones go through pngcheck
 * and libpng, so the encoder is not judged by its own output. The stream tests then take the
 * whole-bytes result as their reference and feed the reader through PieceSource, which sets the
 * piece size, injects errors and records what was asked for.
 */
#include "report/ppm_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>

#include "support/temp_dir.h"
#include "util/process.h"

namespace ec::report {
namespace {

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run.
// pixel_bytes is not checked against the header, which lets a case be too short or too long on
// purpose.
std::string pnm(const std::string& header, size_t pixel_bytes, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string out = header;
  for (size_t i = 0; i < pixel_bytes; ++i) out.push_back(static_cast<char>(gen() & 0xFF));
  return out;
}

// Rejected cases leave the three sizes at 0; the loop skips them before it compares sizes.
struct ParseCase {
  const char* what;
  std::string bytes;
  bool valid;
  uint32_t width = 0, height = 0, channels = 0;
};

TEST(ParsePnm, AcceptsOnlyCompleteEightBitBinaryPpmAndPgm) {
  // Exactly one blank separates the maximum from the pixels: in "P5 2 1 255\n \n" the line feed is
  // that blank, and the space and second line feed are the two grey samples. A comment may start
  // right after the magic or a number, and it ends only at a line feed.
  const ParseCase cases[] = {
      {"plain P6", pnm("P6\n4 3\n255\n", 36), true, 4, 3, 3},
      {"plain P5", pnm("P5 4 3 255 ", 12), true, 4, 3, 1},
      {"comment after the magic", pnm("P6\n# made by the game\n2 2\n255\n", 12), true, 2, 2, 3},
      {"comments and every blank kind", pnm("P5#c1\n\t\f\r 2#c2\n#c3\n 1\r\n# c4\n255\r", 2), true,
       2, 1, 1},
      {"no blank after the magic", pnm("P52 1 255\n", 2), true, 2, 1, 1},
      {"leading zeros", pnm("P5 02 01 0255\n", 2), true, 2, 1, 1},
      {"extra bytes ignored", pnm("P5 1 1 255\n", 5), true, 1, 1, 1},
      {"largest side", pnm("P5 16384 1 255\n", 16384), true, 16384, 1, 1},
      {"pixel bytes look like blanks", "P5 2 1 255\n \n", true, 2, 1, 1},
      {"ASCII PPM", "P3 1 1 255\n1 2 3\n", false},
      {"PBM", pnm("P4 8 1 255\n", 8), false},
      {"lower-case magic", pnm("p6 1 1 255\n", 3), false},
      {"empty", "", false},
      {"magic only", "P6", false},
      {"16-bit maximum", pnm("P6 1 1 65535\n", 6), false},
      {"maximum 254", pnm("P5 1 1 254\n", 1), false},
      {"zero width", pnm("P5 0 1 255\n", 1), false},
      {"zero height", pnm("P5 1 0 255\n", 1), false},
      {"side above 16384", pnm("P5 16385 1 255\n", 16385), false},
      {"number overflows", pnm("P5 99999999999999999999 1 255\n", 1), false},
      {"sign is not a digit", pnm("P5 +1 1 255\n", 1), false},
      {"no separator after the maximum", "P5 1 1 255", false},
      {"separator is not white space", "P5 1 1 255xA", false},
      {"comment runs to the end", "P5 1 1 #255\n", false},
      {"comment without its line feed", "P5 1 1# 255", false},
      {"one pixel byte short", pnm("P6 2 2 255\n", 11), false},
      {"header stops early", "P6 2", false},
  };
  for (const auto& c : cases) {
    const auto got = parse_pnm(c.bytes);
    ASSERT_EQ(got.has_value(), c.valid) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->width, c.width) << c.what;
    EXPECT_EQ(got->height, c.height) << c.what;
    EXPECT_EQ(got->channels, c.channels) << c.what;
    EXPECT_EQ(got->pixels.size(), size_t{c.width} * c.height * c.channels) << c.what;
    // Comparing end pointers shows that pixels is a view into c.bytes, not a copy, so the input
    // must outlive the parsed image. The "extra bytes ignored" case has 5 bytes for one grey
    // pixel, so its view ends 4 before the end.
    EXPECT_EQ(
        got->pixels.data() + got->pixels.size(),
        c.bytes.data() + c.bytes.size() - (c.what == std::string("extra bytes ignored") ? 4 : 0))
        << c.what;
  }
}

// Reads a PNG integer, high byte first: 00 00 00 0D gives 13. The cast to uint8_t matters where
// char is signed, because a byte such as 0x9c would otherwise be sign-extended and set all the
// higher bits. The caller must make sure that four bytes exist at the offset.
uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

TEST(EncodePng, OnePixelGreyIsTheSubFilterByteAndTheGreyByte) {
  const auto png = png_from_pnm("P5 1 1 255\n\x9c");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. After the 8-byte
  // signature that puts the IHDR length at 8, its type at 12, the width at 16, the height at 20
  // and the depth at 24.
  EXPECT_EQ(be32(*png, 8), 13u);
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(*png, 16), 1u);
  EXPECT_EQ(be32(*png, 20), 1u);
  // The length 5 is needed because the literal holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(png->substr(24, 5), std::string("\x08\x00\x00\x00\x00", 5));  // depth 8, colour type 0
  // Signature 8, chunk framing 12 and IHDR data 13 put the next chunk at 33.
  const size_t idat = 8 + 12 + 13;
  EXPECT_EQ(png->substr(idat + 4, 4), "IDAT");
  const uint32_t len = be32(*png, idat);
  std::string raw(16, '\0');
  // On input this is the room in raw; uncompress replaces it with the number of bytes written.
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(png->data() + idat + 8), len),
            Z_OK);
  EXPECT_EQ(raw.substr(0, raw_len), std::string("\x01\x9c", 2));
  // The IDAT data starts at idat + 8 and its CRC takes 4 more bytes, so the next chunk is at idat
  // + 12 + len. Taking the rest of the string also proves that there is one IDAT and nothing after
  // IEND.
  EXPECT_EQ(png->substr(idat + 12 + len), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

TEST(EncodePng, RowsAreSubFilteredModulo256) {
  // Two RGB pixels per row: the second pixel is stored as its difference from the first.
  const auto png = png_from_pnm(std::string("P6 2 1 255\n\x10\xF0\x00\x05\x10\xFF", 17));
  ASSERT_TRUE(png);
  EXPECT_EQ(static_cast<uint8_t>((*png)[25]), 2);  // colour type RGB
  const size_t idat = 8 + 12 + 13;
  std::string raw(16, '\0');
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(png->data() + idat + 8), be32(*png, idat)),
            Z_OK);
  // Filter byte 1, the first pixel unchanged, then the differences modulo 256: 05 - 10 = F5, 10 -
  // F0 = 20, FF - 00 = FF (hex).
  EXPECT_EQ(raw.substr(0, raw_len), std::string("\x01\x10\xF0\x00\xF5\x20\xFF", 7));
}

// Decodes with libpng into 8-bit samples of the PNG's own format.
std::optional<std::string> decode_with_libpng(const std::string& png, uint32_t channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The format must be set after the begin call, which fills in the file's own, and before
  // PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

TEST(EncodePng, PassesPngcheckAndDecodesToTheSamePixels) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string gradient = "P6\n# gradient\n320 200\n255\n";
  // The cast wraps x at 256, so each row jumps from 255 back to 0 while the Sub difference stays
  // 1.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      gradient += {static_cast<char>(x), static_cast<char>(y), static_cast<char>(x ^ y)};
  const Case cases[] = {
      {"gradient.png", gradient},
      {"noise.png", pnm("P6 37 23 255\n", 37 * 23 * 3, 5)},
      {"grey.png", pnm("P5 129 65 255\n", 129 * 65, 6)},
      {"column.png", pnm("P5 1 300 255\n", 300, 7)},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto image = parse_pnm(c.bytes);
    ASSERT_TRUE(image) << c.name;
    const std::string png = encode_png(*image);
    test::write_text(dir / c.name, png);
    EXPECT_EQ(run_quiet({"pngcheck", "-q", (dir / c.name).string()}), 0) << c.name;
    const auto pixels = decode_with_libpng(png, image->channels);
    ASSERT_TRUE(pixels) << c.name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary pixels.
    EXPECT_TRUE(*pixels == image->pixels) << c.name;
  }
}

// Gives `bytes` in pieces of at most `piece` bytes (and never more than asked), failing after
// `fail_after` bytes; notes the largest request and how much it gave.
struct PieceSource {
  std::string_view bytes;
  size_t piece;
  size_t fail_after = SIZE_MAX;
  size_t given = 0;
  size_t largest_request = 0;

  // The returned function holds a pointer to this object, so the source must stay in place while
  // the reader is used.
  ReadSome reader() {
    return [this](std::span<char> into) -> std::optional<size_t> {
      largest_request = std::max(largest_request, into.size());
      if (given >= fail_after) return std::nullopt;
      // The subtractions cannot wrap, since given never passes either limit. With 10 bytes, piece
      // 4 and fail_after 6, the calls give 4, then 2, then an error; without a failure point, 0
      // marks the end.
      const size_t n = std::min({into.size(), piece, bytes.size() - given, fail_after - given});
      std::memcpy(into.data(), bytes.data() + given, n);
      given += n;
      return n;
    };
  }
};

TEST(PngFromPnmStream, GivesWhatTheWholeBytesGiveInPiecesOfAnySize) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const std::string frame = pnm("P6\n300 200\n255\n", 300 * 200 * 3, 8);  // several batches
  // With 64 KiB batches, the ceiling checked in the next test, 16 grey rows of 4000 bytes fit and
  // the 17th is left alone, while two of the widest RGB rows (49,152 bytes each) do not fit
  // together. substr(15) skips the frame's 15-byte header.
  const Case cases[] = {
      {"RGB frame of several batches", frame, true},
      {"grey, a last batch of one row", pnm("P5 4000 17 255\n", 4000 * 17, 9), true},
      {"widest RGB row, a row a batch", pnm("P6 16384 3 255\n", 16384 * 3 * 3, 10), true},
      {"one grey pixel", std::string("P5 1 1 255\n\x9c"), true},
      {"extra bytes after the pixels", frame + std::string(10000, 'x'), true},
      {"comment longer than a read piece",
       "P6\n#" + std::string(9000, 'c') + "\n300 200\n255\n" + frame.substr(15), true},
      {"16-bit maximum", pnm("P6 2 2 65535\n", 24), false},
      {"damaged magic", "P7" + frame.substr(2), false},
      {"header ends the file", "P6 300 200 255", false},
      {"comment runs to the end", "P6 300 #200 255\n", false},
      {"one pixel byte short", frame.substr(0, frame.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto whole = png_from_pnm(c.bytes);
    ASSERT_EQ(whole.has_value(), c.valid) << c.what;
    // Pieces of 1 and 7 bytes split the header and the 3-byte pixels at odd places; the last size
    // hands over everything asked for.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, c.bytes.size() + 1}) {
      PieceSource source{c.bytes, piece};
      const auto streamed = png_from_pnm_stream(source.reader());
      EXPECT_TRUE(streamed == whole) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(PngFromPnmStream, ReadsByBatchesOfRowsAndNoFurtherThanThePixels) {
  // 1000 x 300 RGB: 900,000 pixel bytes, then a tail as long again that must stay unread.
  const std::string frame = pnm("P6 1000 300 255\n", 1000 * 300 * 3, 11);
  const std::string bytes = frame + std::string(frame.size(), '\0');
  // With no piece limit, the recorded sizes depend only on what the reader asks for.
  PieceSource source{bytes, SIZE_MAX};
  const auto png = png_from_pnm_stream(source.reader());
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, *png_from_pnm(frame));
  EXPECT_LE(source.largest_request, size_t{64} << 10);
  EXPECT_LE(source.given, frame.size() + 4096);
}

TEST(PngFromPnmStream, AReadErrorGivesNothing) {
  const std::string frame = pnm("P6 300 200 255\n", 300 * 200 * 3, 12);
  // The header is 15 bytes, so these errors fall before the first byte, inside the header, 5 bytes
  // into the pixels, halfway, and one byte before the end.
  for (size_t fail_after : {size_t{0}, size_t{5}, size_t{20}, frame.size() / 2, frame.size() - 1}) {
    PieceSource source{frame, 4096, fail_after};
    EXPECT_FALSE(png_from_pnm_stream(source.reader())) << fail_after;
  }
}

}  // namespace
}  // namespace ec::report
