// Play through the development server, as the page plays: the stand-in port's game on a
// stand-in Mac, its log, Stop, the exit events, the backup before Play, the disc links and the
// status snapshot in each state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class PlayOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the server's path the ServerProcess constructor would throw, so the test is skipped
    // before its body runs.
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
    test::write_standin_scripts(port);
    test::write_standin_builds(port);
    test::write_disc_folder(disc, {});
    save_settings({{"portDir", port.string()}, {"discPath", disc.string()}});
  }

  // The server is given this home as HOME, so its data folder lies here and not in the real user's
  // home.
  fs::path data_root() const { return home / "Library/Application Support/ember-crown-recomp"; }
  fs::path save_folder() const { return data_root() / "dev_hdd0/home/00000001/savedata"; }
  // Replaces the whole file, so a key left out is a setting removed: giving just portDir takes the
  // disc away.
  void save_settings(const json& settings) {
    test::write_text(data_root() / "launcher.json", settings.dump());
  }

  void start(std::vector<std::pair<std::string, std::string>> env = {},
             std::vector<std::string> args = {}) {
    // These entries come after the test's own, and the child sets them in order, so the values
    // given here win over a test's value for the same name.
    env.emplace_back("EC_HOST_ROOT", host.root().string());
    env.emplace_back("PATH", host.path_env());
    env.emplace_back("EC_STANDIN_GAME_LOG", (dir / "game-args.log").string());
    server = std::make_unique<test::ServerProcess>(
        test::ServerOptions{home.path(), std::move(args), std::move(env), "t0k3n"});
    // The reader's constructor returns once the stream is open, so the exit event of even a very
    // short game cannot slip by before a later wait.
    events = std::make_unique<test::EventReader>(*server);
  }

  test::HttpReply call(const std::string& command, const json& args = json::object()) {
    return server->call(command, args);
  }
  json ok(const std::string& command, const json& args = json::object()) {
    auto reply = call(command, args);
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // failed status check above still gets reported.
    return json::parse(reply.body, nullptr, false);
  }
// A macro and not a function, so a failure names the line of the test. The reply expression is
// evaluated once, because a second evaluation would send the command again.
#define EXPECT_ERROR_TEXT(reply, text) \
  do {                                 \
    auto reply_ = (reply);             \
    EXPECT_EQ(reply_.status, 422);     \
    EXPECT_EQ(error(reply_), text);    \
  } while (0)
  std::string error(const test::HttpReply& reply) {
    // An answer without an error key yields its whole body in parentheses, so a failed comparison
    // shows what came back.
    return json::parse(reply.body, nullptr, false).value("error", "(none: " + reply.body + ")");
  }

  // Declared before host, port and disc because their initialisers build paths from it.
  test::TempDir dir;
  test::TempDir home;
  test::StandinHost host{dir / "mac"};
  fs::path port = dir / "port";
  fs::path disc = dir / "disc";
  std::unique_ptr<test::ServerProcess> server;
  // Declared after the server so that it is destroyed first: its thread is joined before the
  // server is killed.
  std::unique_ptr<test::EventReader> events;
};

TEST_F(PlayOverHttp, StartsTheGameWithItsLogAndReportsTheEnd) {
  start({{"EC_STANDIN_GAME_EXIT", "3"}});
  json result = ok("play", {{"diagnostic", false}});
  const fs::path log = data_root() / "last.log";
  // Comparing the whole object also catches a key that was added or dropped. There are no saves
  // yet and this is no debug run, so backup and report are null.
  EXPECT_EQ(result, json({{"log", log.string()},
                          {"backup", nullptr},
                          {"backupError", nullptr},
                          {"report", nullptr},
                          {"mounted", nullptr}}));
  // The data of the event is the game's exit code. Waiting for it first means the log is read
  // after the game has ended.
  events->wait_for("event: game-exit\ndata: 3\n");
  json read = ok("read_game_log");
  EXPECT_EQ(read["path"], log.string());
  EXPECT_TRUE(read["exists"]);
  EXPECT_NE(read["text"].get<std::string>().find("stand-in game started"), std::string::npos);
  EXPECT_FALSE(read["truncated"]);
  // The game ran in the game data folder with the disc linked into its file system.
  const std::string args = test::read_text(dir / "game-args.log");
  EXPECT_NE(args.find("PS3_VFS_ROOT=" + (data_root() / "dev_hdd0/disc/BLUS47001").string()),
            std::string::npos)
      << args;
  // read_symlink fails on a real folder, so this proves a link to the disc and not a copy of it.
  EXPECT_EQ(fs::read_symlink(data_root() / "dev_hdd0/disc/BLUS47001/PS3_GAME"), disc / "PS3_GAME");
  // The test made none of these folders, so they have to come from the play command.
  for (const char* folder : {"dev_hdd0/game", "dev_hdd0/home/00000001/savedata", "dev_hdd1/cache"})
    EXPECT_TRUE(fs::is_directory(data_root() / folder)) << folder;

  json paths = ok("log_paths");
  EXPECT_EQ(paths, json({{"data", data_root().string()},
                         {"game", log.string()},
                         {"install", (data_root() / "install.log").string()},
                         {"play", data_root().string()},
                         {"saves", save_folder().string()}}));
}

TEST_F(PlayOverHttp, TwoPressesStartOneGameAndStopEndsIt) {
  // The long sleep keeps the winner's game alive while the other request is answered.
  start({{"EC_STANDIN_GAME_SLEEP", "30"}});
  // The async policy gives both requests a thread of their own, so they can overlap in the server
  // instead of running one after the other at get().
  auto first = std::async(std::launch::async, [&] {
    return call("play", {{"diagnostic", false}});
  });
  auto second = std::async(std::launch::async, [&] {
    return call("play", {{"diagnostic", false}});
  });
  auto a = first.get(), b = second.get();
  // Either press may win, so the test counts successes: a 200 and a 422 give 1 + 0. Two games
  // would give 2.
  EXPECT_EQ((a.status == 200) + (b.status == 200), 1) << a.body << " / " << b.body;
  // Picks the loser's answer: b when a succeeded, otherwise a.
  EXPECT_EQ(error(a.status == 200 ? b : a), "the game is already running");
  json status = ok("get_status");
  EXPECT_TRUE(status["gameRunning"]);
  // The launcher's own game must not be counted as one started elsewhere.
  EXPECT_FALSE(status["otherGameRunning"]);

  ok("stop_game");
  // A game ended by a signal has no exit code and is reported as -1. The 5 s limit is far below
  // the 30 s sleep, so the game cannot simply have run out.
  events->wait_for("event: game-exit\ndata: -1\n", 5s);
  EXPECT_FALSE(ok("get_status")["gameRunning"]);
  ok("stop_game");  // with no game: nothing to do
}

TEST_F(PlayOverHttp, StopForcesAGameThatIgnoresTheRequestAfterEightSeconds) {
  start({{"EC_STANDIN_GAME_SLEEP", "60"}, {"EC_STANDIN_GAME_IGNORE_TERM", "1"}});
  ok("play", {{"diagnostic", false}});
  std::this_thread::sleep_for(300ms);  // let the game set its trap
  // The clock is read before the request, so the measured time covers the full grace period even
  // if the command's answer is slow.
  auto asked = std::chrono::steady_clock::now();
  ok("stop_game");
  events->wait_for("event: game-exit\ndata: -1\n", 15s);
  auto waited = std::chrono::steady_clock::now() - asked;
  // The bounds of 7 s and 12 s leave room around the eight seconds for timer steps and a busy
  // machine. The lower one catches a launcher that kills at once, the upper one a launcher that
  // waits too long.
  EXPECT_GT(waited, 7s) << "the game was forced before its grace time";
  EXPECT_LT(waited, 12s);
}

TEST_F(PlayOverHttp, AGameKilledByASignalEndsWithMinusOne) {
  start({{"EC_STANDIN_GAME_KILL_SELF", "1"}});
  ok("play", {{"diagnostic", false}});
  events->wait_for("event: game-exit\ndata: -1\n");
}

TEST_F(PlayOverHttp, TheLauncherClosesWithTheGameOnlyAfterAGoodEnd) {
  start({{"EC_STANDIN_GAME_EXIT", "3"}}, {"--play", "--exit-with-game"});
  // The --play argument is handed to the page as a request. The server does not start the game by
  // itself, which is why the test still sends play.
  EXPECT_EQ(ok("take_play_request"), true);
  ok("play", {{"diagnostic", false}});
  events->wait_for("event: game-exit\ndata: 3\n");
  // Gives a launcher that wrongly closes after code 3 the time to do so; the next command would
  // then find no server.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ok("get_settings")["portDir"], port.string()) << "the launcher closed after code 3";

  // The reader goes before its server, and both go before the second start, which uses the same
  // home again.
  events.reset();
  server.reset();
  start({}, {"--play", "--exit-with-game"});
  ok("play", {{"diagnostic", false}});
  auto status = server->wait_exit(10s);
  ASSERT_TRUE(status) << "the launcher stayed after the game ended well";
  // The value is a raw wait status, so it is checked for a normal exit first and for code 0 after
  // that; a launcher killed by a signal would not pass.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(PlayOverHttp, BacksUpTheSavesBeforePlayOnlyWhenTheyChanged) {
  test::write_text(save_folder() / "BLUS47001-SLOT0/SAVE.DAT", "level 1");
  start();
  json first = ok("play", {{"diagnostic", false}});
  ASSERT_TRUE(first["backup"].is_string()) << first;
  EXPECT_TRUE(first["backup"].get<std::string>().ends_with("-port-auto")) << first;
  events->wait_for("event: game-exit\ndata: 0\n");

  json again = ok("play", {{"diagnostic", false}});
  EXPECT_EQ(again["backup"], nullptr) << "unchanged saves were backed up again";
  // The event text keeps growing, so a wait for one exit would be met at once by the first run.
  // The needle with two exits in a row makes sure the second game has ended, as a play during it
  // would be refused.
  events->wait_for("event: game-exit\ndata: 0\n\nevent: game-exit\ndata: 0\n");

  // The new text is as long as the old one, 7 bytes, so a comparison by size would not see the
  // change.
  test::write_text(save_folder() / "BLUS47001-SLOT0/SAVE.DAT", "level 2");
  json changed = ok("play", {{"diagnostic", false}});
  EXPECT_TRUE(changed["backup"].is_string()) << changed;
}

TEST_F(PlayOverHttp, TheDiscLinksFollowTheDiscAndNothingRealIsReplaced) {
  start();
  ok("play", {{"diagnostic", false}});
  const fs::path link = data_root() / "dev_hdd0/disc/BLUS47001/PS3_GAME";
  EXPECT_EQ(fs::read_symlink(link), disc / "PS3_GAME");

  const fs::path other = dir / "other-disc";
  test::write_disc_folder(other, {});
  save_settings({{"portDir", port.string()}, {"discPath", other.string()}});
  // The settings may change while the first game runs, but the next play has to wait for its end
  // or it would be refused.
  events->wait_for("event: game-exit");
  ok("play", {{"diagnostic", false}});
  EXPECT_EQ(fs::read_symlink(link), other / "PS3_GAME");
  EXPECT_EQ(fs::read_symlink(data_root() / "dev_hdd0/disc/BLUS47001/PS3_DISC.SFB"),
            other / "PS3_DISC.SFB");

  events->wait_for("event: game-exit\ndata: 0\n\nevent: game-exit\ndata: 0\n");
  // Removing a symlink leaves its target alone, so the disc folder stays whole. The next line then
  // puts a real folder with a file in the link's place.
  fs::remove(link);
  test::write_text(link / "mine.txt", "a player's file");
  auto refused = call("play", {{"diagnostic", false}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(error(refused), link.string() + ": in the way of the disc link (not a link; move it)");
  // The refusal has to come before anything is removed: the player's file is still there.
  EXPECT_EQ(test::read_text(link / "mine.txt"), "a player's file");
}

TEST_F(PlayOverHttp, RefusesWithTheDiscMessages) {
  start();
  save_settings({{"portDir", port.string()}});
  auto none = call("play", {{"diagnostic", false}});
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(error(none), "no-disc");

  const fs::path europe = dir / "eu-disc";
  test::write_disc_folder(europe, {{{"TITLE_ID", "BLES00001"}}, std::nullopt, "BLES00001", true});
  save_settings({{"portDir", port.string()}, {"discPath", europe.string()}});
  EXPECT_EQ(error(call("play", {{"diagnostic", false}})),
            europe.string() + ": not a BLUS47001 disc");

  // The wrong disc is still set here, yet the answer names the port's file, so the port is checked
  // before the disc.
  fs::remove(port / "game/EBOOT.elf");
  EXPECT_EQ(error(call("play", {{"diagnostic", false}})),
            "missing in " + port.string() + ": game/EBOOT.elf");
  // A debug run goes through the same check and gives the same text.
  EXPECT_EQ(error(call("play", {{"diagnostic", true}})),
            "missing in " + port.string() + ": game/EBOOT.elf");
}

TEST_F(PlayOverHttp, ReadsABoundedTailOfTheLog) {
  start();
  const fs::path log = data_root() / "last.log";
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_text(log, text);
  json tail = ok("read_game_log", {{"maxBytes", 10}});
  EXPECT_TRUE(tail["truncated"]);
  // The size is that of the whole file, not of the returned tail.
  EXPECT_EQ(tail["size"], text.size());
  const std::string got = tail["text"];
  EXPECT_LE(got.size(), 4096u);
  EXPECT_TRUE(text.ends_with(got));
  // This also rules out an empty text, which the two checks above would let through.
  EXPECT_TRUE(got.starts_with("line ")) << "the cut line was kept";

  // The boundary case: a file exactly as long as the limit is whole. Its last line is cut off in
  // the file itself and must still be returned as it stands.
  test::write_text(log, text.substr(0, 4096));
  json whole = ok("read_game_log", {{"maxBytes", 4096}});
  EXPECT_FALSE(whole["truncated"]);
  EXPECT_EQ(whole["text"], text.substr(0, 4096));
  fs::remove(log);
  // A log that is not there is a normal answer with status 200, not an error.
  EXPECT_FALSE(ok("read_game_log")["exists"]);
}

TEST_F(PlayOverHttp, TheStatusInEachState) {
  start({{"EC_STANDIN_GAME_SLEEP", "30"}});
  save_settings({});
  json nothing = ok("get_status");
  // Without a port folder builds is null; with a port that has no builds it is an object whose ok
  // is false, as the next state shows.
  EXPECT_EQ(nothing["builds"], nullptr);
  EXPECT_EQ(nothing["features"], json::array());
  EXPECT_EQ(nothing["disc"]["root"], nullptr);
  EXPECT_EQ(nothing["appBundle"], nullptr);
  EXPECT_FALSE(nothing["finderIcon"]);
  EXPECT_EQ(nothing["os"], "macos");
  EXPECT_EQ(nothing["version"], "0.1.1");
  EXPECT_EQ(nothing["dataRoot"], data_root().string());

  // The build folder is moved and not deleted, so the next state can bring the same builds back.
  fs::rename(port / "build", dir / "build-aside");
  save_settings({{"portDir", port.string()}});
  json unbuilt = ok("get_status");
  EXPECT_FALSE(unbuilt["builds"]["ok"]);
  EXPECT_EQ(unbuilt["features"], json::array());

  fs::rename(dir / "build-aside", port / "build");
  json no_disc = ok("get_status");
  EXPECT_TRUE(no_disc["builds"]["ok"]);
  EXPECT_EQ(no_disc["features"].size(), 4u) << no_disc["features"];
  EXPECT_EQ(no_disc["disc"]["root"], nullptr);
  EXPECT_EQ(no_disc["icon"], nullptr);

  // These bytes are no real image, so the icon has to be passed on as read, without decoding.
  test::write_text(disc / "PS3_GAME/ICON0.PNG", "\x89PNG not really");
  save_settings({{"portDir", port.string()}, {"discPath", disc.string()}});
  json ready = ok("get_status");
  EXPECT_TRUE(ready["disc"]["ours"]);
  EXPECT_TRUE(ready["icon"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_FALSE(ready["gameRunning"]);

  ok("play", {{"diagnostic", false}});
  EXPECT_TRUE(ok("get_status")["gameRunning"]);
  ok("stop_game");
  // The launcher's own game must be gone first, or the check for a game from outside would have
  // two candidates.
  events->wait_for("event: game-exit");

  // A game started outside the launcher.
  ChildCommand outside{{(port / "build/BLUS47001/EmberCrownRecomp").string()},
                       std::nullopt,
                       {{"EC_STANDIN_GAME_SLEEP", "30"}}};
  // Started by the test itself, so the server has no handle on this process and has to find it
  // among those running.
  auto game = spawn_child(outside);
  ASSERT_TRUE(game);
  bool seen = false;
  // The new process may take a moment to be seen, so the status is asked up to 50 times, about 5 s
  // in pauses.
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = ok("get_status")["otherGameRunning"];
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen);
  // A launcher started again while its game runs finds that game and starts no second one.
  EXPECT_ERROR_TEXT(call("play", {{"diagnostic", false}}), "the game is already running");
  ::kill(-game->pid(), SIGKILL);
}

// The events.tsv names of a session, in order.
std::vector<std::string> event_names(const fs::path& session) {
  std::vector<std::string> names;
  std::istringstream lines(test::read_text(session / "events.tsv"));
  for (std::string line; std::getline(lines, line);) {
    // The first line of the file names its columns and is no event.
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    // The fourth column is the event and the fifth its detail: "exit" and "code=0" give "exit
    // code=0". An event without detail, such as tick, stands alone with no blank behind it, and a
    // line with fewer than four columns is passed over.
    if (fields.size() >= 4) names.push_back(fields[3] + (fields.size() > 4 ? " " + fields[4] : ""));
  }
  return names;
}

TEST_F(PlayOverHttp, ADebugRunKeepsItsEventsCapturesAndDescription) {
  // Three seconds leave room for both captures and for at least one tick.
  start({{"EC_STANDIN_GAME_SLEEP", "3"}});
  json result = ok("play", {{"diagnostic", true}});
  ASSERT_TRUE(result["report"].is_string()) << result;
  const fs::path session = result["report"].get<std::string>();
  EXPECT_EQ(session.parent_path(), data_root() / "reports");
  // A debug run logs into its own session folder and not into last.log.
  EXPECT_EQ(result["log"], (session / "game.log").string());

  json live = ok("report_info");
  EXPECT_EQ(live["id"], session.filename().string()) << live;
  ok("report_capture");  // before the game has written a frame
  // The test plays the game's part and writes the frame: a 1 x 1 picture whose three colour bytes
  // are "abc".
  test::write_text(session / "frame.ppm", "P6\n1 1\n255\nabc");
  ok("report_capture");
  // The second event has to follow the first directly, so this also fixes their order.
  events->wait_for("event: game-exit\ndata: 0\n\nevent: report-changed\ndata: 0\n", 20s);

  std::vector<std::string> names = event_names(session);
  // Start, a tick, two captures and the exit make five. The assertion also keeps front() and
  // back() off an empty list.
  ASSERT_GE(names.size(), 5u) << test::read_text(session / "events.tsv");
  EXPECT_TRUE(names.front().starts_with("start pid=")) << names.front();
  EXPECT_EQ(names.back(), "exit code=0");
  EXPECT_NE(std::find(names.begin(), names.end(), "tick"), names.end()) << "no tick in a 3 s run";
  // A capture without a frame still counts and is written down with a dash for its picture.
  EXPECT_NE(std::find(names.begin(), names.end(), "capture n=1 shot=-"), names.end());
  // The picture takes the number of its capture, so the first picture is shot2. The index already
  // names a png, while the file on disk is still a ppm.
  EXPECT_NE(std::find(names.begin(), names.end(), "capture n=2 shot=shots/shot2.png"), names.end());
  EXPECT_TRUE(fs::exists(session / "shots/shot2.ppm"));
  EXPECT_NE(test::read_text(session / "system.txt").find("command:"), std::string::npos);
  EXPECT_NE(test::read_text(session / "game.log").find("stand-in game started"), std::string::npos);
  // The game was given the session's variables.
  const std::string args = test::read_text(dir / "game-args.log");
  EXPECT_NE(args.find("PS3PORT_METAL_FRAME_DUMP=" + (session / "frame.ppm").string()),
            std::string::npos)
      << args;
  // The session is still on disk, but with its game gone there is nothing to capture from.
  EXPECT_ERROR_TEXT(call("report_capture"), "the game was not started in debug mode");
}

TEST_F(PlayOverHttp, AStopIsNoCrashButACrashReportIsPickedUp) {
  start({{"EC_STANDIN_GAME_SLEEP", "30"}});
  const fs::path stopped = ok("play", {{"diagnostic", true}})["report"].get<std::string>();
  // Gives the game time to get going before it is stopped.
  std::this_thread::sleep_for(300ms);
  ok("stop_game");
  auto asked = std::chrono::steady_clock::now();
  events->wait_for("event: report-changed\ndata: -1\n", 10s);
  // After an unasked end the launcher looks for a crash report for some time. A stop has to skip
  // that search, which the 3 s limit shows.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "a stopped game was searched for";
  auto names = event_names(stopped);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 2], "stop");
  // Signal 15 is SIGTERM: the game went at the polite request and did not have to be forced.
  EXPECT_EQ(names.back(), "exit signal=15");
  EXPECT_FALSE(fs::exists(stopped / "crash.ips"));

  // A crash: the system's report appears a few seconds after the game ended.
  events.reset();
  server.reset();
  start({{"EC_STANDIN_GAME_EXIT", "3"}});
  const fs::path crashed = ok("play", {{"diagnostic", true}})["report"].get<std::string>();
  // The exit is announced at once, while report-changed is held back until the search for a crash
  // report is over.
  events->wait_for("event: game-exit\ndata: 3\n");
  // The report is written late on purpose, so a launcher that looked just once at the game's end
  // would miss it.
  std::this_thread::sleep_for(2s);
  const fs::path crash_dir = home / "Library/Logs/DiagnosticReports";
  // The file name begins with the name of the game's executable, as the system's crash reports do.
  test::write_text(crash_dir / "EmberCrownRecomp-2026-12-14-101500.ips", "crash report text");
  events->wait_for("event: report-changed\ndata: 3\n", 25s);
  EXPECT_EQ(test::read_text(crashed / "crash.ips"), "crash report text");
  names = event_names(crashed);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "exit code=3");
  // The copy is called crash.ips in the session, so the index is where the report's own name is
  // kept.
  EXPECT_EQ(names.back(), "crash-report file=EmberCrownRecomp-2026-12-14-101500.ips");
}

}  // namespace
}  // namespace ec
