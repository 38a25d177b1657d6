// Backups: ids, contents, the listing, restoring, deleting, and the automatic backup before play
// with its retention.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/operations.h"
#include "saves/slots.h"
#include "support/expect.h"
#include "support/immutable.h"
#include "world.h"
#include "zip/zip.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::Files;
using test::SavesWorld;

using test::kNow;
using Names = std::vector<std::string>;

// Keeps the listing's order, so comparing the result with a literal list checks the sorting as
// well as which backups are there.
std::vector<std::string> ids(const std::vector<BackupMeta>& backups) {
  std::vector<std::string> out;
  for (const auto& b : backups) out.push_back(b.id);
  return out;
}

// Unwraps the two layers a backup call answers with: an error, or success with nothing backed up.
// Either one records a failure without stopping the test, and the default BackupMeta returned then
// keeps the caller from dereferencing an empty value.
BackupMeta made(Result<std::optional<BackupMeta>> result) {
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result.has_value() && result->has_value()) << "nothing was backed up";
  return result && *result ? **result : BackupMeta{};
}

class Backups : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so slots and backups added through this
  // member do not carry over to the next one.
  SavesWorld w;
};

TEST_F(Backups, CopyTheSlotsAndDescribeThem) {
  const Files a = test::port_slot_files("Title A", "aaaa");
  w.slot(Side::Port, "BLUS47001A", a);
  // This descriptor carries an empty subtitle, and the empty string has to win over "Title B".
  w.slot(Side::Port, "BLUS47001B",
         {{"PARAM.SFO", test::psf_save_descriptor("Title B", "", "")}, {"SAVE.DAT", "bb"}});
  // With no SUB_TITLE key at all, this slot is the one that reaches the fallback to TITLE.
  w.slot(Side::Port, "BLUS47001C",
         {{"PARAM.SFO", test::PsfBuilder().text("TITLE", "Only title").bytes()}});
  // Passing nullopt instead of a list of names takes every slot on the side, which is why all
  // three appear in meta.slots below.
  const BackupMeta meta =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  EXPECT_EQ(meta.id, "20250131-142530-port-manual");
  EXPECT_EQ(meta.created, kNow);
  EXPECT_EQ(meta.reason, "manual");
  EXPECT_EQ(meta.side, Side::Port);
  EXPECT_EQ(meta.user, "");
  EXPECT_EQ(meta.slots, (Names{"BLUS47001A", "BLUS47001B", "BLUS47001C"}));
  // SUB_TITLE when the key exists (even empty), else TITLE.
  EXPECT_EQ(meta.titles,
            (std::map<std::string, std::string>{
                {"BLUS47001A", "Sub Title A"}, {"BLUS47001B", ""}, {"BLUS47001C", "Only title"}}));
  const fs::path folder = w.where.backups / meta.id;
  EXPECT_EQ(SavesWorld::read_tree(folder / "savedata/BLUS47001A"), a);
  // The expected size is summed over savedata alone, so the bytes of backup.json must not be
  // counted in meta.bytes.
  uint64_t bytes = 0;
  for (const auto& [name, content] : SavesWorld::read_tree(folder / "savedata"))
    bytes += content.size();
  EXPECT_EQ(meta.bytes, bytes);
  // The live slots have not changed since the backup, so a digest computed from them now must
  // equal the stored one.
  EXPECT_EQ(meta.digest,
            side_digest(w.where, Side::Port, "", {"BLUS47001A", "BLUS47001B", "BLUS47001C"}));

  // backup.json: pretty, keys in order, and it reads back.
  const std::string text = test::read_text(folder / "backup.json");
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"20250131-142530-port-manual\",\n  \"created\": "))
      << text;
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the file. The plain json type sorts them by name
  // and would hide a change in the written order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Names{"id", "created", "reason", "side", "user", "slots", "titles", "bytes",
                         "digest"}));
  // Key order plays no part in reading, so the plain json type will do here. The comparison covers
  // the whole record, not just the fields checked above.
  EXPECT_EQ(backup_from_json(nlohmann::json::parse(text)), meta);
  // The finished folder is the sole entry, so the staging folder used while copying must be gone
  // by now.
  EXPECT_EQ(SavesWorld::entries(w.where.backups), (Names{meta.id}));
}

TEST_F(Backups, NamedSlotsKeepTheirOrderAndMissingOnesAreLeftOut) {
  w.slot(Side::Rpcs3, "BLUS47001A", {{"A", "1"}}, "00000002");
  w.slot(Side::Rpcs3, "BLUS47001B", {{"B", "2"}}, "00000002");
  // The names are given as B, Z, A, and Z does not exist. The result must be B, A: the caller's
  // order with the gap closed, not a sorted list.
  const BackupMeta meta =
      made(create_backup(w.where, Side::Rpcs3, "00000002",
                         Names{"BLUS47001B", "BLUS47001Z", "BLUS47001A"}, "before-copy", kNow));
  EXPECT_EQ(meta.id, "20250131-142530-rpcs3-before-copy");
  EXPECT_EQ(meta.user, "00000002");
  EXPECT_EQ(meta.slots, (Names{"BLUS47001B", "BLUS47001A"}));

  // A valid name with no slot behind it is not an error. When nothing is left to copy, the call
  // succeeds with an empty optional, and callers must test both layers.
  auto nothing = create_backup(w.where, Side::Port, "", Names{"BLUS47001Z"}, "manual", kNow);
  ASSERT_OK(nothing);
  EXPECT_FALSE(nothing->has_value());
  // A malformed name is refused outright instead of being skipped like a missing slot, so it can't
  // pass for "nothing to back up".
  EXPECT_ERROR(create_backup(w.where, Side::Port, "", Names{"../x"}, "manual", kNow),
               "\"../x\": not a Ember Crown save");
  // The port side has no slots in this test, so asking for all of them gives the same empty
  // success as asking for one that is missing.
  auto empty_side = create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow);
  ASSERT_OK(empty_side);
  EXPECT_FALSE(empty_side->has_value());
}

TEST_F(Backups, TwoInOneSecondGetNumberedIds) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  EXPECT_EQ(made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow)).id,
            "20250131-142530-port-manual");
  // Time, side and reason are the same as in the first call, so the base id is already taken.
  // Numbering starts at 2, and the first backup keeps its plain id.
  EXPECT_EQ(made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow)).id,
            "20250131-142530-port-manual-2");
  EXPECT_EQ(made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow)).id,
            "20250131-142530-port-manual-3");
  // A staging folder a crash left under the same id is replaced, not reused.
  test::write_text(w.where.backups / ".20250131-142531-port-manual.partial/savedata/JUNK/x", "j");
  // One second later the base id is 20250131-142531-port-manual, the very name of the staging
  // folder planted above. Any other time would miss it. If the leftover were reused, JUNK would
  // show up beside BLUS47001A.
  const BackupMeta next =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow + 1));
  EXPECT_EQ(SavesWorld::entries(w.where.backups / next.id / "savedata"), (Names{"BLUS47001A"}));
}

TEST_F(Backups, ListNewestFirstAndSkipWhatDoesNotRead) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  // Made in the same second as the first backup, so time alone cannot order the two.
  made(create_backup(w.where, Side::Port, "", std::nullopt, "auto", kNow));
  made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow + 60));
  // Folders the listing must pass over: this one has a record that does not parse, the next has
  // slots but no record. Neither may hide the good backups.
  test::write_text(w.where.backups / "broken/backup.json", "{not json");
  test::write_text(w.where.backups / "nojson/savedata/BLUS47001A/A", "1");
  // A record that names another folder would make a deletion act on that one.
  fs::create_directories(w.where.backups / "copied");
  // The copied record still gives the id 20250131-142530-port-auto while its folder is called
  // "copied". The mismatch excludes it, so that id is listed once.
  fs::copy_file(w.where.backups / "20250131-142530-port-auto/backup.json",
                w.where.backups / "copied/backup.json");
  // The backup from kNow + 60 comes first. The two from the same second follow in descending id
  // order, "manual" before "auto".
  EXPECT_EQ(ids(list_backups(w.where)),
            (Names{"20250131-142630-port-manual", "20250131-142530-port-manual",
                   "20250131-142530-port-auto"}));
  SavesWorld empty;
  EXPECT_TRUE(list_backups(empty.where).empty());
}

TEST_F(Backups, RestoreBacksUpWhatItReplaces) {
  const Files old_a = test::port_slot_files("A", "old a");
  const Files old_b = test::port_slot_files("B", "old b");
  w.slot(Side::Port, "BLUS47001A", old_a);
  w.slot(Side::Port, "BLUS47001B", old_b);
  // The backup holds "old a" and "old b". Both live slots are overwritten next, so each later
  // check can tell restored content from current content.
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  const Files new_a = test::port_slot_files("A", "new a");
  w.slot(Side::Port, "BLUS47001A", new_a);
  w.slot(Side::Port, "BLUS47001B", test::port_slot_files("B", "new b"));

  // Naming one slot limits both the restore and the backup before it: B goes back to its old files
  // while A keeps the new ones.
  auto one = restore_backup(w.where, backup.id, "BLUS47001B", kNow + 10);
  ASSERT_OK(one);
  EXPECT_EQ(one->slots, (Names{"BLUS47001B"}));
  ASSERT_TRUE(one->backup.has_value());
  EXPECT_EQ(*one->backup, "20250131-142540-port-before-restore");
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001B"), old_b);
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), new_a);
  // The safety backup must hold what was in the slot just before the restore. Finding the old
  // files here would mean it was taken too late.
  EXPECT_EQ(SavesWorld::read_tree(w.where.backups / *one->backup / "savedata/BLUS47001B"),
            test::port_slot_files("B", "new b"));

  // Without a name, every slot in the backup is restored. B already has its old content from the
  // step above, and it is still reported as restored.
  auto all = restore_backup(w.where, backup.id, std::nullopt, kNow + 20);
  ASSERT_OK(all);
  EXPECT_EQ(all->slots, (Names{"BLUS47001A", "BLUS47001B"}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), old_a);
  // Comparing the dumped text fixes the order of the keys as well as their values. The id comes
  // from kNow + 20, hence 142550.
  EXPECT_EQ(
      report_json(*all).dump(),
      R"({"slots":["BLUS47001A","BLUS47001B"],"backup":"20250131-142550-port-before-restore"})");
}

TEST_F(Backups, RestoringASlotThatNoLongerExistsMakesNoBackup) {
  const Files a = test::port_slot_files();
  w.slot(Side::Port, "BLUS47001A", a);
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  // With the live slot gone, the restore overwrites nothing, so there is nothing to save first.
  fs::remove_all(w.where.port / "BLUS47001A");
  auto report = restore_backup(w.where, backup.id, std::nullopt, kNow + 1);
  ASSERT_OK(report);
  EXPECT_EQ(report->backup, std::nullopt);
  EXPECT_EQ(report_json(*report)["backup"], nullptr);
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), a);
  // The one backup left is the manual one made above; the restore added none.
  EXPECT_EQ(list_backups(w.where).size(), 1u);
}

TEST_F(Backups, RestoreRefusesWhatIsNotThere) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  // The backup exists and the name is well formed, so this message is about the slot. The next two
  // calls fail earlier, on the id.
  EXPECT_ERROR(restore_backup(w.where, backup.id, "BLUS47001Z", kNow),
               "\"BLUS47001Z\" is not in backup " + backup.id);
  EXPECT_ERROR(restore_backup(w.where, "missing", std::nullopt, kNow), "no backup \"missing\"");
  // An id with path parts gets the same answer as an unknown one and is not followed to another
  // folder.
  EXPECT_ERROR(restore_backup(w.where, "../backups", std::nullopt, kNow),
               "no backup \"../backups\"");
  // A backup whose backup.json was deleted by hand is gone.
  fs::remove(w.where.backups / backup.id / "backup.json");
  // The savedata folder is still on disk at this point. The record is what makes a folder a
  // backup, both for the listing and for a restore.
  EXPECT_TRUE(list_backups(w.where).empty());
  EXPECT_ERROR(restore_backup(w.where, backup.id, std::nullopt, kNow),
               "no backup \"" + backup.id + "\"");
  // A damaged record answers the JSON reader's message.
  test::write_text(w.where.backups / backup.id / "backup.json", "{\"id\": 5}");
  // The id is a number where a string is expected. Only part of the message is compared, because
  // the JSON library puts its own text around it.
  auto damaged = restore_backup(w.where, backup.id, std::nullopt, kNow);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_NE(damaged.error().find("type must be string"), std::string::npos) << damaged.error();
}

TEST_F(Backups, RestoreRefusesSlotNamesThatWouldLeaveTheSaveFolder) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  // A hand-edited record naming a path outside the save folder.
  auto json = nlohmann::json::parse(test::read_text(w.where.backups / backup.id / "backup.json"));
  // The braces make a one-element JSON array, so the record still parses and it is the name itself
  // that gets refused.
  json["slots"] = {"../../../outside"};
  test::write_text(w.where.backups / backup.id / "backup.json", json.dump());
  // Three steps up from savedata lead out of the backups folder, to "outside" beside it. With a
  // real file there, the refusal cannot be put down to a missing source.
  test::write_text(w.where.backups / backup.id / "savedata/../../../outside/EVIL", "x");
  EXPECT_ERROR(restore_backup(w.where, backup.id, std::nullopt, kNow),
               "\"../../../outside\": not a Ember Crown save");
  EXPECT_FALSE(fs::exists(w.dir / "play/dev_hdd0/outside"));
  EXPECT_EQ(SavesWorld::entries(w.where.port), (Names{"BLUS47001A"}));
}

TEST_F(Backups, DeleteRemovesTheWholeFolder) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  ASSERT_OK(delete_backup(w.where, backup.id));
  EXPECT_TRUE(SavesWorld::entries(w.where.backups).empty());
  // A second delete is an error, with the same message as an id that never existed. The hidden
  // name below gets it too.
  EXPECT_ERROR(delete_backup(w.where, backup.id), "no backup \"" + backup.id + "\"");
  EXPECT_ERROR(delete_backup(w.where, ".hidden"), "no backup \".hidden\"");
}

TEST_F(Backups, ADeleteThatFailsNamesTheBackupAndKeepsItListed) {
  // Three files give the stuck one siblings that could be deleted, so a delete that worked file by
  // file could leave the backup half empty.
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}, {"B", "2"}, {"C", "3"}});
  const BackupMeta backup =
      made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  const fs::path folder = w.where.backups / backup.id;
  // An immutable file cannot be unlinked, even by root, which makes the delete fail for real
  // without a mock.
  test::Immutable stuck(folder / "savedata/BLUS47001A/B");
  if (!stuck.ok()) GTEST_SKIP() << "the immutable attribute cannot be set here";
  // The message names the backup's own folder under its visible name, not the stuck file inside
  // it.
  EXPECT_ERROR(delete_backup(w.where, backup.id), folder.string() + ": Operation not permitted");
  // The listing needs a readable backup.json in a folder of the same name, so a failed delete has
  // to leave both in place.
  EXPECT_EQ(ids(list_backups(w.where)), (Names{backup.id}));
  EXPECT_EQ(SavesWorld::entries(w.where.backups), (Names{backup.id})) << "no hidden remainder";
}

TEST_F(Backups, WhatExistsIsWhatTheSwapFindsNotWhatTheListingShows) {
  // On a case-insensitive file system "BLUS47001abc" finds the folder the listing shows as
  // "BLUS47001ABC". The listing is made to show the other case here; the lookup finds the
  // folder as it is. Every change that replaces the slot must back it up first.
  const Files old_files = test::port_slot_files("Old", "old");
  const std::string slot = "BLUS47001abc";
  // One way of replacing a slot. prepare runs while the listing is still normal; run makes the
  // change while it shows upper case.
  struct Case {
    const char* change;
    std::function<void(const SavesWorld&)> prepare;
    std::function<Result<Report>(const SavesWorld&)> run;
  };
  const Case cases[] = {
      {"import",
       [&](const SavesWorld& world) {
         EXPECT_OK(zip::write(world.dir / "in.zip", {{slot + "/SAVE.DAT", "imported", kNow}}));
       },
       [&](const SavesWorld& world) {
         return import_zip(world.where, world.dir / "in.zip", kNow);
       }},
      {"copy",
       [&](const SavesWorld& world) {
         world.slot(Side::Rpcs3, slot, {{"SAVE.DAT", "copied"}});
       },
       [&](const SavesWorld& world) {
         return copy_slot(world.where, Side::Rpcs3, Side::Port, "00000001", slot, kNow);
       }},
      {"restore",
       [&](const SavesWorld& world) {
         world.slot(Side::Port, slot, {{"SAVE.DAT", "restored"}});
         // The backup is taken while the slot holds "restored", then the old files go back in. The
         // later restore therefore replaces something different. The earlier time keeps its id
         // apart from the one made at kNow.
         made(create_backup(world.where, Side::Port, "", Names{slot}, "manual", kNow - 60));
         world.slot(Side::Port, slot, old_files);
       },
       [&](const SavesWorld& world) {
         // Only the backup from prepare exists at this moment, so the first entry is the right
         // one.
         return restore_backup(world.where, list_backups(world.where).at(0).id, slot, kNow);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    SavesWorld world;
    world.slot(Side::Port, slot, old_files);
    c.prepare(world);
    // The result is assigned inside the block below but checked after it, so it needs a starting
    // value. An error makes a run that never happened fail.
    Result<Report> report = fail("not run");
    {
      // Limited to this block, so the checks after it look at the folders without the altered
      // listing.
      test::EnvVar listed_upper("EC_TEST_LIST_UPPERCASE", "1");
      // Confirms that the listing really differs from the lookup. Without the difference, the case
      // would pass and prove nothing.
      EXPECT_EQ(slot_names(world.where, Side::Port, ""), (Names{"BLUS47001ABC"}));
      report = c.run(world);
    }
    ASSERT_OK(report);
    ASSERT_TRUE(report->backup.has_value()) << "the slot was replaced without a backup";
    // The backup files the slot under the name that was asked for, "BLUS47001abc", not the
    // upper-case one from the listing.
    EXPECT_EQ(SavesWorld::read_tree(world.where.backups / *report->backup / "savedata" / slot),
              old_files);
    // Shows that the slot was really replaced, so the backup was needed.
    EXPECT_NE(SavesWorld::read_tree(world.where.port / slot), old_files);
  }
}

TEST_F(Backups, BeforePlayPutsBackASlotAnInterruptedSwapLeftHidden) {
  // A swap without the one-step exchange, cut short between its two renames: the old slot waits
  // under its hidden name, the new one half-built beside it. Play recovers it whatever the
  // number of backups kept.
  const Files old_files = test::port_slot_files();
  // Zero keeps no automatic backups, and recovery must not be skipped along with them.
  for (uint32_t keep : {0u, 10u}) {
    SCOPED_TRACE(keep);
    SavesWorld world;
    world.slot(Side::Port, ".BLUS47001A.previous", old_files);
    world.slot(Side::Port, ".BLUS47001A.incoming", {{"SAVE.DAT", "half"}});
    ASSERT_OK(backup_before_play(world.where, keep, kNow));
    // Exactly one entry means the old slot got its name back and the half-built one was removed,
    // not promoted.
    EXPECT_EQ(SavesWorld::entries(world.where.port), (Names{"BLUS47001A"}));
    EXPECT_EQ(SavesWorld::read_tree(world.where.port / "BLUS47001A"), old_files);
  }
}

TEST_F(Backups, BeforePlayOnlyWhenTheSavesChanged) {
  auto none = backup_before_play(w.where, 10, kNow);
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value()) << "no port slots, no backup";
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "1"}});
  EXPECT_EQ(made(backup_before_play(w.where, 10, kNow)).id, "20250131-142530-port-auto");
  auto unchanged = backup_before_play(w.where, 10, kNow + 1);
  ASSERT_OK(unchanged);
  EXPECT_FALSE(unchanged->has_value()) << "two starts without a change make one backup";
  test::write_text(w.where.port / "BLUS47001A/PARAM.SFO", "descriptors are not content");
  // Only the descriptor has changed since the last backup, and that does not count as a change in
  // the saves.
  unchanged = backup_before_play(w.where, 10, kNow + 2);
  ASSERT_OK(unchanged);
  EXPECT_FALSE(unchanged->has_value());
  test::write_text(w.where.port / "BLUS47001A/SAVE.DAT", "2");
  // SAVE.DAT does count. The id shows the time of this call, kNow + 3, not of the attempts that
  // made nothing.
  EXPECT_EQ(made(backup_before_play(w.where, 10, kNow + 3)).id, "20250131-142533-port-auto");
  auto off = backup_before_play(w.where, 0, kNow + 4);
  ASSERT_OK(off);
  EXPECT_FALSE(off->has_value());
}

TEST_F(Backups, RetentionRemovesOnlyOlderAutomaticBackups) {
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "0"}});
  made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow));
  // Automatic backups at seconds 31 to 35, each with different content, between a manual one at 30
  // and another at 36.
  for (int i = 1; i <= 5; ++i) {
    test::write_text(w.where.port / "BLUS47001A/SAVE.DAT", std::to_string(i));
    made(create_backup(w.where, Side::Port, "", std::nullopt, "auto", kNow + i));
  }
  made(create_backup(w.where, Side::Port, "", std::nullopt, "manual", kNow + 6));
  // Without a new change, the next call might make no backup, and made() would fail.
  test::write_text(w.where.port / "BLUS47001A/SAVE.DAT", "changed");
  // Keeping 3 counts the new backup: 37, 35 and 34 stay, while 31, 32 and 33 go. The manual ones
  // at 30 and 36 neither count towards the limit nor get removed, even though 30 is the oldest.
  const BackupMeta latest = made(backup_before_play(w.where, 3, kNow + 7));
  EXPECT_EQ(ids(list_backups(w.where)),
            (Names{latest.id, "20250131-142536-port-manual", "20250131-142535-port-auto",
                   "20250131-142534-port-auto", "20250131-142530-port-manual"}));
  // Three automatic and two manual folders. Counting the directory itself also catches leftovers
  // that the listing would not show.
  EXPECT_EQ(SavesWorld::entries(w.where.backups).size(), 5u) << "no hidden remainder";
}

}  // namespace
}  // namespace ec
