// Release version numbers: what counts as one, and which of two is newer.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/version.h"

namespace ec {
namespace {

// One to three numbers are read and the absent ones are zero, so "v1.4" is 1.4.0. Surrounding
// white space, leading "v"s and anything from a "-" or "+" on are left out. Leading zeros do not
// make a number octal: "010" is 10. 4294967295 is the largest value 32 bits hold; one more is
// refused below.
TEST(ParseVersion, Accepted) {
  struct Case {
    const char* text;
    Version version;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},         {"v1.4", {1, 4, 0}},
      {" vv2 \n", {2, 0, 0}},       {"1.5.0-rc1", {1, 5, 0}},
      {"1.5.0+build.7", {1, 5, 0}}, {"1.5-rc.1+x-y", {1, 5, 0}},
      {"007.010.0", {7, 10, 0}},    {"4294967295.0.1", {4294967295u, 0, 1}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.version) << c.text;
  }
}

// Digits must be ASCII: the "１" in "１.2" is a full-width character. Empty parts, signs and a
// fourth number are refused instead of being skipped.
TEST(ParseVersion, Refused) {
  for (const char* text : {"1.2.3.4", "1..2", "x", "", "v", "1.", ".1", "1.2.x", "4294967296",
                           "1.-2", "-1.2", "+1.2", "1 .2", "1.2 3", "１.2", "0x10"})
    EXPECT_FALSE(parse_version(text)) << text;
}

// Numbers are compared as numbers, so 1.10 is newer than 1.9.9. When they are equal, only a
// release against a pre-release counts as newer; rc2 does not replace rc1. If either text is no
// version the answer is false, so no update is offered for it.
TEST(IsNewer, ComparesNumbersThenPreReleases) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"v1.4.0", "1.4.0", false},
      {"1.4.0", "1.4.0-rc1", true},
      {"1.10", "1.9.9", true},
      {"1.9.9", "1.10", false},
      {"2", "1.99.99", true},
      {"1.4.0-rc2", "1.4.0-rc1", false},
      {"1.4.0-rc1", "1.4.0", false},
      {"1.4.0+build2", "1.4.0+build1", false},
      {"1.4.0", "1.4.0+meta-data", false},  // "-" after "+" is not a pre-release
      {"1.4.1-rc1", "1.4.0", true},
      {"1.2.3.4", "1.0", false},
      {"1.5", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(LauncherVersion, TheBuildsOwnUnlessATestNamesOne) {
  {
    test::EnvVar unset("EC_UPDATE_VERSION", std::nullopt);
    // This literal has to follow the launcher's own version number. The second call below shows
    // that the variable is read on each call, not remembered from the first.
    EXPECT_EQ(launcher_version(), "0.1.1");
  }
  test::EnvVar forced("EC_UPDATE_VERSION", "0.2.0");
  EXPECT_EQ(launcher_version(), "0.2.0");
}

}  // namespace
}  // namespace ec
