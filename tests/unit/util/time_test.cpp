#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/time.h"

namespace ec {
namespace {

TEST(UtcText, CivilFromDays) {
  struct Case {
    uint64_t secs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {951782400, "2000-02-29 00:00:00"},  // leap day of a year divisible by 400
      {1709967900, "2024-03-09 07:05:00"},
      {4107542399, "2100-02-28 23:59:59"},  // 2100 is not a leap year...
      {4107542400, "2100-03-01 00:00:00"},  // ...so March follows February 28
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},  // the year grows past four digits
  };
  for (const auto& c : cases) EXPECT_EQ(utc_text(c.secs), c.text) << c.secs;
}

TEST(Mtime, ReadsFilesAndMissesMissingOnes) {
  test::TempDir dir;
  test::write_text(dir / "f", "x");
  auto t = mtime(dir / "f");
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(static_cast<double>(*t), static_cast<double>(now_secs()), 60);
  EXPECT_FALSE(mtime(dir / "missing").has_value());
}

}  // namespace
}  // namespace ec
