// The debug-report commands through the development server, on session folders laid out as a
// debug run leaves them: look at them, analyse one, pack it with a note, delete one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A 2 x 1 RGB frame.
const std::string kFrame =
    std::string("P6\n2 1\n255\n", 11) + std::string("\x10\x20\x30\x40\x50\x60", 6);

// Works without a game: the session folders are written by hand before the server starts, and the
// commands read them from disk. The server is declared last, so it is killed before the temporary
// home is removed.
class ReportsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
    // An older session without an event index, and the session of the last debug run.
    write(reports / "20240101-080000/game.log", "boot\n");
    const fs::path s = reports / "20240310-070500";
    // The two error lines differ just in their address, so that the analysis can merge them. The
    // last line holds the home path, which the packed log must shorten.
    write(s / "game.log",
          "boot\nerror: read at 0x1F3A failed\nerror: read at 0x2000 failed\n"
          "[RSX FPS] display=59.9 vsync\nmissing texture in " +
              home.path().string() + "/port\n");
    write(s / "frame.ppm", kFrame);
    write(s / "shots/shot1.ppm", kFrame);
    write(s / "captures.txt",
          "capture 1 at 2024-03-10 07:05:10 UTC (last whole frame: shots/shot1.png)\n");
    // The duration comes from the second column: 1710054312500 - 1710054300000 = 12500 ms, or 12.5
    // s. The whole seconds in the first column would give 12.
    write(s / "events.tsv",
          "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n"
          "2024-03-10 07:05:00\t1710054300000\t0\tstart\tpid=4242\n"
          "2024-03-10 07:05:10\t1710054310000\t40\tcapture\tn=1 shot=shots/shot1.png\n"
          "2024-03-10 07:05:12\t1710054312500\t90\texit\tsignal=11\n");
    // An empty marker that the packed archive below must leave out.
    write(s / ".dump-now", "");
    server = std::make_unique<test::ServerProcess>(test::ServerOptions{home.path(), {}, {}, ""});
  }

  json ok(const std::string& command, const json& args = json::object()) {
    const test::HttpReply reply = server->call(command, args);
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    // A failed command gives null, so its error body is not taken for an answer.
    return reply.status == 200 ? json::parse(reply.body) : json();
  }

  // A command that refuses answers 422, and one with unusable arguments 400. A body without an
  // error text gives an empty string.
  std::string refusal(const std::string& command, const json& args, int status = 422) {
    const test::HttpReply reply = server->call(command, args);
    EXPECT_EQ(reply.status, status) << command << ": " << reply.body;
    return json::parse(reply.body).value("error", "");
  }

  void write(const fs::path& path, const std::string& bytes) { test::write_text(path, bytes); }

  test::TempDir home;
  fs::path reports = home / "Library/Application Support/ember-crown-recomp/reports";
  std::unique_ptr<test::ServerProcess> server;
};

TEST_F(ReportsOverHttp, LookAnalysePackAndDelete) {
  // Without a debug run in this launcher, the newest session is the one shown.
  json info = ok("report_info");
  EXPECT_EQ(info["id"], "20240310-070500");
  EXPECT_EQ(info["live"], false);
  EXPECT_EQ(info["debug"], true);
  EXPECT_EQ(info["captures"], 1);
  EXPECT_EQ(info["pending"], true);
  EXPECT_EQ(info["duration"], 12.5);
  EXPECT_EQ(info["exit"], "signal=11");
  // Null until the session is analysed; looking at it does not start an analysis.
  EXPECT_EQ(info["triage"], nullptr);

  const json list = ok("report_list");
  ASSERT_EQ(list.size(), 2u);
  // The list is newest first. The older session has no event index, so it does not count as a
  // debug run.
  EXPECT_EQ(list[1]["id"], "20240101-080000");
  EXPECT_EQ(list[1]["debug"], false);

  EXPECT_EQ(refusal("report_capture", json::object()), "the game was not started in debug mode");

  info = ok("report_triage", {{"id", "20240310-070500"}});
  EXPECT_EQ(info["triage"]["errors"], 2);
  EXPECT_EQ(info["triage"]["warnings"], 1);
  EXPECT_EQ(info["triage"]["fpsAvg"], 59.9);
  EXPECT_EQ(info["triage"]["top"][0], json({{"severity", "error"},
                                            {"title", "error: read at # failed"},
                                            {"count", 2},
                                            {"firstLine", 2}}));

  // No id is given, so the newest session is packed. The blanks at the end of the note are
  // dropped.
  info = ok("report_zip", {{"notes", "The bridge scene froze.  "}});
  const fs::path zip = reports / "ember-crown-report-20240310-070500.zip";
  EXPECT_EQ(info["zip"], zip.string());
  // Python's zipfile reads the archive back, so the writer is not checked against its own reader;
  // testzip compares the checksums and gives None if they hold.
  ChildCommand read_back{{"python3", "-c", R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(" ".join(z.namelist()))
print(z.read("notes.txt").decode(), end="")
print(z.read("game.log").decode().splitlines()[-1])
print(z.read("frame.png")[:4] == b"\x89PNG")
)PY",
                          zip.string()},
                         {},
                         {}};
  auto read = run_captured(read_back);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, 0) << read->err;
  // Pictures are packed as png although the session holds ppm files, the earlier analysis is
  // included, and the home folder in the log has become "~".
  EXPECT_EQ(read->out,
            "captures.txt events.tsv frame.png game.log notes.txt shots/shot1.png triage.json "
            "triage.md\n"
            "The bridge scene froze.\n"
            "missing texture in ~/port\n"
            "True\n");

  // Deleting: only plain ids of existing sessions; the id is required.
  EXPECT_EQ(refusal("report_delete", {{"id", "../reports"}}), R"(no report "../reports")");
  // A long id is cut to 200 characters in the message, followed by an ellipsis, here spelled as
  // its three UTF-8 bytes.
  EXPECT_EQ(refusal("report_delete", {{"id", std::string(300, 'a')}}),
            "no report \"" + std::string(200, 'a') + "\xE2\x80\xA6\"");
  EXPECT_FALSE(refusal("report_delete", json::object(), 400).empty());
  EXPECT_EQ(ok("report_delete", {{"id", "20240310-070500"}}), nullptr);
  EXPECT_FALSE(fs::exists(reports / "20240310-070500"));
  // The archive lies beside the session folder, so deleting the session has to remove it
  // separately.
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(ok("report_info")["id"], "20240101-080000");

  EXPECT_TRUE(ok("report_zip", {{"id", "20240101-080000"}})["zip"].is_string());
  // The raw wait status 0 means a normal exit with code 0; a server that did not stop in time
  // gives no value and fails too.
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace ec
