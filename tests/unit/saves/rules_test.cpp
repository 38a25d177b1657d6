// The pure rules of saves: names, ids, path components, the extra environment lines, archive
// member places, export targets and backup stamps.
#include <gtest/gtest.h>

#include <string>

#include "core/extra_env.h"
#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/names.h"
#include "support/expect.h"

namespace ec {
namespace {

TEST(SlotNames, FollowTheTitleIdRule) {
  // The nine-character title id must come first, in capitals, and the whole name may take 64
  // bytes: 9 + 55 passes and 9 + 56 does not.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"BLUS47001", true},  // the title id alone
      {"BLUS4700", false},  // its first 8 characters
      {"BLUS47001PROFILE-01_a", true},
      {"BLUS47001" + std::string(55, 'A'), true},   // 64 bytes
      {"BLUS47001" + std::string(56, 'A'), false},  // 65 bytes
      {"BLUS47001.BAK", false},
      {"blus47001", false},
      {"XBLUS47001", false},
      {"BLUS47001/..", false},
      {"BLUS47001 A", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_slot(c.name), c.valid) << c.name;
    // check_slot must accept exactly the names valid_slot does, since it differs in that it
    // carries a message for the refusal.
    EXPECT_EQ(check_slot(c.name).has_value(), c.valid) << c.name;
  }
  EXPECT_ERROR(check_slot("BLUS47001.BAK"), "\"BLUS47001.BAK\": not a Ember Crown save");
}

TEST(SlotNames, RefusalsQuoteTheNameWithEscapes) {
  EXPECT_ERROR(check_slot("a\"b\\c\nd\te\x01"),
               "\"a\\\"b\\\\c\\nd\\te\\u{1}\": not a Ember Crown save");
  EXPECT_EQ(debug_quoted(std::string("x\0y", 3)), "\"x\\0y\"");
  EXPECT_EQ(debug_quoted("Olá"), "\"Olá\"");
  // Outside text is cut before it goes into a message.
  EXPECT_EQ(debug_quoted(std::string(300, 'a')), "\"" + std::string(200, 'a') + "…\"");
}

TEST(Rpcs3Users, AreExactlyEightDigits) {
  EXPECT_TRUE(is_rpcs3_user("00000001"));
  EXPECT_TRUE(is_rpcs3_user("12345678"));
  // The last one starts with a full-width digit one. It looks like eight digits but is not ASCII,
  // so a check by Unicode digit class would wrongly let it in.
  for (const char* user : {"1234567", "0000000a", "123456789", "", "0000 001", "１2345678"})
    EXPECT_FALSE(is_rpcs3_user(user)) << user;
  EXPECT_EQ(not_an_rpcs3_user("1234567"), "\"1234567\": not an RPCS3 user folder");
}

TEST(BackupIds, AreShortWordsNotHidden) {
  // A dot is refused at any position, which rules out hidden names and ".." together. The limit is
  // 128 bytes.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"20250131-142530-port-auto", true},
      {"a", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"", false},
      {".hidden", false},
      {"a.b", false},
      {"../x", false},
      {"a b", false},
      {"-leading-dash", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
}

TEST(PathComponents, SafeOnesStayWhereTheyArePut) {
  // Looser than the backup ids: a leading dot is fine, since the name is only required to stay one
  // component of at most 255 bytes. The NUL case needs its explicit length, and matters because C
  // path calls would stop at the NUL and use "a".
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"SAVE.DAT", true},
      {".hidden", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_component(c.name), c.safe) << c.name;
}

TEST(ExtraEnv, ParsesLinesAsTheGameGetsThem) {
  const std::string text =
      "# comment\n"
      "  export PS3_AA=\"smaa\"  \n"
      "\n"
      "FOO = bar baz \n"
      "export =x\n"
      "BAD-NAME=1\n"
      "no equals sign\n"
      "export\n"
      "Q=\"\"quoted\"\"\n"
      "EMPTY=\n"
      "URL=a=b\r\n"
      "PS3_AA=fxaa";
  // Duplicates stay in the list in line order. The value is split off at the first "=", so "a=b"
  // survives whole, and surrounding blanks, the carriage return and every outer quote are
  // stripped. Names that are empty or contain a hyphen drop their line.
  const EnvList want = {{"PS3_AA", "smaa"}, {"FOO", "bar baz"}, {"Q", "quoted"},
                        {"EMPTY", ""},      {"URL", "a=b"},     {"PS3_AA", "fxaa"}};
  EXPECT_EQ(parse_extra_env(text), want);
  EXPECT_EQ(extra_var(text, "PS3_AA"), "fxaa");  // the last line wins
  EXPECT_EQ(extra_var(text, "EMPTY"), "");
  // An empty value and a missing name are different answers: "" against nullopt.
  EXPECT_EQ(extra_var(text, "MISSING"), std::nullopt);
  EXPECT_EQ(extra_var("export X=1", "X"), "1");
  // "export" with nothing after it is not a prefix to drop: the line has no "=".
  EXPECT_TRUE(parse_extra_env("export ").empty());
}

TEST(MemberPlaces, MapMembersToSlotsOrIgnoreThem) {
  // The first component that is a valid slot name is the slot, and exactly one component must
  // follow it as the file. In BLUS47001A/BLUS47001B/SAVE.DAT two follow the first slot, so the
  // member is ignored. Leading folders are allowed, but one unsafe component anywhere refuses the
  // member.
  struct Case {
    std::string member;
    std::optional<MemberPlace> place;
  } cases[] = {
      {"BLUS47001X/SAVE.DAT", MemberPlace{"BLUS47001X", "SAVE.DAT"}},
      {"savedata/BLUS47001X/SAVE.DAT", MemberPlace{"BLUS47001X", "SAVE.DAT"}},
      {"a/b/c/BLUS47001X/ICON0.PNG", MemberPlace{"BLUS47001X", "ICON0.PNG"}},
      {"BLUS47001X/.hidden", MemberPlace{"BLUS47001X", ".hidden"}},
      {"BLUS47001X/sub/FILE", std::nullopt},  // a nested folder inside a slot
      {"__MACOSX/BLUS47001X/SAVE.DAT", std::nullopt},
      {"BLUS47001X/__MACOSX", std::nullopt},
      {"BLUS47001X", std::nullopt},
      {"ember-crown-saves.json", std::nullopt},
      {"other/file.txt", std::nullopt},
      {"../BLUS47001X/SAVE.DAT", std::nullopt},
      {"BLUS47001X/../SAVE.DAT", std::nullopt},
      {"./BLUS47001X/SAVE.DAT", std::nullopt},
      {"/BLUS47001X/SAVE.DAT", std::nullopt},  // absolute: an empty first component
      {"BLUS47001X//SAVE.DAT", std::nullopt},
      {"C:/BLUS47001X/SAVE.DAT", std::nullopt},
      {"BLUS47001X/a:b", std::nullopt},
      {std::string("BLUS47001X/a\0b", 14), std::nullopt},
      {"BLUS47001X/" + std::string(256, 'a'), std::nullopt},
      {"BLUS47001X/" + std::string(255, 'a'), MemberPlace{"BLUS47001X", std::string(255, 'a')}},
      // Only the first slot-like component counts.
      {"BLUS47001A/BLUS47001B/SAVE.DAT", std::nullopt},
      {"BLUS47001.BAK/SAVE.DAT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(member_place(c.member), c.place) << c.member;
}

TEST(ExportTargets, GetZipAppendedUnlessPresentInAnyCase) {
  // Blanks around the path are trimmed first. The extension is compared without case, but the
  // spelling the user gave is kept.
  struct Case {
    std::string dest;
    std::string target;
  } cases[] = {
      {"  /tmp/out \n", "/tmp/out.zip"},
      {"/tmp/out.zip", "/tmp/out.zip"},
      {"/tmp/out.ZIP", "/tmp/out.ZIP"},
      {"/tmp/out.Zip", "/tmp/out.Zip"},
      {"/tmp/out.tar", "/tmp/out.tar.zip"},
      {"/tmp/.zip", "/tmp/.zip.zip"},  // a hidden file's name is no extension
      {"/tmp/out.zipx", "/tmp/out.zipx.zip"},
  };
  for (const auto& c : cases) {
    auto target = export_target(c.dest);
    ASSERT_OK(target);
    EXPECT_EQ(target->string(), c.target) << c.dest;
  }
  EXPECT_ERROR(export_target(" \t\n"), "no file chosen");
}

TEST(BackupStamps, AreUtcCalendarTimes) {
  EXPECT_EQ(backup_stamp(0), "19700101-000000");
  // 1738333530 is 20119 whole days plus 51930 seconds, which is 14:25:30. The result does not
  // depend on the time zone of the machine.
  EXPECT_EQ(backup_stamp(1738333530), "20250131-142530");
  // 2000 is a leap year although it ends a century, because it divides by 400.
  EXPECT_EQ(backup_stamp(951782400), "20000229-000000");  // a leap day
}

}  // namespace
}  // namespace ec
