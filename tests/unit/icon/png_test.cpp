/*
 * Checks the PNG decoder and encoder against sources that do not share their code. Decoding is
 * compared with pictures written by the Python program, and encoding with pngcheck, netpbm and
 * libpng's own filter choices. Round trips then tie the two directions together. The tests need
 * python3, pngcheck and pngtopam to be installed, and the fixture makes its pictures once for all
 * of its tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "icon/compose.h"
#include "icon/png.h"
#include "libpng_reference.h"
#include "make_pngs.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/child.h"
#include "util/files.h"
#include "util/process.h"

namespace ec::icon {
namespace {
namespace fs = std::filesystem;

// A file that cannot be read marks the test as failed and yields an empty string, so the caller
// carries on without a check of its own. The error is only evaluated when the expectation fails.
std::string file_bytes(const fs::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or("");
}

// Gives every byte a value that depends on its index, wrapping at 256, so that shifted or swapped
// bytes are noticed. The first pixel is 0, 37, 74, 111 and the second starts with 4 * 37 + 1 =
// 149.
Image gradient(uint32_t w, uint32_t h) {
  Image image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<uint8_t>(i * 37 + i / 4);
  return image;
}

// The PNG files made by an independent writer (python's zlib and struct), shared by the tests.
class PythonPngs : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so Python is started a single time. The tests
  // share the folder and must leave its files as they are.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    ASSERT_EQ(run_quiet({"python3", "-c", test::kMakePngs, dir_->path().string()}), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that no dangling pointer is left behind after the suite.
    dir_ = nullptr;
  }
  static fs::path file(const std::string& name) { return dir_->path() / name; }
  // Owned by the suite through SetUpTestSuite and TearDownTestSuite; file() may only be called
  // between the two.
  static test::TempDir* dir_;
};
test::TempDir* PythonPngs::dir_ = nullptr;

TEST_F(PythonPngs, EveryColourTypeAndDepthDecodesToTheExpectedRgba) {
  for (const char* name :
       {"grey1", "grey2", "grey4", "grey4_trns", "grey8_trns", "grey16_trns", "greyalpha8",
        "greyalpha16", "rgb8_trns", "rgb16_trns", "rgba16", "palette1", "palette2_trns", "palette4",
        "palette8_trns", "rgb8_interlaced"}) {
    SCOPED_TRACE(name);
    auto image = decode_png(file_bytes(file(std::string(name) + ".png")));
    ASSERT_OK(image);
    // The size file holds the width and height as text with a space between them, such as "3 2".
    std::istringstream size(test::read_text(file(std::string(name) + ".size")));
    uint32_t w = 0, h = 0;
    size >> w >> h;
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    const std::string expected = file_bytes(file(std::string(name) + ".rgba"));
    // All four channels are compared, so the colour of fully transparent pixels has to survive
    // decoding as well.
    EXPECT_EQ(std::string(image->pixels.begin(), image->pixels.end()), expected);
  }
}

// Both files carry a compressed stream with no pixel data in it. Getting the size message rather
// than a data error shows that the header alone decided. The first side is 0x7fffffff, which is
// 2147483647.
TEST_F(PythonPngs, SizesOutsideTheIconRangeAreRefusedBeforeDecoding) {
  EXPECT_ERROR(decode_png(file_bytes(file("huge.png"))), "2147483647x2147483647: not an icon size");
  EXPECT_ERROR(decode_png(file_bytes(file("wide2m.png"))), "2000000x1: not an icon size");
}

// The limit of 8192 applies to each side by itself: 9000x10 has few pixels and is still refused.
// Only the decoder applies it, since encode_png has to succeed for the oversized cases too.
TEST(DecodePng, IconSizeLimitsAreInclusive) {
  struct Case {
    uint32_t w, h;
    const char* error;  // nullptr: decodes
  };
  for (const Case& c :
       {Case{8192, 1, nullptr}, Case{1, 8192, nullptr}, Case{1, 1, nullptr},
        Case{8193, 1, "8193x1: not an icon size"}, Case{1, 8193, "1x8193: not an icon size"},
        Case{9000, 10, "9000x10: not an icon size"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto png = encode_png(gradient(c.w, c.h));
    ASSERT_OK(png);
    if (c.error) {
      EXPECT_ERROR(decode_png(*png), c.error);
    } else {
      EXPECT_OK(decode_png(*png));
    }
  }
}

TEST(DecodePng, BrokenInputGivesLibpngsMessage) {
  auto png = encode_png(gradient(5, 4));
  ASSERT_OK(png);
  std::string bad_crc = *png;
  bad_crc[29] ^= 1;  // inside IHDR's CRC (8 signature + 8 header + 13 data)
  std::string bad_data = *png;
  // Signature and IHDR take 33 bytes and the next chunk's length and type take 8, so its data
  // starts at 41. Byte 43 is the first one after the two-byte zlib header.
  bad_data[43] ^= 0x55;  // inside the compressed image data
  struct Case {
    std::string name, bytes, error;
  };
  for (const Case& c :
       {Case{"empty", "", "Read Error"}, Case{"text", "this is not a PNG file", "Not a PNG file"},
        Case{"signature only", png->substr(0, 8), "Read Error"},
        Case{"cut in the image data", png->substr(0, png->size() - 20), "Read Error"},
        Case{"header crc", bad_crc, "IHDR: CRC error"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(decode_png(c.bytes), c.error);
  }
  // Only the failure is required here; the wording of the message is left open.
  EXPECT_FALSE(decode_png(bad_data).has_value());
}

// Pixels must return unchanged whatever their alpha, which rules out premultiplying on the way. In
// the 64 x 65 picture the alpha byte takes every value from 0 to 255.
TEST(EncodePng, RoundTripsExactly) {
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{64u, 65u}}) {
    const Image image = gradient(w, h);
    auto png = encode_png(image);
    ASSERT_OK(png);
    auto back = decode_png(*png);
    ASSERT_OK(back);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, image.pixels);
  }
}

TEST(EncodePng, PassesPngcheckAndDecodesWithNetpbm) {
  test::TempDir dir;
  const Image image = gradient(7, 3);
  auto png = encode_png(image);
  ASSERT_OK(png);
  ASSERT_OK(write_atomic(dir / "out.png", *png));
  EXPECT_EQ(run_quiet({"pngcheck", "-q", (dir / "out.png").string()}), 0);

  auto netpbm =
      run_captured(ChildCommand{{"pngtopam", "-alphapam", (dir / "out.png").string()}, {}, {}});
  ASSERT_OK(netpbm);
  ASSERT_EQ(netpbm->status, 0) << netpbm->err;
  const std::string& pam = netpbm->out;
  const auto end = pam.find("ENDHDR\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(pam.find("WIDTH 7\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\n"), std::string::npos)
      << pam.substr(0, end);
  // The pixels follow the 7 characters of "ENDHDR\n" as raw RGBA bytes, in the same order as
  // Image::pixels.
  EXPECT_EQ(pam.substr(end + 7), std::string(image.pixels.begin(), image.pixels.end()));
}

// A picture with what real art has: smooth gradients, fine noise, flat areas and transparency.
Image picture(uint32_t w, uint32_t h) {
  Image image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  // A fixed seed makes the noise, and with it the filter choices, the same in each run.
  uint32_t state = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of such a generator repeat after short periods.
      // The result lies between 0 and 8.
      const uint32_t noise = (state >> 24) % 9;
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      const bool flat = x > w / 2 && y > h / 2;
      p[0] = static_cast<uint8_t>(flat ? 200 : x * 255 / w + noise);
      p[1] = static_cast<uint8_t>(flat ? 40 : y * 255 / h + noise);
      p[2] = static_cast<uint8_t>(flat ? 90 : (x * y) % 97 + 2 * noise);
      // For a width of 96, columns 0 to 11 are transparent, columns 12 to 23 have alpha 48 to 92,
      // and the rest are opaque.
      p[3] = static_cast<uint8_t>(x < w / 8 ? 0 : (x < w / 4 ? x * 4 : 255));
    }
  }
  return image;
}

TEST(EncodePng, FiltersEveryRowAsLibpngDoes) {
  // A composed icon: transparent corners, a soft shadow, a gradient and a textured picture.
  const Image image = compose(picture(96, 80), 160);
  // Each row is one filter byte and 160 * 4 pixel bytes, so 160 rows of 641 bytes make 102560.
  const size_t size = size_t{160} * (1 + 160 * 4);
  auto ours = encode_png(image);
  ASSERT_OK(ours);
  const std::string reference = test::filtered_rows(test::libpng_encode(image), size);
  std::set<int> filters;
  for (size_t at = 0; at < size; at += 1 + 160 * 4) filters.insert(reference[at]);
  // Guards the comparison below: a picture that used fewer filters would leave some of the choices
  // untested.
  ASSERT_EQ(filters.size(), 5u) << "the picture should make libpng use all five filters";
  // The rows are compared after inflating, because the same filtered bytes can be compressed in
  // more than one valid way.
  EXPECT_EQ(test::filtered_rows(*ours, size), reference);
}

TEST(PngWriter, WritesGreyRgbAndRgbaRowByRow) {
  test::TempDir dir;
  struct Case {
    PngColour colour;
    std::vector<std::string> netpbm;  // the reader's arguments before the file
    const char* header;               // what it writes before the pixels
  };
  // The reader answers grey with a P5 file and RGB with P6. It leaves out transparency unless
  // -alphapam is given, so the RGBA case asks for it and gets P7.
  const Case cases[] = {
      {PngColour::grey, {"pngtopam"}, "P5\n37 23\n255\n"},
      {PngColour::rgb, {"pngtopam"}, "P6\n37 23\n255\n"},
      {PngColour::rgba,
       {"pngtopam", "-alphapam"},
       "P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const uint32_t w = 37, h = 23;
    PngWriter writer(w, h, c.colour);
    std::string pixels;
    std::vector<uint8_t> row(writer.row_bytes());
    for (uint32_t y = 0; y < h; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * y + i * y);
      writer.add_row(row.data());  // the writer keeps no pointer into the caller's row
      pixels.append(row.begin(), row.end());
    }
    auto png = writer.finish();
    ASSERT_OK(png);
    ASSERT_OK(write_atomic(dir / "out.png", *png));
    EXPECT_EQ(run_quiet({"pngcheck", "-q", (dir / "out.png").string()}), 0);
    Argv argv = c.netpbm;
    argv.push_back((dir / "out.png").string());
    auto netpbm = run_captured(ChildCommand{argv, {}, {}});
    ASSERT_OK(netpbm);
    ASSERT_EQ(netpbm->status, 0) << netpbm->err;
    EXPECT_EQ(netpbm->out, c.header + pixels);
  }
}

// Neither the constructor nor add_row reports anything to the caller; the error comes out of
// finish(). Rows may therefore still be added after a bad header, and a row too many is counted
// rather than written. PNG sides end at 2^31 - 1, so 0x80000000 is the first width beyond the
// format.
TEST(PngWriter, RefusesSizesAndRowCountsItCannotWrite) {
  struct Case {
    uint32_t w, h, rows;
    const char* error;
  };
  for (const Case& c : {Case{0, 4, 4, "Invalid IHDR data"}, Case{4, 0, 0, "Invalid IHDR data"},
                        Case{0x80000000u, 1, 0, "Invalid IHDR data"},
                        Case{4, 4, 3, "3 rows given for a height of 4"},
                        Case{4, 4, 5, "5 rows given for a height of 4"}}) {
    SCOPED_TRACE(c.error);
    PngWriter writer(c.w, c.h, PngColour::rgb);
    // Holds one row of the 4 pixel wide cases, 4 * 3 bytes. The huge width adds no rows, as it
    // would need a far larger buffer.
    const std::vector<uint8_t> row(12, 9);
    for (uint32_t y = 0; y < c.rows; ++y) writer.add_row(row.data());
    EXPECT_ERROR(writer.finish(), c.error);
  }
}

TEST(EncodePng, RefusesAnImpossibleImage) {
  EXPECT_ERROR(encode_png(Image{0, 0, {}}), "Invalid IHDR data");
  // A 2 x 2 picture needs 16 bytes. One byte less must be refused, or the last row would be read
  // past the end of the buffer.
  EXPECT_ERROR(encode_png(Image{2, 2, std::vector<uint8_t>(15)}),
               "2x2: pixel buffer holds 15 bytes");
}

}  // namespace
}  // namespace ec::icon
