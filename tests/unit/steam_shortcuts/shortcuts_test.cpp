// The launcher's entry in a Steam user's shortcuts.vdf, on real files: every byte that is not
// ours stays as it was, the result reads back in our parser and in steam-shortcut-editor.
#include "steam/shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "shortcut_editor.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "support/vdf_builder.h"

namespace ec::steam {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::SteamShortcut;
using test::VdfBuilder;
using namespace std::string_literals;

// A Mac's target, and its app id as python's binascii.crc32 computes it (| 0x80000000).
const std::string kPlay =
    "/Users/p/Library/Application Support/ember-crown-recomp/steam/Play Ember Crown.app/"
    "Contents/MacOS/play";
// The OR with 0x80000000 keeps the top bit set, so the id is at least 2147483648 and does not fit
// a positive int32. The art file names use this unsigned form.
constexpr uint32_t kAppId = 2642980735u;
// The same 32 bits read as signed, which is how the file's int32 field holds them: 2642980735 -
// 4294967296 = -1651986561. Change it together with kAppId and kPlay.
constexpr int32_t kStoredAppId = -1651986561;

// The two foreign entries differ on purpose: one has a negative app id and an icon, the other a
// positive id and an empty icon.
const SteamShortcut kForeignA{-1000001, "Some Emulator", "\"/Applications/Emu.app\"",
                              "\"/Applications/\"", "/tmp/emu.png"};
const SteamShortcut kForeignB{123456, "Tool", "\"/usr/local/bin/tool\"", "\"/usr/local/bin\"", ""};

// Our new entry under `key`, laid out independently of the launcher's code.
std::string our_entry(const std::string& key, const Target& target, const std::string& icon) {
  // Only the entry's own bytes are built, without the list around it, so that a test can splice
  // the result into the middle of an existing file.
  VdfBuilder b;
  test::steam_shortcut_entry(b, key,
                             {kStoredAppId, "Ember Crown", target.exe, target.start_dir, icon});
  return b;
}

// The inode and modification time: a file replaced by a rename gets a new inode.
std::pair<ino_t, long long> identity(const fs::path& file) {
  struct stat info {};
  // A file that cannot be read gives {0, 0}, so two missing files would compare as equal. Call
  // this only where the file is known to exist.
  if (::stat(file.c_str(), &info) != 0) return {0, 0};
  // Nanoseconds are folded in because two writes in one test usually fall within the same second:
  // 2 s and 5 ns become 2000000005.
  return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

// Checks that parsing loses nothing: whatever vdf::parse keeps must be enough for vdf::write_list
// to produce the same bytes again. It runs after both add and remove, so an edit that leaves a
// malformed list is caught as well.
void expect_round_trip(const std::string& bytes) {
  auto parsed = vdf::parse(bytes);
  ASSERT_OK(parsed);
  std::string again;
  vdf::write_list(again, *parsed);
  EXPECT_EQ(again, bytes) << "our parser does not write the file back as it is";
}

// A Steam user's config folder in a temporary directory, new for each test. The members are
// initialised in the order they are declared, and later ones are built from earlier ones (dir,
// then config, then user, file, backup and grid), so keep that order.
class SteamFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path config = dir / "userdata/123/config";
  User user{"123", config};
  Target target = target_for(kPlay);
  fs::path file = config / "shortcuts.vdf";
  fs::path backup = config / "shortcuts.vdf.ember-crown-backup";
  fs::path grid = config / "grid";
  // In the order of art_names: portrait, wide, hero, icon. Each text is different, so an image
  // written under another's name shows up.
  ArtFiles art{"portrait png", "wide png", "hero png", "icon png"};

  // Only the config folder is made. shortcuts.vdf and grid are left out, so a test starts with
  // neither unless it writes them itself.
  void SetUp() override { fs::create_directories(config); }
  // The value expected in the entry's icon field when art is given: the full path of the icon
  // inside grid, named with the unsigned app id.
  std::string icon_path() const { return (grid / (std::to_string(kAppId) + "_icon.png")).string(); }
  // Reads the file from disk at each call, so a test that compares before and after has to keep
  // its own copy of the earlier result.
  std::string bytes() const { return test::read_text(file); }
};

// Pins the derived names to literal values, because Steam finds the entry and its images by them.
// A changed quote or suffix would leave entries written earlier unrecognised.
TEST(SteamNames, AppIdTargetAndArtNames) {
  const Target target = target_for(kPlay);
  EXPECT_EQ(target.exe, "\"" + kPlay + "\"");
  EXPECT_EQ(target.start_dir,
            "\"/Users/p/Library/Application Support/ember-crown-recomp/steam/"
            "Play Ember Crown.app/Contents/MacOS\"");
  EXPECT_EQ(app_id(target), kAppId);
  // An empty program, quoted, still gives an id, and it too has the top bit set.
  EXPECT_EQ(app_id(Target{"\"\"", ""}), 3926221058u);
  // A bare file name has no folder part, so the start folder falls back to the root, in quotes
  // like any other.
  EXPECT_EQ(target_for("play").start_dir, "\"/\"");
  EXPECT_EQ(art_names(kAppId),
            (std::array<std::string, 4>{"2642980735p.png", "2642980735.png", "2642980735_hero.png",
                                        "2642980735_icon.png"}));

  // Both paths are built from HOME, so it points at a temporary folder here and the expected
  // values do not depend on the account that runs the tests.
  test::TempDir home;
  test::EnvVar home_var("HOME", home.path().string());
  EXPECT_EQ(steam_root(), home / "Library/Application Support/Steam");
  EXPECT_EQ(steam_target(),
            target_for(home / "Library/Application Support/ember-crown-recomp/steam/"
                              "Play Ember Crown.app/Contents/MacOS/play"));
}

// The new key is the larger of two numbers: the highest numeric key plus one, and the number of
// entries. With "1", "x", "y", "z" that is max(2, 4) = 4. A leading plus and leading zeros are
// accepted ("+7" and "007" both give 8), while a minus sign, an exponent or spaces make a key
// count only as an entry. The highest 64-bit value must go up to 18446744073709551616 and not wrap
// round to 0.
TEST(SteamNames, NewKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string key;
  } cases[] = {
      {{}, "0"},
      {{"0", "1", "7"}, "8"},
      {{"a", "b"}, "2"},
      {{"0", "1", "2"}, "3"},
      {{"5", "5"}, "6"},
      {{"1", "x", "y", "z"}, "4"},  // at least the number of entries
      {{"+7"}, "8"},
      {{"007"}, "8"},
      {{"-3", "1e3", " 4", "4 ", "+", ""}, "6"},
      {{"18446744073709551615"}, "18446744073709551616"},
      {{"18446744073709551616", "2"}, "3"},  // too large for 64 bits: not a number
  };
  for (const auto& c : cases) {
    std::vector<vdf::Entry> entries;
    // The value is a filler: only the keys and how many there are decide the result.
    for (const auto& k : c.keys) entries.push_back({k, vdf::Value(int32_t{0})});
    EXPECT_EQ(new_key(entries), c.key) << testing::PrintToString(c.keys);
  }
}

// A user is a folder whose name is all digits and not "0", with a real config folder inside. A
// root without userdata gives an empty list and no failure.
TEST(SteamUsers, OnlyNumberedFoldersWithAConfigFolder) {
  test::TempDir root;
  EXPECT_TRUE(users(root.path()).empty()) << "no userdata folder";
  // Of these six, "0", "abc" and "12a" have to be dropped although each has a config folder.
  for (const char* id : {"100", "99", "0", "abc", "12a", "7"})
    fs::create_directories(root / "userdata" / id / "config");
  fs::create_directories(root / "userdata/55");                   // no config folder
  test::write_text(root / "userdata/66/config", "not a folder");  // config is a file
  test::write_text(root / "userdata/77", "a file");
  const auto found = users(root.path());
  ASSERT_EQ(found.size(), 3u);
  // The order is that of text, not of numbers: "100" comes before "7", and "7" before "99".
  EXPECT_EQ(found[0], (User{"100", root / "userdata/100/config"}));
  EXPECT_EQ(found[1].id, "7");
  EXPECT_EQ(found[2].id, "99");
}

// Covers the two ways a user can have no shortcuts yet: no file at all, and a file of zero bytes.
// Both must end in the same bytes, with our entry alone under key "0".
TEST_F(SteamFiles, AFreshFileHoldsOnlyOurEntry) {
  ASSERT_OK(add(user, target, std::nullopt));
  EXPECT_EQ(bytes(), test::steam_shortcuts_vdf(
                         {{kStoredAppId, "Ember Crown", target.exe, target.start_dir, ""}}));
  EXPECT_FALSE(fs::exists(backup)) << "there was nothing to back up";
  EXPECT_FALSE(fs::exists(grid));
  EXPECT_TRUE(user_has(user, target));
  json read = test::editor_read(file);
  // "same" means the editor parsed the file and wrote it back to identical bytes, so the layout is
  // confirmed by a reader that shares no code with ours.
  EXPECT_EQ(read["same"], true);
  EXPECT_EQ(read["file"]["shortcuts"]["0"]["AppName"], "Ember Crown");
  EXPECT_EQ(read["file"]["shortcuts"]["0"]["appid"], kStoredAppId);

  // An empty file is the same as none, and is kept as the backup.
  test::write_text(file, "");
  ASSERT_OK(add(user, target, std::nullopt));
  EXPECT_EQ(bytes(), test::steam_shortcuts_vdf(
                         {{kStoredAppId, "Ember Crown", target.exe, target.start_dir, ""}}));
  EXPECT_EQ(test::read_text(backup), "");
}

// The second add works out the same bytes and must then skip the write. Were it to replace the
// file anyway, the backup would be overwritten with a copy that already holds our entry, and the
// user's original would be lost.
TEST_F(SteamFiles, AddingTwiceRewritesNothing) {
  test::write_text(file, test::steam_shortcuts_vdf({kForeignA}));
  ASSERT_OK(add(user, target, art));
  const std::string once = bytes();
  const std::string backed_up = test::read_text(backup);
  // Taken between the two adds. Equal bytes alone would not show a rewrite, but a new inode or
  // modification time does.
  const auto written = identity(file);
  ASSERT_OK(add(user, target, art));
  EXPECT_EQ(bytes(), once);
  EXPECT_EQ(identity(file), written) << "the file was written again";
  EXPECT_EQ(test::read_text(backup), backed_up);
  EXPECT_FALSE(fs::exists(config / "shortcuts.vdf.ember-crown-tmp"));
}

// Shapes of files other tools and Steam leave. Our entry goes in at `at` (an offset from the
// end); removing it again gives the file back byte for byte.
struct Shape {
  // `make` builds the file and gets a scratch folder for shapes that need one on disk. `key` is
  // the key our entry is expected to receive. `at_from_end` is 2 when the file ends with the
  // markers of the shortcuts list and of the top, and 1 when the top has none.
  std::string name;
  std::function<std::string(const fs::path& scratch)> make;
  size_t at_from_end;
  std::string key;
  bool editor_reads = true;  // the independent reader knows only lists, strings and int32s
};

// Each shape goes through add and then remove. After add, the file must be the old bytes with our
// entry inserted at one place; after remove, it must be the old bytes again, apart from the one
// shape whose keys have a gap.
TEST_F(SteamFiles, KeepsEveryForeignByte) {
  const Shape shapes[] = {
      {"other tools' entries",
       [](auto&) {
         return test::steam_shortcuts_vdf({kForeignA, kForeignB});
       },
       2, "2"},
      {"written by steam-shortcut-editor",
       [](const fs::path& scratch) {
         // Entries as another program lays them out: "Exe" in one and "exe" in the other, most
         // fields left out, and no app id at all in the second. None of the gaps may be filled in.
         return test::editor_write(
             {{"shortcuts",
               {{"0",
                 {{"appid", -7}, {"AppName", "Emu"}, {"Exe", "\"/e\""}, {"tags", {{"0", "x"}}}}},
                {"1", {{"AppName", "No id"}, {"exe", "\"/f\""}, {"LastPlayTime", 1700000000}}}}}},
             scratch / "editor.vdf");
       },
       2, "2"},
      {"lists closed by 0x0B",
       [](auto&) {
         // Each list remembers which marker closed it, so the three 0x0B bytes must not turn into
         // 0x08 when the file is written.
         return VdfBuilder()
             .begin("shortcuts")
             .begin("0")
             .str("AppName", "Old")
             .end(0x0B)
             .end(0x0B)
             .end(0x0B)
             .data();
       },
       2, "1", false},
      {"raw, wide and non-UTF-8 values",
       [](auto&) {
         // Values the launcher never interprets have to survive as raw bytes. The s suffix on the
         // literals with zeros matters: a plain literal would be cut at its first NUL.
         return VdfBuilder()
             .begin("shortcuts")
             .begin("0")
             .str("AppName", "\xff\xfe broken")
             .raw(0x03, "f", "\x01\x02\x03\x04")
             .raw(0x07, "u64", "12345678")
             .raw(0x0A, "i64", "\xff\xff\xff\xff\xff\xff\xff\xff")
             .raw(0x04, "c", "\0\0\0\0"s)
             .raw(0x06, "p", "abcd")
             .wide("w", "\x00\xd8\x41\x00"s)  // a lone surrogate
             .end()
             .end()
             .end()
             .data();
       },
       2, "1", false},
      {"keys in other letter cases",
       [](auto&) {
         // The list has to be found although its key is in capitals, and the keys "0" and "5" make
         // the next one 5 + 1 = 6. The gap between them also makes this the shape where remove
         // changes foreign keys.
         return VdfBuilder()
             .begin("SHORTCUTS")
             .begin("0")
             .str("APPNAME", "A")
             .end()
             .begin("5")
             .str("appname", "B")
             .end()
             .end()
             .end()
             .data();
       },
       2, "6"},
      {"no end marker at the top",
       [](auto&) {
         // Dropping the last byte leaves the marker of the shortcuts list as the end of the file,
         // so our entry goes in one byte from the end. The writer must not add the top marker that
         // was absent.
         std::string b = test::steam_shortcuts_vdf({kForeignA});
         b.pop_back();
         return b;
       },
       1, "1", false},  // the editor always closes the top
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string before = shape.make(dir.path());
    ASSERT_FALSE(before.empty());
    test::write_text(file, before);
    ASSERT_OK(add(user, target, std::nullopt));
    // With a file of 200 bytes and an offset of 2, the first 198 bytes stay in front of our entry
    // and the two end markers follow it.
    const size_t at = before.size() - shape.at_from_end;
    EXPECT_EQ(bytes(), before.substr(0, at) + our_entry(shape.key, target, "") + before.substr(at));
    EXPECT_EQ(test::read_text(backup), before);
    expect_round_trip(bytes());
    if (shape.editor_reads) {
      // The backup holds the bytes from before the add, so reading it gives the editor's view of
      // the old file for comparison.
      json was = test::editor_read(backup), now = test::editor_read(file);
      EXPECT_EQ(now["same"], true);
      // Takes the first list whatever it is called, because one shape spells its key "SHORTCUTS"
      // and the JSON lookup is case sensitive.
      json foreign = now["file"].begin().value();
      ASSERT_TRUE(foreign.contains(shape.key));
      EXPECT_EQ(foreign[shape.key]["Exe"], target.exe);
      foreign.erase(shape.key);
      EXPECT_EQ(foreign, was["file"].begin().value());
    }

    ASSERT_OK(remove(user, target));
    // Only the shape with keys "0" and "5" expects "6", so the key is enough to pick it out. In
    // the others the foreign keys already run 0, 1, ... without a gap, and renumbering changes
    // nothing.
    if (shape.key == "6") {
      // Removing renumbers the entries that stay: "5" becomes "1".
      EXPECT_EQ(bytes(), VdfBuilder()
                             .begin("SHORTCUTS")
                             .begin("0")
                             .str("APPNAME", "A")
                             .end()
                             .begin("1")
                             .str("appname", "B")
                             .end()
                             .end()
                             .end()
                             .data());
    } else {
      EXPECT_EQ(bytes(), before);
    }
    expect_round_trip(bytes());
    // All shapes share one fixture. Without this, the backup check of the next shape could be met
    // by a file left from this one.
    fs::remove(backup);
  }
}

// An entry is ours if its Exe equals our target or its int32 app id equals ours. Here "1" matches
// by the first rule and "3" by the second, so "1" is updated, "3" is dropped and the old "4" moves
// up to "3".
TEST_F(SteamFiles, KeepsOnlyTheFirstOfOurEntriesAndUpdatesIt) {
  const std::string before = VdfBuilder()
                                 .begin("shortcuts")
                                 .begin("0")
                                 .str("AppName", "Emu")
                                 .str("Exe", "\"/e\"")
                                 .end()
                                 // Ours by its Exe, as Steam left it: other letter cases, its
                                 // own keys, an old icon.
                                 .begin("1")
                                 .str("APPID", "not a number")
                                 .str("appname", "Old name")
                                 .str("exe", target.exe)
                                 .str("StartDir", "\"/old\"")
                                 .str("icon", "/old/icon.png")
                                 .i32("LastPlayTime", 1700000000)
                                 .begin("tags")
                                 .str("0", "favourite")
                                 .end()
                                 .end()
                                 .begin("2")
                                 .str("AppName", "Tool")
                                 .str("Exe", "\"/t\"")
                                 .end()
                                 // Ours by its app id, with another program.
                                 .begin("3")
                                 .i32("appid", kStoredAppId)
                                 .str("Exe", "\"/moved\"")
                                 .end()
                                 // Not ours: the app id as a string, another program.
                                 .begin("4")
                                 .str("appid", std::to_string(kAppId))
                                 .str("Exe", "\"/x\"")
                                 .end()
                                 .end()
                                 .end();
  test::write_text(file, before);
  EXPECT_TRUE(user_has(user, target));
  ASSERT_OK(add(user, target, std::nullopt));
  // Entry "1" keeps its key spellings, its field order and the fields we do not set (LastPlayTime
  // and tags). Its "APPID" turns from a string into an int32 in the same position, so the type
  // follows the new value while the key stays as it was.
  EXPECT_EQ(bytes(), VdfBuilder()
                         .begin("shortcuts")
                         .begin("0")
                         .str("AppName", "Emu")
                         .str("Exe", "\"/e\"")
                         .end()
                         .begin("1")
                         .i32("APPID", kStoredAppId)
                         .str("appname", "Ember Crown")
                         .str("exe", target.exe)
                         .str("StartDir", target.start_dir)
                         .str("icon", "")
                         .i32("LastPlayTime", 1700000000)
                         .begin("tags")
                         .str("0", "favourite")
                         .end()
                         .end()
                         .begin("2")
                         .str("AppName", "Tool")
                         .str("Exe", "\"/t\"")
                         .end()
                         .begin("3")
                         .str("appid", std::to_string(kAppId))
                         .str("Exe", "\"/x\"")
                         .end()
                         .end()
                         .end()
                         .data());
  json read = test::editor_read(file);
  EXPECT_EQ(read["same"], true);

  ASSERT_OK(remove(user, target));
  EXPECT_FALSE(user_has(user, target));
  json left = test::editor_read(file)["file"]["shortcuts"];
  // Four entries were left after the add. Removing "1" renumbers "2" and "3" to "1" and "2", so
  // the "/x" program is now found under "2".
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(left["2"]["Exe"], "\"/x\"");
}

TEST_F(SteamFiles, TheArtGoesInTheGridFolder) {
  ASSERT_OK(add(user, target, art));
  const auto names = art_names(kAppId);
  // Names and images are paired by index, so art_names and ArtFiles must keep the same order. No
  // temporary file may remain beside a finished image.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(test::read_text(grid / names[i]), art[i]);
    EXPECT_FALSE(fs::exists(grid / (names[i] + ".tmp")));
  }
  EXPECT_EQ(bytes(), test::steam_shortcuts_vdf({{kStoredAppId, "Ember Crown", target.exe,
                                                 target.start_dir, icon_path()}}));
  // Without art the icon is emptied, also over one set before.
  ASSERT_OK(add(user, target, std::nullopt));
  EXPECT_EQ(bytes(), test::steam_shortcuts_vdf(
                         {{kStoredAppId, "Ember Crown", target.exe, target.start_dir, ""}}));
}

// The art is written before shortcuts.vdf, so a failure there must stop the add while the user's
// file is still untouched. Otherwise the entry could point at an icon that was never written.
TEST_F(SteamFiles, AFailedArtWriteLeavesTheFileAlone) {
  test::write_text(file, test::steam_shortcuts_vdf({kForeignA}));
  const std::string before = bytes();
  const fs::path wide = grid / art_names(kAppId)[1];
  // A folder that is not empty, under the name of the wide image, cannot be replaced by a file,
  // which makes the second of the four images fail.
  fs::create_directories(wide / "inside");
  EXPECT_ERROR(add(user, target, art), wide.string() + ": Is a directory");
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(fs::exists(wide.string() + ".tmp"));

  // The grid folder has to go first, because next a plain file takes its name and no image can be
  // created below it.
  fs::remove_all(grid);
  test::write_text(grid, "a file");
  EXPECT_ERROR(add(user, target, art), grid.string() + ": Not a directory");
  EXPECT_EQ(bytes(), before);
}

// A file that is refused must come through untouched: no edit, no backup and no art. So add has to
// read and check the file before it writes any image.
TEST_F(SteamFiles, RefusesFilesItCannotRead) {
  const std::string whole = test::steam_shortcuts_vdf({kForeignA, kForeignB});
  struct Case {
    std::string name, bytes, add_error;
    // False only for the last case: that file parses, so remove finds no entry of ours and reports
    // false. The other two cannot be parsed, and remove fails with the same text as add.
    bool remove_fails;
  } cases[] = {
      // The reader's own text is passed on as it is.
      {"cut in the middle of an entry", whole.substr(0, whole.size() - 40),
       vdf::parse(whole.substr(0, whole.size() - 40)).error(), true},
      {"bytes after the end", whole + "x",
       "binary VDF: data after the end at byte " + std::to_string(whole.size()), true},
      {"\"shortcuts\" is a string", VdfBuilder().str("shortcuts", "none").end().data(),
       "shortcuts.vdf: \"shortcuts\" is not a list", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_text(file, c.bytes);
    // Starts each case without a grid folder, so the check below sees only what this add did.
    fs::remove_all(grid);
    EXPECT_ERROR(add(user, target, art), c.add_error);
    EXPECT_FALSE(fs::exists(grid)) << "art was written for a file that is refused";
    EXPECT_FALSE(user_has(user, target));
    if (c.remove_fails) {
      EXPECT_ERROR(remove(user, target), c.add_error);
    } else {
      auto removed = remove(user, target);
      ASSERT_OK(removed);
      EXPECT_FALSE(*removed);
    }
    EXPECT_EQ(bytes(), c.bytes);
    EXPECT_FALSE(fs::exists(backup));
  }
}

// The art and the entry are removed independently: images left behind are deleted even when the
// file has no entry of ours. The result tells only whether an entry was removed, so it is false in
// both halves.
TEST_F(SteamFiles, RemovingDeletesTheArtEvenWithoutAnEntry) {
  auto removed = remove(user, target);
  ASSERT_OK(removed);
  EXPECT_FALSE(*removed);
  EXPECT_FALSE(fs::exists(file)) << "no file is made to remove nothing from";

  test::write_text(file, test::steam_shortcuts_vdf({kForeignA}));
  const std::string before = bytes();
  for (const auto& name : art_names(kAppId)) test::write_text(grid / name, "old art");
  // Another id in the same folder shows that deletion goes by our exact four names and not by a
  // pattern such as every file ending in "p.png".
  test::write_text(grid / "123p.png", "another game's art");
  removed = remove(user, target);
  ASSERT_OK(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(fs::exists(backup));
  for (const auto& name : art_names(kAppId)) EXPECT_FALSE(fs::exists(grid / name)) << name;
  EXPECT_EQ(test::read_text(grid / "123p.png"), "another game's art");
}

// replace does not look at the content, so plain words stand in for VDF here. The backup is taken
// before the temporary file is made, and a failure at either step must leave shortcuts.vdf as it
// was.
TEST_F(SteamFiles, ReplacesThroughATemporaryFileAndKeepsABackup) {
  const std::string first = test::steam_shortcuts_vdf({kForeignA});
  test::write_text(file, first);
  ASSERT_OK(replace(config, "second"));
  EXPECT_EQ(bytes(), "second");
  EXPECT_EQ(test::read_text(backup), first);
  ASSERT_OK(replace(config, "third"));
  EXPECT_EQ(test::read_text(backup), "second") << "the backup is the file just replaced";

  const fs::path tmp = config / "shortcuts.vdf.ember-crown-tmp";
  // A folder under the temporary file's name makes opening it for writing fail.
  fs::create_directories(tmp);
  EXPECT_ERROR(replace(config, "fourth"), tmp.string() + ": Is a directory");
  EXPECT_EQ(bytes(), "third");
  fs::remove(tmp);

  fs::remove(backup);
  // A backup path that is a folder with something in it cannot be overwritten. Only the start of
  // the error is checked, since the system's reason after the path may differ.
  fs::create_directories(backup / "inside");
  auto refused = replace(config, "fourth");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(backup.string() + ": ")) << refused.error();
  EXPECT_EQ(bytes(), "third");
  EXPECT_FALSE(fs::exists(tmp)) << "nothing is done after the backup fails";
}

// A missing file is a normal state and reads as empty text, but any other failure must be
// reported. Were it taken as empty too, add would replace a file it had not been able to read.
TEST_F(SteamFiles, ReadsMissingAsEmptyAndReportsOtherFailures) {
  auto none = read(config);
  ASSERT_OK(none);
  EXPECT_EQ(*none, "");
  fs::create_directories(file);
  EXPECT_ERROR(read(config), file.string() + ": Is a directory");
  EXPECT_ERROR(add(user, target, std::nullopt), file.string() + ": Is a directory");
  // user_has returns only yes or no, so a file that cannot be read counts as not having the entry.
  EXPECT_FALSE(user_has(user, target));
}

TEST_F(SteamFiles, TenMegabytesOfOtherEntries) {
  std::vector<SteamShortcut> many;
  // 330 is an estimate of the bytes per entry. The loop stops at the first count whose product
  // reaches ten million, which is 30304 entries, so our key is "30304".
  for (int i = 0; many.size() * 330 < 10'000'000; ++i)
    many.push_back({i, "Game " + std::to_string(i),
                    "\"/Applications/Game " + std::to_string(i) + ".app/Contents/MacOS/" +
                        std::string(64, 'g') + "\"",
                    "\"/Applications/\"", "/Users/p/icons/" + std::string(80, 'i') + ".png"});
  const std::string before = test::steam_shortcuts_vdf(many);
  // Confirms the estimate, so that shorter test strings cannot quietly shrink the file below the
  // intended size.
  ASSERT_GT(before.size(), 10'000'000u);
  test::write_text(file, before);
  ASSERT_OK(add(user, target, std::nullopt));
  const size_t at = before.size() - 2;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both ten-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(bytes() == before.substr(0, at) + our_entry(std::to_string(many.size()), target, "") +
                             before.substr(at));
  ASSERT_OK(remove(user, target));
  EXPECT_TRUE(bytes() == before);
}

}  // namespace
}  // namespace ec::steam
