// The release feed's addresses and the manifest rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "update/feed.h"

namespace ec {
namespace {

using test::EnvVar;

// Fixes how the feed's addresses are put together, which variables change them, and which manifest
// texts are accepted. The address and switch tests set a variable for one scope and read the
// setting back; the manifest tests pass JSON to read_manifest and look at the members it returns.
// Unreadable JSON or a bad version refuses the whole manifest, while an unusable optional member
// or platform entry leaves it readable, with that part absent.
TEST(Feed, AddressesFollowTheBase) {
  {
    EnvVar unset("EC_UPDATE_BASE", std::nullopt);
    EXPECT_EQ(feed_base(), "https://github.com/ember-crown-recomp/ember-crown-recomp/");
  }
  {
    EnvVar empty("EC_UPDATE_BASE", "");
    EXPECT_EQ(feed_base(), "https://github.com/ember-crown-recomp/ember-crown-recomp/");
  }
  // The base is given without a closing slash and gets one, so that the paths can simply be
  // appended.
  EnvVar mirror("EC_UPDATE_BASE", "http://127.0.0.1:9/mirror");
  EXPECT_EQ(feed_base(), "http://127.0.0.1:9/mirror/");
  // The order matters to the callers: the fixed updater release comes first, the latest release
  // second.
  auto endpoints = feed_endpoints(feed_base());
  EXPECT_EQ(endpoints[0], "http://127.0.0.1:9/mirror/releases/download/updater/latest.json");
  EXPECT_EQ(endpoints[1], "http://127.0.0.1:9/mirror/releases/latest/download/latest.json");
  EXPECT_EQ(release_page("https://x.example/p/", "1.5.0"),
            "https://x.example/p/releases/tag/v1.5.0");
}

TEST(Feed, ChecksOffOnlyForNonEmptyValuesOtherThanZero) {
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  };
  // The value is not trimmed, so " 0" differs from "0" and turns the checks off.
  const Case cases[] = {{std::nullopt, false}, {"", false},   {"0", false},
                        {"1", true},           {"yes", true}, {" 0", true}};
  for (const auto& c : cases) {
    EnvVar var("EC_NO_UPDATE_CHECK", c.value);
    EXPECT_EQ(update_checks_disabled(), c.disabled) << c.value.value_or("(unset)");
  }
}

TEST(Manifest, ReadsTheMembersByTheirRules) {
  // Spaces around the values and both leading v's are dropped. The unknown member and the entry
  // for another platform do not disturb the reading.
  auto m = read_manifest(R"({"version": " vv1.5.0-rc1 ", "notes": "  new things\n",
    "pub_date": " 2025-01-02 ", "extra": [1, 2],
    "platforms": {"darwin-aarch64": {"url": "https://x.example/a.tar.gz",
                                     "signature": "  c2ln \n"},
                  "linux-x86_64": {"url": "https://x.example/b"}}})");
  ASSERT_OK(m);
  EXPECT_EQ(m->version, "1.5.0-rc1");
  EXPECT_EQ(m->notes, "new things");
  EXPECT_EQ(m->pub_date, "2025-01-02");
  EXPECT_EQ(m->url, "https://x.example/a.tar.gz");
  EXPECT_EQ(m->signature, "c2ln");
  EXPECT_TRUE(m->installable());
}

TEST(Manifest, EmptyOrWrongTypedOptionalMembersAreAbsent) {
  // A single number is version enough. Notes made of blanks and a date of the wrong type count as
  // missing and do not refuse the manifest.
  auto m = read_manifest(R"({"version": "2", "notes": "   ", "pub_date": 5})");
  ASSERT_OK(m);
  EXPECT_EQ(m->notes, std::nullopt);
  EXPECT_EQ(m->pub_date, std::nullopt);
  EXPECT_FALSE(m->installable());
}

TEST(Manifest, PlatformEntryNeedsHttpsAndASignature) {
  const char* entries[] = {
      R"({})",
      R"({"platforms": {"darwin-x86_64": {"url": "https://x/a", "signature": "s"}}})",
      R"({"platforms": {"darwin-aarch64": {"url": "http://x/a", "signature": "s"}}})",
      R"({"platforms": {"darwin-aarch64": {"url": "HTTPS://x/a", "signature": "s"}}})",
      R"({"platforms": {"darwin-aarch64": {"url": "https://x/a", "signature": " \t"}}})",
      R"({"platforms": {"darwin-aarch64": {"url": "https://x/a"}}})",
      R"({"platforms": {"darwin-aarch64": "https://x/a"}})",
      R"({"platforms": []})",
  };
  for (const char* entry : entries) {
    auto json = nlohmann::json::parse(entry);
    // The version is added to each entry here, so a missing package is the one thing that can make
    // the result not installable.
    json["version"] = "1.0.0";
    auto m = read_manifest(json.dump());
    ASSERT_OK(m);
    EXPECT_FALSE(m->installable()) << entry;
    EXPECT_EQ(m->version, "1.0.0");
  }
}

TEST(Manifest, RefusedWithoutAVersion) {
  // The last body ends its version with the byte 0xff, which is not valid UTF-8.
  for (const char* body :
       {"", "not json", "<html><body>502 Bad Gateway</body></html>", "[1]", R"("1.0.0")",
        R"({"notes": "x"})", R"({"version": 1})", R"({"version": "1.2.3.4"})",
        R"({"version": "1..2"})", R"({"version": "x"})", "{\"version\": \"1.0\xff\"}"})
    EXPECT_FALSE(read_manifest(body)) << body;
}

TEST(Manifest, NotesAreCutAtCharactersNotBytes) {
  std::string notes;
  // The notes have 3000 + 2000 = 5000 characters in 8000 bytes. The limit of 4000 characters keeps
  // every é and 1000 x's, which is 7000 bytes; a limit in bytes would cut much earlier.
  for (int i = 0; i < 3000; ++i) notes += "é";  // two bytes each
  notes += std::string(2000, 'x');
  nlohmann::json json = {{"version", "1"}, {"notes", notes}};
  auto m = read_manifest(json.dump());
  ASSERT_OK(m);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "é";
  expected += std::string(1000, 'x');
  EXPECT_EQ(m->notes, expected);
}

TEST(Feed, TestHooksReadTheirVariables) {
  EnvVar key("EC_UPDATE_PUBKEY", "a2V5");
  EnvVar ca("EC_UPDATE_CA", "/tmp/ca.pem");
  EnvVar timeout("EC_UPDATE_TIMEOUT", "3");
  EXPECT_EQ(update_public_key(), "a2V5");
  EXPECT_EQ(update_ca_file(), "/tmp/ca.pem");
  EXPECT_EQ(update_timeout(), std::chrono::seconds(3));
  // "3s" is not a plain number, so the default of 300 seconds applies and not the 3 at its start.
  EnvVar bad("EC_UPDATE_TIMEOUT", "3s");
  EXPECT_EQ(update_timeout(), std::chrono::seconds(300));
}

}  // namespace
}  // namespace ec
