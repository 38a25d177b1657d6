// Copying and deleting slots, the overview, and the guard every change runs under.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "saves/guard.h"
#include "saves/operations.h"
#include "saves/slots.h"
#include "support/expect.h"
#include "support/immutable.h"
#include "world.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::Files;
using test::SavesWorld;
using Names = std::vector<std::string>;

using test::kNow;

class Operations : public ::testing::Test {
 protected:
  SavesWorld w;
};

TEST_F(Operations, CopyToANewSlotMakesNoBackup) {
  const Files files = test::port_slot_files();
  w.slot(Side::Port, "BLUS47001A", files);
  auto report = copy_slot(w.where, Side::Port, Side::Rpcs3, "00000001", "BLUS47001A", kNow);
  ASSERT_OK(report);
  EXPECT_EQ(report->slots, (Names{"BLUS47001A"}));
  EXPECT_EQ(report->backup, std::nullopt);
  const Files copied = SavesWorld::read_tree(w.side_dir(Side::Rpcs3) / "BLUS47001A");
  EXPECT_EQ(copied.at("SAVE.DAT"), files.at("SAVE.DAT"));
  // PARAM.PFD does not travel to the RPCS3 side, so a copy is not identical to its source. That is
  // why SAVE.DAT is compared on its own.
  EXPECT_FALSE(copied.contains("PARAM.PFD"));
  // With no slot to replace, not even the backups folder is created.
  EXPECT_FALSE(fs::exists(w.where.backups));
}

TEST_F(Operations, CopyOverAnExistingSlotBacksItUpFirst) {
  const Files old_files = test::port_slot_files("Old", "old");
  // "Old" and "new" name the content, not the direction. The RPCS3 side holds the old files and is
  // the source, so the copy replaces new with old.
  w.slot(Side::Rpcs3, "BLUS47001A", old_files);
  const Files new_files = test::port_slot_files("New", "new");
  w.slot(Side::Port, "BLUS47001A", new_files);
  // RPCS3 to the port side.
  auto report = copy_slot(w.where, Side::Rpcs3, Side::Port, "00000001", "BLUS47001A", kNow);
  ASSERT_OK(report);
  // The id carries the side that was overwritten, not the one copied from.
  EXPECT_EQ(report->backup, "20250131-142530-port-before-copy");
  EXPECT_EQ(SavesWorld::read_tree(w.where.backups / *report->backup / "savedata/BLUS47001A"),
            new_files);
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A").at("SAVE.DAT"), "old");
}

TEST_F(Operations, CopyRefusals) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  EXPECT_ERROR(copy_slot(w.where, Side::Port, Side::Port, "", "BLUS47001A", kNow),
               "copy to the same side");
  // Both the name and the sides are wrong here, and the name's message comes back, so the name is
  // checked first.
  EXPECT_ERROR(copy_slot(w.where, Side::Port, Side::Port, "", "BLUS47001.BAK", kNow),
               "\"BLUS47001.BAK\": not a Ember Crown save");
  // One is a digit short of eight; the other has eight characters but ends in a letter. Both
  // directions are tried, since the user matters whether RPCS3 is the source or the target.
  for (const char* user : {"1234567", "0000000a"}) {
    EXPECT_ERROR(copy_slot(w.where, Side::Port, Side::Rpcs3, user, "BLUS47001A", kNow),
                 std::string("\"") + user + "\": not an RPCS3 user folder");
    EXPECT_ERROR(copy_slot(w.where, Side::Rpcs3, Side::Port, user, "BLUS47001A", kNow),
                 std::string("\"") + user + "\": not an RPCS3 user folder");
  }
  // Name, sides and user all pass, so the copy gets as far as looking for the source folder, and
  // the error gives its full path.
  EXPECT_ERROR(copy_slot(w.where, Side::Rpcs3, Side::Port, "00000001", "BLUS47001A", kNow),
               (w.side_dir(Side::Rpcs3) / "BLUS47001A").string() + ": not there");
}

TEST_F(Operations, DeleteBacksUpThenRemoves) {
  const Files files = test::port_slot_files();
  w.slot(Side::Port, "BLUS47001A", files);
  // The answer is the record of the backup just made, so the caller learns which id brings the
  // slot back.
  auto backup = delete_slot(w.where, Side::Port, "", "BLUS47001A", kNow);
  ASSERT_OK(backup);
  EXPECT_EQ(backup->id, "20250131-142530-port-before-delete");
  EXPECT_EQ(backup->reason, "before-delete");
  EXPECT_TRUE(SavesWorld::entries(w.where.port).empty());
  EXPECT_EQ(SavesWorld::read_tree(w.where.backups / backup->id / "savedata/BLUS47001A"), files);
  // The slot is already gone, so a repeated delete is an error and not a silent success.
  EXPECT_ERROR(delete_slot(w.where, Side::Port, "", "BLUS47001A", kNow),
               "BLUS47001A: nothing to delete");
  EXPECT_ERROR(delete_slot(w.where, Side::Port, "", "x", kNow), "\"x\": not a Ember Crown save");
}

TEST_F(Operations, ADeleteThatFailsNamesTheSlotAndKeepsIt) {
  const fs::path folder = w.slot(Side::Port, "BLUS47001A", test::port_slot_files());
  // The immutable file makes the removal itself fail, after the name and the slot have been
  // accepted.
  test::Immutable stuck(folder / "SAVE.DAT");
  if (!stuck.ok()) GTEST_SKIP() << "the immutable attribute cannot be set here";
  EXPECT_ERROR(delete_slot(w.where, Side::Port, "", "BLUS47001A", kNow),
               folder.string() + ": Operation not permitted");
  // The slot must end up under its own name. An entry left under a hidden one would make the save
  // vanish from the listing.
  EXPECT_EQ(SavesWorld::entries(w.where.port), (Names{"BLUS47001A"})) << "no hidden remainder";
  EXPECT_EQ(slot_names(w.where, Side::Port, ""), (Names{"BLUS47001A"}));
  EXPECT_EQ(test::read_text(folder / "SAVE.DAT"), "progress");
}

TEST_F(Operations, OverviewShowsBothSidesAndTheBackups) {
  w.slot(Side::Port, "BLUS47001A", {{"ICON0.PNG", "abc"}});
  // The values are the user asked for, whether the game runs and whether RPCS3 runs. With no users
  // on disk, the overview falls back to 00000001 and still gives that user's folder path.
  auto no_users = saves_overview(w.where, {std::nullopt, false, false});
  EXPECT_EQ(no_users["rpcs3User"], "00000001");
  EXPECT_EQ(no_users["rpcs3"], Value::array());
  EXPECT_EQ(no_users["rpcs3Users"], Value::array());
  // The three bytes "abc" encode to "YWJj" in base64 with no padding.
  EXPECT_EQ(no_users["port"][0]["icon"], "data:image/png;base64,YWJj");
  EXPECT_EQ(no_users["rpcs3Dir"], (w.where.rpcs3 / "home/00000001/savedata").string());

  w.slot(Side::Rpcs3, "BLUS47001R", {{"A", "1"}}, "00000002");
  w.slot(Side::Rpcs3, "BLUS47001S", {{"A", "1"}}, "00000003");
  // Serves two checks below: the port list becomes empty, and the backup list gains its one entry.
  ASSERT_OK(delete_slot(w.where, Side::Port, "", "BLUS47001A", kNow));
  // With users 2 and 3 present, asking for none shows the first, asking for 3 shows 3, and asking
  // for the missing 9 falls back to the first instead of failing.
  struct Case {
    std::optional<std::string> asked;
    std::string shown, slot;
  } cases[] = {{std::nullopt, "00000002", "BLUS47001R"},
               {"00000003", "00000003", "BLUS47001S"},
               {"00000009", "00000002", "BLUS47001R"}};
  for (const auto& c : cases) {
    auto v = saves_overview(w.where, {c.asked, true, false});
    std::vector<std::string> keys;
    // Collected by iteration, so the order of the keys is checked along with their names.
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Names{"port", "rpcs3", "rpcs3Users", "rpcs3User", "backups", "portDir",
                           "rpcs3Dir", "backupsDir", "gameRunning", "rpcs3Running"}));
    EXPECT_EQ(v["rpcs3User"], c.shown);
    EXPECT_EQ(v["rpcs3"].size(), 1u);
    EXPECT_EQ(v["rpcs3"][0]["name"], c.slot);
    EXPECT_EQ(v["rpcs3Users"], (Names{"00000002", "00000003"}));
    EXPECT_EQ(v["port"], Value::array());
    EXPECT_EQ(v["backups"][0]["id"], "20250131-142530-port-before-delete");
    EXPECT_EQ(v["portDir"], w.where.port.string());
    EXPECT_EQ(v["backupsDir"], w.where.backups.string());
    // The two flags were passed with different values, so swapping them would be noticed.
    EXPECT_EQ(v["gameRunning"], true);
    EXPECT_EQ(v["rpcs3Running"], false);
  }
}

class Guard : public ::testing::Test {
 protected:
  // Runs a change through with_saves with both callbacks under the test's control: the first says
  // whether a game process was found, the second supplies the folders and a fixed time.
  Result<Value> run(const SavesChange& change, bool game_process = false) {
    return with_saves(
        state, change, [=] { return game_process; },
        [&] {
          return SavesCall{w.where, kNow};
        });
  }

  SavesWorld w;
  AppState state;
};

TEST_F(Guard, RefusesWhileTheGameRuns) {
  bool ran = false;
  const SavesChange change = [&](const SavesCall&) -> Result<Value> {
    ran = true;
    return Value(1);
  };
  // The process check alone is enough to refuse, with no pid recorded. The next call is the
  // reverse: a recorded pid and no process found.
  EXPECT_ERROR(run(change, true), "the game is running: close it before changing saves");
  state.game_pid.set(12345);
  EXPECT_ERROR(run(change), "the game is running: close it before changing saves");
  // Checked after both refusals: the change must not have started at all, since an error returned
  // afterwards would come too late.
  EXPECT_FALSE(ran);
  state.game_pid.set(std::nullopt);
  auto done = run([&](const SavesCall& call) -> Result<Value> {
    EXPECT_EQ(call.now, kNow);
    EXPECT_EQ(call.where.port, w.where.port);
    return Value(7);
  });
  ASSERT_OK(done);
  EXPECT_EQ(*done, 7);
}

TEST_F(Guard, HoldsTheGameLockForTheWholeChange) {
  // Two signals make the order certain: "inside" tells that the change is running, and "release"
  // keeps it there until the test lets go.
  std::promise<void> inside;
  std::promise<void> release;
  std::thread change([&] {
    run([&](const SavesCall&) -> Result<Value> {
      inside.set_value();
      release.get_future().wait();
      return Value(nullptr);
    });
  });
  // Without this wait the play thread could take the lock first, and the test would fail by
  // chance.
  inside.get_future().wait();
  // Play takes the same lock to start the game: it must wait for the change to end.
  std::atomic<bool> started{false};
  std::thread play([&] {
    state.game_pid.with([&](Pid& pid) {
      pid = 99;
      started = true;
    });
  });
  // Gives the play thread time to reach the lock. On a slow machine the pause may be too short to
  // expose a missing lock, but it cannot make a working guard fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(started.load());
  // Has to come before the joins: the change waits for this signal and play waits for the change,
  // so joining first would hang.
  release.set_value();
  change.join();
  play.join();
  EXPECT_TRUE(started.load());
}

TEST_F(Guard, RecoversWhatACrashLeftBeforeTheChange) {
  const Files old_files = test::port_slot_files();
  w.slot(Side::Port, ".BLUS47001A.previous", old_files);
  // The slots are listed from inside the change. The recovered name can only appear there if the
  // recovery ran before the change was called.
  auto names = run([&](const SavesCall& call) -> Result<Value> {
    return Value(slot_names(call.where, Side::Port, ""));
  });
  ASSERT_OK(names);
  EXPECT_EQ(*names, Value(Names{"BLUS47001A"}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), old_files);
}

}  // namespace
}  // namespace ec
