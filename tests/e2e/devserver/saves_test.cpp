// The saves page's commands through the development server, as a player uses them: look, copy
// to RPCS3, back up, restore, export, delete, import.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/psf_builder.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// call() compares refusals with this exact text to decide whether to ask again, so it has to match
// the server's wording.
constexpr const char* kGameRunning = "the game is running: close it before changing saves";

// Tests lay out saves for the port and for RPCS3 under a temporary home, then start the server and
// compare its answers with the files on disk. Commands go through call(), which ok() and refusal()
// build on, so both share its repeated asking.
class SavesOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
    // Makes RPCS3 user 00000001 exist, though without saves.
    fs::create_directories(rpcs3 / "home/00000001");
  }

  // Kept apart from SetUp so that a test can write saves and settings before the server runs.
  void start() {
    server = std::make_unique<test::ServerProcess>(test::ServerOptions{home.path(), {}, {}, ""});
  }

  // The answer of a command. Another suite on this machine may run a stand-in game for a moment,
  // which the saves guard rightly refuses to work beside: such a refusal is asked again.
  test::HttpReply call(const std::string& command, const json& args = json::object()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      test::HttpReply reply = server->call(command, args);
      // The status is tested first, so bodies of other answers are not parsed here.
      const bool refused = reply.status == 422 && json::parse(reply.body)["error"] == kGameRunning;
      // Past the 30 s limit the refusal itself is returned, so a game that really keeps running
      // shows as a failed test and not as a hang.
      if (!refused || std::chrono::steady_clock::now() > until) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  json ok(const std::string& command, const json& args = json::object()) {
    const test::HttpReply reply = call(command, args);
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    return reply.status == 200 ? json::parse(reply.body) : json();
  }

  std::string refusal(const std::string& command, const json& args, int status = 422) {
    const test::HttpReply reply = call(command, args);
    EXPECT_EQ(reply.status, status) << command << ": " << reply.body;
    return json::parse(reply.body).value("error", "");
  }

  void write(const fs::path& path, const std::string& bytes) { test::write_text(path, bytes); }
  std::string read(const fs::path& path) { return test::read_text(path); }

  test::TempDir home;
  fs::path root = home / "Library/Application Support/ember-crown-recomp";
  fs::path port = root / "dev_hdd0/home/00000001/savedata";
  fs::path rpcs3 = home / "Library/Application Support/rpcs3/dev_hdd0";
  fs::path backups = root / "save-backups";
  std::unique_ptr<test::ServerProcess> server;
};

TEST_F(SavesOverHttp, APlayersRoundOfCopyBackUpRestoreExportImport) {
  const fs::path slot = port / "BLUS47001A";
  write(slot / "PARAM.SFO", test::psf_save_descriptor("Ember Crown", "Chapter 3", "The keep"));
  write(slot / "PARAM.PFD", "SAVE.DAT\n");
  write(slot / "SAVE.DAT", "chapter 3");
  write(slot / "ICON0.PNG", "icon");
  start();

  json overview = ok("saves_overview", {{"user", nullptr}});
  ASSERT_EQ(overview["port"].size(), 1u);
  EXPECT_EQ(overview["port"][0]["name"], "BLUS47001A");
  EXPECT_EQ(overview["port"][0]["subtitle"], "Chapter 3");
  // The part after the comma is "icon" in base64.
  EXPECT_EQ(overview["port"][0]["icon"], "data:image/png;base64,aWNvbg==");
  EXPECT_EQ(overview["rpcs3Users"], json({"00000001"}));
  EXPECT_EQ(overview["rpcs3User"], "00000001");
  EXPECT_EQ(overview["portDir"], port.string());
  EXPECT_EQ(overview["backups"], json::array());
  EXPECT_EQ(overview["gameRunning"].is_boolean(), true);
  // Kept for comparison with the copied slot further down.
  const std::string hash = overview["port"][0]["hash"];

  // Copy to RPCS3: a new slot, nothing to back up; the protected list is translated.
  json report =
      ok("saves_copy",
         {{"from", "port"}, {"to", "rpcs3"}, {"user", "00000001"}, {"slot", "BLUS47001A"}});
  EXPECT_EQ(report, json({{"slots", {"BLUS47001A"}}, {"backup", nullptr}}));
  const fs::path copied = rpcs3 / "home/00000001/savedata/BLUS47001A";
  EXPECT_EQ(read(copied / "SAVE.DAT"), "chapter 3");
  // The list is not copied as a file: its content moves into the descriptor, under the key checked
  // next.
  EXPECT_FALSE(fs::exists(copied / "PARAM.PFD"));
  EXPECT_NE(read(copied / "PARAM.SFO").find("RPCS3_BLIST"), std::string::npos);
  overview = ok("saves_overview", {{"user", "00000001"}});
  ASSERT_EQ(overview["rpcs3"].size(), 1u);
  // The copy has another PARAM.SFO and no PARAM.PFD, yet the same hash, so the two sides count as
  // equal after a copy.
  EXPECT_EQ(overview["rpcs3"][0]["hash"], hash) << "descriptors are not content";

  // Back up, play on (the slot changes), then restore the backup.
  json backup = ok("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}});
  EXPECT_EQ(backup["reason"], "manual");
  EXPECT_EQ(backup["slots"], json({"BLUS47001A"}));
  EXPECT_EQ(backup["titles"], json({{"BLUS47001A", "Chapter 3"}}));
  write(slot / "SAVE.DAT", "chapter 4, but broken");
  report = ok("saves_restore", {{"id", backup["id"]}, {"slot", nullptr}});
  EXPECT_EQ(report["slots"], json({"BLUS47001A"}));
  // A restore overwrites the slot, so the state it replaces is backed up first, under a name that
  // tells why.
  ASSERT_TRUE(report["backup"].is_string());
  EXPECT_TRUE(report["backup"].get<std::string>().ends_with("-port-before-restore"));
  EXPECT_EQ(read(slot / "SAVE.DAT"), "chapter 3");
  EXPECT_EQ(read(backups / report["backup"].get<std::string>() / "savedata/BLUS47001A/SAVE.DAT"),
            "chapter 4, but broken");

  // Export, with blanks around the chosen path and no extension.
  const fs::path chosen = home / "My saves";
  // The blanks and the line break are trimmed from the ends while the blank inside "My saves"
  // stays, and the extension is added.
  const json written =
      ok("saves_export_zip", {{"slots", nullptr}, {"dest", "  " + chosen.string() + " \n"}});
  EXPECT_EQ(written, chosen.string() + ".zip");
  ChildCommand unzip;
  // The unzip tool tests the archive, so the check does not depend on the project's own reader.
  unzip.argv = {"unzip", "-tq", chosen.string() + ".zip"};
  auto tested = run_captured(unzip);
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(tested->status, 0) << tested->out << tested->err;

  // Delete the slot (it is backed up first), then bring it back from the archive.
  json deleted = ok("saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", "BLUS47001A"}});
  EXPECT_EQ(deleted["reason"], "before-delete");
  EXPECT_FALSE(fs::exists(slot));
  report = ok("saves_import_zip", {{"path", chosen.string() + ".zip"}});
  // The slot was deleted before, so the import overwrites nothing and makes no backup.
  EXPECT_EQ(report, json({{"slots", {"BLUS47001A"}}, {"backup", nullptr}}));
  EXPECT_EQ(read(slot / "SAVE.DAT"), "chapter 3");
  // The protected list is back unchanged: the archive holds the port's form of the save, not the
  // one translated for RPCS3.
  EXPECT_EQ(read(slot / "PARAM.PFD"), "SAVE.DAT\n");

  // The backups, newest first; deleting one removes it.
  overview = ok("saves_overview");
  // One made by hand, one before the restore and one before the deletion. The copy and the import
  // added none.
  ASSERT_EQ(overview["backups"].size(), 3u);
  EXPECT_EQ(ok("saves_delete_backup", {{"id", deleted["id"]}}), json(nullptr));
  overview = ok("saves_overview");
  EXPECT_EQ(overview["backups"].size(), 2u);
  EXPECT_FALSE(fs::exists(backups / deleted["id"].get<std::string>()));
  // Names with a leading dot would be leftovers of work in progress, which must not stay among the
  // saves.
  for (const auto& entry : fs::directory_iterator(port))
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
}

TEST_F(SavesOverHttp, RefusalsReachThePageAsTheirTexts) {
  start();
  EXPECT_EQ(refusal("saves_copy",
                    {{"from", "port"}, {"to", "port"}, {"user", ""}, {"slot", "BLUS47001A"}}),
            "copy to the same side");
  // This user has seven digits, while the folder made in SetUp has eight.
  EXPECT_EQ(
      refusal("saves_copy",
              {{"from", "port"}, {"to", "rpcs3"}, {"user", "1234567"}, {"slot", "BLUS47001A"}}),
      "\"1234567\": not an RPCS3 user folder");
  EXPECT_EQ(refusal("saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", "BLUS47001A"}}),
            "BLUS47001A: nothing to delete");
  // A slot name that is a path is refused. The next check shows the contrast: a proper name with
  // no save behind it is no error, and its null answer means nothing was backed up.
  EXPECT_EQ(refusal("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", "../x"}}),
            "\"../x\": not a Ember Crown save");
  EXPECT_EQ(ok("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", "BLUS47001Z"}}),
            json(nullptr));
  EXPECT_EQ(refusal("saves_restore", {{"id", "nope"}, {"slot", nullptr}}), "no backup \"nope\"");
  // An empty list means no slots and is refused, while the null used elsewhere means all of them.
  EXPECT_EQ(refusal("saves_export_zip", {{"slots", json::array()}, {"dest", "/tmp/x"}}),
            "no saves to export");
  // The path is trimmed first, so blanks alone count as no choice.
  EXPECT_EQ(refusal("saves_export_zip", {{"slots", nullptr}, {"dest", "  "}}), "no file chosen");
  const fs::path archive = home / "empty.zip";
  // 4 + 18 = 22 bytes make the end record of a zip without entries. The archive is valid, so it is
  // refused for its content and not for its format.
  write(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(refusal("saves_import_zip", {{"path", archive.string()}}),
            "no Ember Crown saves in this archive");
  // The registry checks the sides before any saves code runs.
  EXPECT_NE(refusal("saves_copy",
                    {{"from", "ps3"}, {"to", "port"}, {"user", ""}, {"slot", "BLUS47001A"}}, 400)
                .find("\"port\" or \"rpcs3\""),
            std::string::npos);
}

TEST_F(SavesOverHttp, TheGameDataOverrideMovesThePortSide) {
  const fs::path elsewhere = home / "elsewhere";
  // The setting is a line as typed in a shell, with export and quotes, and both have to be taken
  // off to get the path.
  write(root / "launcher.json",
        json{{"extraEnv", "export PS3_GAMEDATA_ROOT=\"" + elsewhere.string() + "\""}}.dump());
  write(elsewhere / "dev_hdd0/home/00000001/savedata/BLUS47001B/SAVE.DAT", "moved");
  // A save in the usual place as well: the single entry expected below shows that the override
  // replaces this folder and does not add to it.
  write(port / "BLUS47001A/SAVE.DAT", "default place");
  start();
  const json overview = ok("saves_overview");
  EXPECT_EQ(overview["portDir"], (elsewhere / "dev_hdd0/home/00000001/savedata").string());
  ASSERT_EQ(overview["port"].size(), 1u);
  EXPECT_EQ(overview["port"][0]["name"], "BLUS47001B");
}

}  // namespace
}  // namespace ec
