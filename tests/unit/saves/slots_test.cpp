// Locations, listing and describing slots, and the content hashes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/settings.h"
#include "saves/slots.h"
#include "support/expect.h"
#include "world.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::Files;
using test::SavesWorld;

TEST(Locations, FollowTheOverrideThenThePlayFolderThenTheDataRoot) {
  test::TempDir home;
  // The default locations hang off HOME, so it points at a temporary folder and the expected paths
  // do not depend on who runs the test.
  test::EnvVar env("HOME", home.path().string());
  const fs::path root = home / "Library/Application Support/ember-crown-recomp";
  const fs::path tail = "dev_hdd0/home/00000001/savedata";
  // An override in the extra environment beats the play folder, which beats the data root. With
  // the variable given twice the last line wins, as in extra_var, and its quotes are stripped.
  // Blanks around the play folder are trimmed.
  struct Case {
    std::string play_dir, extra_env;
    fs::path port;
  } cases[] = {
      {"", "", root / tail},
      {"  /games/ec  ", "", fs::path("/games/ec") / tail},
      {"/games/ec", "PS3_GAMEDATA_ROOT=/elsewhere\nPS3_GAMEDATA_ROOT=\"/last\"", "/last" / tail},
      {"", "export PS3_GAMEDATA_ROOT=/over", "/over" / tail},
      // The game runs in the game data folder: a relative override lies inside it.
      {"/games/ec", "PS3_GAMEDATA_ROOT=data", fs::path("/games/ec/data") / tail},
      // An empty override would name the launcher's working folder: it is no override.
      {"/games/ec", "PS3_GAMEDATA_ROOT=", fs::path("/games/ec") / tail},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.playDir = c.play_dir;
    settings.extraEnv = c.extra_env;
    const Locations where = save_locations(settings);
    EXPECT_EQ(where.port, c.port) << c.play_dir << " | " << c.extra_env;
    // The RPCS3 and backup folders stay under HOME in each case; neither the play folder nor the
    // override moves them.
    EXPECT_EQ(where.rpcs3, home / "Library/Application Support/rpcs3/dev_hdd0");
    EXPECT_EQ(where.backups, root / "save-backups");
  }
}

TEST(Locations, Rpcs3UsersAreEightDigitFoldersInByteOrder) {
  SavesWorld w;
  EXPECT_TRUE(rpcs3_users(w.where).empty());  // no RPCS3 folder at all
  // Created with 00000002 first, so the sorted result cannot come from creation order. The others
  // fail on length or on a character that is not a digit.
  for (const char* name : {"00000002", "00000001", "1234567", "0000000a", "123456789", ".x"})
    fs::create_directories(w.where.rpcs3 / "home" / name);
  EXPECT_EQ(rpcs3_users(w.where), (std::vector<std::string>{"00000001", "00000002"}));
  EXPECT_EQ(*savedata(w.where, Side::Rpcs3, "00000002"), w.where.rpcs3 / "home/00000002/savedata");
  EXPECT_EQ(*savedata(w.where, Side::Port, "ignored"), w.where.port);
  EXPECT_ERROR(savedata(w.where, Side::Rpcs3, "0000000a"),
               "\"0000000a\": not an RPCS3 user folder");
  // A user that is not valid gives a plain false here, where savedata returns an error.
  EXPECT_FALSE(slot_exists(w.where, Side::Rpcs3, "bad", "BLUS47001A"));
}

TEST(Fnv, MatchesKnownAnswers) {
  // Empty input leaves the FNV-1a offset basis unchanged.
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ull);
  // Padded with zeros to 16 digits, so hashes have a fixed width as text.
  EXPECT_EQ(hex16(0x1a), "000000000000001a");
}

TEST(SlotHash, CoversContentAndNamesButNotTheDescriptors) {
  SavesWorld w;
  const fs::path only_descriptors =
      w.slot(Side::Port, "BLUS47001A", {{"PARAM.SFO", "sfo"}, {"PARAM.PFD", "SAVE.DAT\n"}});
  // With no file to fold in, the hash stays at its starting value of 0.
  EXPECT_EQ(hex16(slot_hash(only_descriptors)), "0000000000000000");

  const fs::path slot =
      w.slot(Side::Port, "BLUS47001B", {{"PARAM.SFO", "one"}, {"A.DAT", "foobar"}, {"B.DAT", "a"}});
  // Files fold in name order: the content hash, the running value rotated left by 7, and the name
  // hash are combined with XOR. For the first file the running value is 0, so its rotation drops
  // out. The rotation makes the position of a file count, which XOR alone would not.
  uint64_t want = fnv1a("foobar") ^ fnv1a("A.DAT");
  want = fnv1a("a") ^ std::rotl(want, 7) ^ fnv1a("B.DAT");
  const uint64_t before = slot_hash(slot);
  EXPECT_EQ(before, want);

  test::write_text(slot / "PARAM.SFO", "two");
  test::write_text(slot / "PARAM.PFD", "A.DAT\n");
  test::write_text(slot / ".hidden", "x");
  EXPECT_EQ(slot_hash(slot), before) << "descriptors and hidden files are not content";

  // The contents are the same after the rename, so the difference comes from the name hash.
  fs::rename(slot / "B.DAT", slot / "C.DAT");
  EXPECT_NE(slot_hash(slot), before) << "a renamed file changes the hash";
  fs::rename(slot / "C.DAT", slot / "B.DAT");
  test::write_text(slot / "sub/.inner", "x");  // hidden only at the top counts as hidden
  EXPECT_NE(slot_hash(slot), before);
}

TEST(SideDigest, FoldsTheSlotsInOrder) {
  SavesWorld w;
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  w.slot(Side::Port, "BLUS47001B", {{"B", "2"}});
  const auto ha = slot_hash(w.where.port / "BLUS47001A");
  const auto hb = slot_hash(w.where.port / "BLUS47001B");
  // The same folding as for files, with slot hashes and slot names and a rotation of 9. The digest
  // follows the order of the names it is given and does not sort them, so callers must pass them
  // in a stable order.
  uint64_t d = ha ^ fnv1a("BLUS47001A");
  d = hb ^ std::rotl(d, 9) ^ fnv1a("BLUS47001B");
  EXPECT_EQ(side_digest(w.where, Side::Port, "", {"BLUS47001A", "BLUS47001B"}), hex16(d));
  EXPECT_NE(side_digest(w.where, Side::Port, "", {"BLUS47001B", "BLUS47001A"}), hex16(d));
  EXPECT_EQ(side_digest(w.where, Side::Port, "", {}), "0000000000000000");
  // An RPCS3 user that cannot be resolved counts every slot as hash 0.
  EXPECT_EQ(side_digest(w.where, Side::Rpcs3, "bad", {"BLUS47001A"}), hex16(fnv1a("BLUS47001A")));
}

TEST(Walk, ListsRegularFilesByRelativeName) {
  SavesWorld w;
  const fs::path slot =
      w.slot(Side::Port, "BLUS47001A", {{"b", "1"}, {"a/z", "2"}, {"a/b/c", "3"}, {"A", "4"}});
  fs::create_directories(slot / "empty");
  // The links must not be followed, or a slot would take in files from outside its folder. The
  // fifo matters because opening one for reading blocks until a writer appears. The empty folder
  // leaves no trace in the list.
  fs::create_symlink("/etc/hostname", slot / "link");
  fs::create_directory_symlink("/etc", slot / "dirlink");
  ASSERT_EQ(::mkfifo((slot / "fifo").c_str(), 0644), 0);
  std::vector<std::string> rels;
  for (const SlotFile& f : walk(slot)) {
    rels.push_back(f.rel);
    EXPECT_EQ(f.path, slot / f.rel);
  }
  // Sorted by the bytes of the whole relative name, so capital "A" precedes "a/b/c". slot_hash
  // depends on the order of files, so a stable order here is needed.
  EXPECT_EQ(rels, (std::vector<std::string>{"A", "a/b/c", "a/z", "b"}));
  EXPECT_TRUE(walk(w.dir / "missing").empty());
}

TEST(ReadSlot, DescribesTheFolder) {
  SavesWorld w;
  const fs::path slot = w.slot(Side::Port, "BLUS47001A",
                               {{"PARAM.SFO", test::psf_save_descriptor("Title", "Sub", "Detail")},
                                {"SAVE.DAT", std::string(1000, 'x')},
                                {"sub/MORE.DAT", "12345"}});
  // Times are set by hand, with the newest on neither the first nor the last file written, so that
  // 3000 can come only from taking the maximum.
  SavesWorld::set_mtime(slot / "PARAM.SFO", 1000);
  SavesWorld::set_mtime(slot / "SAVE.DAT", 3000);
  SavesWorld::set_mtime(slot / "sub/MORE.DAT", 2000);
  const Slot s = read_slot(slot, true);
  EXPECT_EQ(s.name, "BLUS47001A");
  EXPECT_EQ(s.title, "Title");
  EXPECT_EQ(s.subtitle, "Sub");
  EXPECT_EQ(s.detail, "Detail");
  EXPECT_EQ(s.modified, 3000u);
  // The size counts the descriptor and nested files, although the descriptor is left out of the
  // hash.
  EXPECT_EQ(s.bytes, fs::file_size(slot / "PARAM.SFO") + 1000 + 5);
  EXPECT_EQ(s.path, slot.string());
  EXPECT_EQ(s.icon, std::nullopt);  // no ICON0.PNG
  EXPECT_EQ(s.hash, slot_hash(slot));
  const Value json = slot_json(s);
  // Keys are collected by iteration, so the order in which they are written is checked along with
  // their names.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "title", "subtitle", "detail",
                                            "modified", "bytes", "path", "icon", "hash"}));
  EXPECT_EQ(json["kind"], "profile");
  EXPECT_EQ(json["hash"], hex16(s.hash));

  const fs::path empty = w.slot(Side::Port, "BLUS47001B", {});
  const Slot e = read_slot(empty, true);
  // A folder without files reports time 0, not the time of the folder itself.
  EXPECT_EQ(e.modified, 0u);
  EXPECT_EQ(e.bytes, 0u);
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(hex16(e.hash), "0000000000000000");

  // A damaged descriptor counts as empty.
  test::write_text(empty / "PARAM.SFO", "\0PSF garbage");
  EXPECT_EQ(read_slot(empty, false).title, "");
}

TEST(ReadSlot, ShowsIconsUpToTheLimit) {
  SavesWorld w;
  const fs::path at_limit =
      w.slot(Side::Port, "BLUS47001A", {{"ICON0.PNG", std::string(kMaxIconBytes, 'i')}});
  const fs::path over =
      w.slot(Side::Port, "BLUS47001B", {{"ICON0.PNG", std::string(kMaxIconBytes + 1, 'i')}});
  const fs::path small = w.slot(Side::Port, "BLUS47001C", {{"ICON0.PNG", "abcd"}});
  // A file of exactly kMaxIconBytes is shown, and one byte more means no icon at all, not a cut
  // one. Base64 turns each started group of 3 bytes into 4 characters, hence (n + 2) / 3 * 4: the
  // 4 bytes "abcd" give 8 characters, two of them padding.
  auto icon = read_slot(at_limit, true).icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(icon->starts_with("data:image/png;base64,aWlp"));
  EXPECT_EQ(icon->size(),
            std::string("data:image/png;base64,").size() + (kMaxIconBytes + 2) / 3 * 4);
  EXPECT_EQ(read_slot(over, true).icon, std::nullopt);
  EXPECT_EQ(read_slot(small, true).icon, "data:image/png;base64,YWJjZA==");
  // With the flag false the icon is not delivered even though the file is present and small
  // enough.
  EXPECT_EQ(read_slot(small, false).icon, std::nullopt);
}

TEST(ListSlots, KeepsSlotFoldersInNameOrder) {
  SavesWorld w;
  // B is made before A so that the order must come from sorting. The entries below are refused for
  // a dot in the name, a leading dot, a missing title id, and being a file instead of a folder.
  w.slot(Side::Port, "BLUS47001B", {{"A", "1"}});
  w.slot(Side::Port, "BLUS47001A", {{"A", "2"}});
  w.slot(Side::Port, "BLUS47001.BAK", {{"A", "3"}});
  fs::create_directories(w.where.port / ".BLUS47001C.incoming");
  fs::create_directories(w.where.port / "NOTASAVE1");
  test::write_text(w.where.port / "BLUS47001FILE", "a file, not a folder");
  std::vector<std::string> names;
  for (const Slot& s : list_slots(w.where, Side::Port, "", false)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"BLUS47001A", "BLUS47001B"}));
  // The cheaper list of names must agree with the full listing in both content and order.
  EXPECT_EQ(slot_names(w.where, Side::Port, ""), names);
  EXPECT_TRUE(list_slots(w.where, Side::Rpcs3, "00000001", false).empty());  // no folder
  w.slot(Side::Rpcs3, "BLUS47001R", {{"A", "1"}}, "00000002");
  EXPECT_EQ(list_slots(w.where, Side::Rpcs3, "00000002", false).size(), 1u);
  // Seven digits are no user folder, and the listing is empty instead of an error.
  EXPECT_TRUE(list_slots(w.where, Side::Rpcs3, "0000002", false).empty());
}

TEST(LastSave, IsTheNewestPortSlotAndTheLaterNameOnATie) {
  SavesWorld w;
  EXPECT_EQ(last_save(w.where), std::nullopt);
  const auto a =
      w.slot(Side::Port, "BLUS47001A", {{"PARAM.SFO", test::psf_save_descriptor("TA", "SA", "")}});
  const auto b = w.slot(Side::Port, "BLUS47001B", {{"X", "1"}});
  const auto c = w.slot(Side::Port, "BLUS47001C", {{"X", "1"}});
  // A and C tie at 5000, so C wins as the later name. B is older and must not win, though its name
  // comes after A. Raising A to 6000 then shows that time goes before name.
  SavesWorld::set_mtime(a / "PARAM.SFO", 5000);
  SavesWorld::set_mtime(b / "X", 4000);
  SavesWorld::set_mtime(c / "X", 5000);
  auto newest = last_save(w.where);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->name, "BLUS47001C");
  SavesWorld::set_mtime(a / "PARAM.SFO", 6000);
  newest = last_save(w.where);
  ASSERT_TRUE(newest.has_value());
  // Compared as text, so the key order counts too. The folder is pasted in unescaped, which works
  // as long as the temporary path holds no character that JSON has to escape.
  EXPECT_EQ(save_info_json(*newest).dump(),
            R"({"name":"BLUS47001A","title":"TA","subtitle":"SA","modified":6000,"folder":")" +
                a.string() + "\"}");
}

}  // namespace
}  // namespace ec
