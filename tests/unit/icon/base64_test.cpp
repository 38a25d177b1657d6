/*
 * Checks the Base64 encoding of byte strings, then the data URL that puts a file's encoded bytes
 * after its MIME type.
 */
#include <gtest/gtest.h>

#include "icon/base64.h"
#include "support/temp_dir.h"

namespace ec::icon {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // The zero bytes need their explicit length: read as a C string they would end at the first NUL
  // and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the last two letters of the alphabet
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(DataUrl, EncodesTheFileOrGivesNothing) {
  test::TempDir dir;
  test::write_text(dir / "icon.png", "foobar");
  EXPECT_EQ(data_url(dir / "icon.png", "image/png"), "data:image/png;base64,Zm9vYmFy");
  // Five bytes leave two in the last group of three, so one "=" pads the result.
  test::write_text(dir / "short.png", "fooba");
  EXPECT_EQ(data_url(dir / "short.png", "image/png"), "data:image/png;base64,Zm9vYmE=");
  EXPECT_EQ(data_url(dir / "missing.png", "image/png"), std::nullopt);
  EXPECT_EQ(data_url(dir.path(), "image/png"), std::nullopt);  // a folder is not readable as a file
}

}  // namespace
}  // namespace ec::icon
