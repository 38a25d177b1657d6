// The install marker and the "updated from" rule.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/marker.h"

namespace ec {
namespace {

using test::TempDir;

// HOME must point at the temporary folder before marker_path() is called, because the expected
// path lies beneath it. That also keeps write_marker from touching the real home folder.
TEST(Marker, CompactJsonInKeyOrderAndBack) {
  TempDir home;
  test::EnvVar h("HOME", home.path().string());
  EXPECT_EQ(marker_path(),
            home / "Library/Application Support/ember-crown-recomp/app-updated.json");
  Updated u{"1.4.0", "1.5.0", 1700000000};
  // The literal pins the exact bytes: no spaces, from before to before at, and the time as a bare
  // number.
  EXPECT_EQ(marker_text(u), R"({"from":"1.4.0","to":"1.5.0","at":1700000000})");
  write_marker(u);  // creates the data root
  EXPECT_EQ(test::read_text(marker_path()), marker_text(u));
  EXPECT_EQ(read_marker(marker_path()), u);
}

TEST(Marker, AnythingElseIsNoMarker) {
  TempDir dir;
  EXPECT_EQ(read_marker(dir / "missing.json"), std::nullopt);
  // The first two are not complete JSON and the third is not an object. The rest each spoil one
  // thing: at is missing, negative, quoted or fractional, or from is a number.
  for (const char* text :
       {"", "{", "[]", R"({"from":"1","to":"2"})", R"({"from":"1","to":"2","at":-5})",
        R"({"from":1,"to":"2","at":5})", R"({"from":"1","to":"2","at":"5"})",
        R"({"from":"1","to":"2","at":1.5})"}) {
    test::write_text(dir / "m.json", text);
    EXPECT_EQ(read_marker(dir / "m.json"), std::nullopt) << text;
  }
}

TEST(Marker, WriteFailuresAreIgnored) {
  TempDir home;
  // A regular file named Library stops folders from being created below it, even for root, which
  // permissions alone would not. The test also fails if write_marker throws.
  test::write_text(home / "Library", "a file where a folder should be");
  test::EnvVar h("HOME", home.path().string());
  write_marker({"1", "2", 3});
  EXPECT_EQ(read_marker(marker_path()), std::nullopt);
}

TEST(UpdatedFrom, OnlyForTheRunningVersionBuiltBeforeTheInstall) {
  // The v in front of the version here and the bare 1.5.0 in the cases show that a leading v does
  // not count in the comparison.
  const Updated marker{"1.4.0", "v1.5.0", 1000};
  struct Case {
    std::optional<Updated> marker;
    const char* current;
    std::optional<uint64_t> built_at;
    std::optional<std::string> from;
  };
  // The build time must be strictly below the marker's 1000: 999 gives 1.4.0, while 1000 and 1001
  // give nothing. A build time of 0 gives nothing either, although 0 < 1000, just like an absent
  // one.
  const Case cases[] = {
      {marker, "1.5.0", 999, "1.4.0"}, {marker, "vv1.5.0", 1, "1.4.0"},
      {marker, "1.5.0", 1000, {}},     {marker, "1.5.0", 1001, {}},
      {marker, "1.5.0", 0, {}},        {marker, "1.5.0", {}, {}},
      {marker, "1.5.1", 999, {}},      {std::nullopt, "1.5.0", 999, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updated_from(c.marker, c.current, c.built_at), c.from)
        << c.current << " built " << c.built_at.value_or(12345);
}

}  // namespace
}  // namespace ec
