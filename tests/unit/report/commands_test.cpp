// The report commands as the page calls them, with the current session set as the play session
// sets it.
#include "report/commands_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "fixtures.h"
#include "report/sessions.h"
#include "support/answered.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::answered_without_waiting;
using ec::test::EnvVar;
using ec::test::read_text;
using ec::test::TempDir;
using ec::test::write_text;
using nlohmann::json;

using fixtures::kBeingPacked;

// A folder's lock held through an open file of its own, as a pack or an analysis running in
// another thread or another launcher holds it.
class HeldLock {
 public:
  // flock belongs to the open file, not to the process, so this lock also keeps out code of this
  // same process that opens the folder again.
  explicit HeldLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  // A copy would close the same descriptor a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Closing the descriptor drops the lock. The -1 lets the destructor run after an early release
  // without closing a number that may by then belong to another file.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // -1 once released, or when the folder could not be opened.
  int fd_;
};

// Each test gets its own App and a temporary HOME, so the commands work on sessions in that
// folder. home is declared before the members built from its path and so outlives them.
class ReportCommands : public ::testing::Test {
 protected:
  ReportCommands() : home_("HOME", home.path().string()) { bind_report_commands(app.registry); }

  Result<Value> call(const std::string& name, const json& args = json::object()) {
    return app.registry.call(app, name, args);
  }

  // A failed create is recorded as a test failure and gives an empty path; the test itself runs
  // on.
  fs::path session(const std::string& id) {
    auto folder = create(reports, id);
    EXPECT_TRUE(folder) << (folder ? "" : folder.error());
    return folder ? *folder : fs::path();
  }

  // What the play session does while the game of a debug run is running.
  void start_game(const fs::path& folder) {
    // The test's own process id stands for the game, as it names a process that is surely running.
    app.state.game_pid.set(::getpid());
    app.state.session.set(DebugSession{folder.string(), true});
  }
  // Needs start_game first, because the session is dereferenced. It is marked as ended but not
  // removed, so it stays the current one.
  void end_game() {
    app.state.game_pid.set(std::nullopt);
    app.state.session.with([](auto& s) { s->running = false; });
  }

  TempDir home;
  // Must be the folder the commands derive from HOME, or they would not find the sessions made
  // here.
  fs::path reports = home / "Library/Application Support/ember-crown-recomp/reports";
  App app;

 private:
  EnvVar home_;
};

TEST_F(ReportCommands, InfoIsNullWithoutSessionsThenTheNewestThenTheCurrent) {
  EXPECT_EQ(*call("report_info"), nullptr);
  session("20240101-000000");
  const fs::path newer = session("20240201-000000");
  Value info = *call("report_info");
  EXPECT_EQ(info["id"], "20240201-000000");
  EXPECT_EQ(info["live"], false);
  const fs::path older = reports / "20240101-000000";
  // The older session is started on purpose: the current one must win over the newest.
  start_game(older);
  info = *call("report_info");
  EXPECT_EQ(info["id"], "20240101-000000");
  EXPECT_EQ(info["live"], true);
  end_game();
  EXPECT_EQ((*call("report_info"))["live"], false);
  EXPECT_EQ((*call("report_info"))["id"], "20240101-000000");  // the last session stays current
  (void)newer;
}

// The 45 sessions are the days 01 to 28, then 01 to 17 again with "-2", so the five oldest fall
// off the list.
TEST_F(ReportCommands, ListIsNewestFirstAtMostFortyWithTheLiveOneMarked) {
  for (int i = 0; i < 45; ++i)
    session(fmt::format("202401{:02}-000000", i % 28 + 1) + (i >= 28 ? "-2" : ""));
  start_game(reports / "20240128-000000");
  const Value list = *call("report_list");
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list[0]["id"], "20240128-000000");
  EXPECT_EQ(list[0]["live"], true);
  EXPECT_EQ(list[1]["id"], "20240127-000000");
  EXPECT_EQ(list[1]["live"], false);
  // Days 28 to 18 fill places 0 to 10. Day 17 has two sessions, and the one with "-2" counts as
  // the newer.
  EXPECT_EQ(list[11]["id"], "20240117-000000-2");
}

TEST_F(ReportCommands, CaptureNeedsALiveSessionWithItsGameRunning) {
  const std::string refusal = "the game was not started in debug mode";
  EXPECT_ERROR(call("report_capture"), refusal);
  const fs::path f = session("20240101-000000");
  app.state.session.set(DebugSession{f.string(), true});  // session live, no game
  EXPECT_ERROR(call("report_capture"), refusal);
  start_game(f);
  Value info = *call("report_capture");
  EXPECT_EQ(info["captures"], 1);
  EXPECT_EQ(info["live"], true);
  // The first capture had no frame to keep and was still counted. The shot takes the number of its
  // capture, so the first one saved is shot2.
  write_text(f / "frame.ppm", fixtures::ppm(4, 4));
  info = *call("report_capture");
  EXPECT_EQ(info["captures"], 2);
  EXPECT_NE(read_text(f / "captures.txt").find("(last whole frame: shots/shot2.png)\n"),
            std::string::npos);
  end_game();
  EXPECT_ERROR(call("report_capture"), refusal);
}

TEST_F(ReportCommands, DeleteRefusesBadIdsAndTheLiveSession) {
  const fs::path live = session("20240101-000000");
  const fs::path old = session("20231231-000000");
  // The zip lies beside the session's folder, not in it, so deleting has to remove it separately.
  write_text(reports / "ember-crown-report-20231231-000000.zip", "z");
  start_game(live);
  EXPECT_ERROR(call("report_delete", {{"id", "20240101-000000"}}), "that session is still running");
  // Joined to the reports folder, this id would name the reports folder itself, and deleting it
  // would take every session.
  EXPECT_ERROR(call("report_delete", {{"id", "../reports"}}), R"(no report "../reports")");
  EXPECT_ERROR(call("report_delete", {{"id", "a/b"}}), R"(no report "a/b")");
  EXPECT_ERROR(call("report_delete", {{"id", ""}}), R"(no report "")");
  EXPECT_ERROR(call("report_delete", {{"id", "20990101-000000"}}),
               R"(no report "20990101-000000")");
  EXPECT_FALSE(call("report_delete", json::object()));  // the id is required
  EXPECT_EQ(*call("report_delete", {{"id", "20231231-000000"}}), nullptr);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(reports / "ember-crown-report-20231231-000000.zip"));
  EXPECT_TRUE(fs::exists(live));
  // Being the current session does not protect it; only a running one is refused.
  end_game();
  EXPECT_EQ(*call("report_delete", {{"id", "20240101-000000"}}), nullptr);
}

// report_delete runs on the main thread: a session being packed or analysed is refused at once
// instead of holding the window until that work ends.
TEST_F(ReportCommands, DeleteOfASessionBeingPackedIsRefusedAtOnce) {
  const fs::path f = session("20240101-000000");
  // Held before the call starts. The second function below lets go of it, so that even a call that
  // waits comes to an end.
  HeldLock pack(f);
  auto [answered, result] = answered_without_waiting(
      [&] {
        return call("report_delete", {{"id", "20240101-000000"}});
      },
      [&] { pack.release(); });
  EXPECT_TRUE(answered) << "report_delete waited for the pack";
  EXPECT_ERROR(result, kBeingPacked);
  // The refusal must come before anything is removed.
  EXPECT_TRUE(fs::exists(f));
  ASSERT_OK(call("report_delete", {{"id", "20240101-000000"}}));  // once it is done
  EXPECT_FALSE(fs::exists(f));
}

// report_capture runs on the main thread too; a change of saves holds the game lock for its whole
// run (the game cannot run meanwhile), so a capture then is refused at once.
TEST_F(ReportCommands, CaptureDuringAChangeOfSavesIsRefusedAtOnce) {
  const fs::path f = session("20240101-000000");
  app.state.session.set(DebugSession{f.string(), false});
  // held tells that the lock is taken, done tells the thread to let it go.
  std::latch held(1), done(1);
  std::thread saves([&] {
    app.state.game_pid.with([&](Pid&) {
      held.count_down();
      done.wait();
    });
  });
  // Without this wait the call could run before the lock is taken and prove nothing.
  held.wait();
  auto [answered, result] =
      answered_without_waiting([&] { return call("report_capture"); }, [&] { done.count_down(); });
  // Joined before the checks: the thread uses the latches of this scope, and destroying a thread
  // not yet joined ends the program.
  saves.join();
  EXPECT_TRUE(answered) << "report_capture waited for the change of saves";
  // The answer is the same as without a game; nothing in it tells that the lock was busy.
  EXPECT_ERROR(result, "the game was not started in debug mode");
}

TEST_F(ReportCommands, TriageOfTheCurrentOrANamedSession) {
  EXPECT_ERROR(call("report_triage"), "no report yet: start the game in debug mode first");
  const fs::path f = session("20240101-000000");
  EXPECT_ERROR(call("report_triage"), (f / "game.log").string() + ": No such file or directory");
  // Numbers are replaced by # in a title, so "error 1" and "error 2" fall together under "error
  // #". The warning is not counted as an error.
  write_text(f / "game.log", "error 1\nerror 2\nwarn\n");
  const Value info = *call("report_triage", {{"id", "20240101-000000"}});
  EXPECT_EQ(info["triage"]["errors"], 2);
  EXPECT_EQ(info["triage"]["top"][0]["title"], "error #");
  EXPECT_EQ(info["triage"]["stale"], false);
  EXPECT_TRUE(fs::exists(f / "triage.md"));
  EXPECT_ERROR(call("report_triage", {{"id", "nope"}}), R"(no report "nope")");
}

// No report_triage runs before this, so the triage files in the zip show that report_zip analyses
// the log itself, and does so before it packs.
TEST_F(ReportCommands, ZipWritesTheNoteAnalysesAndPacks) {
  const fs::path f = session("20240101-000000");
  write_text(f / "game.log", "error at " + home.path().string() + "/x\n");
  write_text(f / "frame.ppm", fixtures::ppm(8, 8));
  Value info = *call("report_zip", {{"notes", "  it froze on the bridge \n"}});
  EXPECT_EQ(read_text(f / "notes.txt"), "it froze on the bridge\n");
  EXPECT_TRUE(info["triage"].is_object());
  const fs::path zip = reports / "ember-crown-report-20240101-000000.zip";
  EXPECT_EQ(info["zip"], zip.string());
  EXPECT_EQ(info["zipBytes"], fs::file_size(zip));
  const std::string listing = fixtures::run({"unzip", "-l", zip.string()}).out;
  for (const char* name : {"notes.txt", "game.log", "frame.png", "triage.md", "triage.json"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  // The home folder is hidden in the packed log, and frame.ppm went in as frame.png.
  EXPECT_EQ(fixtures::run({"unzip", "-p", zip.string(), "game.log"}).out, "error at ~/x\n");

  // Unicode white space is trimmed, a byte order mark is not white space.
  (void)call("report_zip", {{"notes", "\u3000\uFEFFit froze\u00A0"}});
  // The mark ends the trimming at the front: the wide blank before it goes, the mark stays, and so
  // does the text after it.
  EXPECT_EQ(read_text(f / "notes.txt"), "\uFEFFit froze\n");
  // Puts a known note back, so the blank and null notes below have something to keep.
  ASSERT_OK(call("report_zip", {{"notes", "it froze on the bridge"}}));

  // A blank note keeps the note there is.
  info = *call("report_zip", {{"id", "20240101-000000"}, {"notes", " \t\n"}});
  EXPECT_EQ(read_text(f / "notes.txt"), "it froze on the bridge\n");
  info = *call("report_zip", {{"notes", nullptr}});
  EXPECT_EQ(read_text(f / "notes.txt"), "it froze on the bridge\n");
}

// A session just created holds no files, and the folder alone is not worth a zip.
TEST_F(ReportCommands, ZipOfAnEmptySessionHasNothingToPack) {
  const fs::path f = session("20240101-000000");
  EXPECT_ERROR(call("report_zip"), f.string() + ": nothing to pack");
  // This id would lead to the folder above the reports.
  EXPECT_ERROR(call("report_zip", {{"id", "x/../.."}}), R"(no report "x/../..")");
}

}  // namespace
}  // namespace ec::report
