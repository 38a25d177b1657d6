// Steam and the Play shortcut through the development server, with the server running from an
// application bundle as the packaged launcher does (its executable copied into
// "Ember Crown Launcher.app/Contents/MacOS"), on a HOME with Steam's folders and a stand-in Mac
// whose osascript quits a stand-in Steam.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"
#include "support/vdf_builder.h"
#include "unit/steam_shortcuts/shortcut_editor.h"
#include "util/child.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A one-colour RGBA PNG, made by python3's zlib.
std::string png_file(const fs::path& path, int w, int h, const std::string& rgba_hex) {
  // The raw string leaves the backslashes for Python to read, and path, sizes and colour come in
  // through argv, so nothing is spliced into the script. A row is a filter byte of 0 and then w
  // four-byte pixels: 320 x 176 gives 176 * (1 + 1280) = 225456 bytes before compression.
  ChildCommand python;
  python.argv = {"python3",         "-c",    R"(
import struct, sys, zlib
w, h, px = int(sys.argv[2]), int(sys.argv[3]), bytes.fromhex(sys.argv[4])
raw = b"".join(b"\0" + px * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
)", path.string(), std::to_string(w),
                 std::to_string(h), rgba_hex};
  // Python's open() makes no folders, so the parent has to exist before the script runs.
  fs::create_directories(path.parent_path());
  auto ran = run_captured(python);
  EXPECT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error());
  return test::read_text(path);
}

// A pngcheck that could not be run counts as a failed check, not as a skipped one.
bool pngcheck_passes(const fs::path& file) {
  ChildCommand check;
  check.argv = {"pngcheck", "-q", file.string()};
  auto ran = run_captured(check);
  return ran && ran->status == 0;
}

// Members are initialised in the order they are declared, and the paths build on one another:
// `home`, `mac` and `launcher` on `dir`, `bundled` on `launcher`, `config` and `data` on `home`.
// Moving one above its source would read a member not yet made.
class SteamEndToEnd : public ::testing::Test {
 protected:
  // Lays out both worlds a test may pick from: the plain executable that EC_DEVSERVER names, and
  // its copy inside a bundle. The icon is plain text because it is only compared with the copies
  // found later in the Play bundles.
  void SetUp() override {
    const char* exe = std::getenv("EC_DEVSERVER");
    if (!exe) GTEST_SKIP() << "EC_DEVSERVER is not set";
    devserver = exe;
    fs::create_directories(launcher / "Contents/MacOS");
    fs::copy_file(devserver, bundled);
    test::write_text(launcher / "Contents/Resources/icon.icns", "the launcher's icon");
    fs::create_directories(config);
    test::write_text(config / "shortcuts.vdf", foreign);
  }

  test::ServerOptions options() { return {home, {}, {{"EC_HOST_ROOT", mac.root().string()}}, {}}; }
  // Parses with exceptions off, so a body that is not JSON comes back as a discarded value, after
  // the status check has already shown the body.
  json call(const test::ServerProcess& server, const std::string& command, int status = 200,
            const json& args = json::object()) {
    auto reply = server.call(command, args);
    EXPECT_EQ(reply.status, status) << command << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }
  bool steam_running(const test::ServerProcess& server) {
    return call(server, "steam_status")["running"].get<bool>();
  }

  test::TempDir dir;
  fs::path home = dir / "home";
  test::StandinHost mac{dir / "mac"};
  fs::path devserver;
  fs::path launcher = dir / "Ember Crown Launcher.app";
  fs::path bundled = launcher / "Contents/MacOS/ember-crown-devserver";
  fs::path config = home / "Library/Application Support/Steam/userdata/4242/config";
  fs::path data = home / "Library/Application Support/ember-crown-recomp";
  const std::string foreign = test::steam_shortcuts_vdf(
      {{-1000001, "Some Emulator", "\"/Applications/Emu.app\"", "\"/Applications/\"", ""}});
};

TEST_F(SteamEndToEnd, FromItsBundleTheLauncherAddsTheGameAndTakesItAway) {
  // Has to be set before the server is made: running from Contents/MacOS is what makes "available"
  // true here, while the other test leaves the variable alone and gets false.
  test::EnvVar exe("EC_DEVSERVER", bundled.string());
  test::ServerProcess server(options());
  EXPECT_EQ(call(server, "steam_status"), (json{{"available", true},
                                                {"installed", true},
                                                {"running", false},
                                                {"users", 1},
                                                {"added", 0}}));

  // Steam runs: the file is not touched until it has quit.
  mac.start_steam();
  // Polls for about 5 seconds (100 * 50 ms) plus the time of the calls, and stops as soon as Steam
  // is seen.
  for (int i = 0; i < 100 && !steam_running(server); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(steam_running(server));
  EXPECT_EQ(call(server, "steam_add", 422), (json{{"error", "steam-running"}}));
  EXPECT_EQ(call(server, "steam_quit"), nullptr);
  // The quit call answers null without saying that Steam has gone, so its end is polled for, 40 *
  // 500 ms or about 20 seconds.
  for (int i = 0; i < 40 && steam_running(server); ++i) std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(steam_running(server));
  // Covers the refused add and the quit at once: a write by either would show here.
  EXPECT_EQ(test::read_text(config / "shortcuts.vdf"), foreign);

  // The disc's art, and the game icon for the Play shortcut.
  png_file(dir / "disc/PS3_GAME/ICON0.PNG", 320, 176, "c8285aff");
  png_file(dir / "disc/PS3_GAME/PIC1.PNG", 480, 270, "145ac8ff");
  test::write_text(dir / "disc/PS3_GAME/PARAM.SFO", "");
  // The settings are read, changed in two places and saved whole, so the other fields go back as
  // they came.
  json settings = call(server, "get_settings");
  settings["discPath"] = (dir / "disc").string();
  settings["gameIcon"] = true;
  call(server, "save_settings", 200, {{"settings", settings}});

  EXPECT_EQ(call(server, "steam_add"), (json{{"users", 1}, {"art", true}}));
  const std::string added = test::read_text(config / "shortcuts.vdf");
  // The last two bytes close the shortcut list and the file's root. A new entry belongs in front
  // of them, so what comes before must match the old file, and the same two bytes must end the new
  // one.
  const size_t end = foreign.size() - 2;
  EXPECT_EQ(added.substr(0, end), foreign.substr(0, end)) << "a foreign byte changed";
  EXPECT_EQ(added.substr(added.size() - 2), foreign.substr(end));
  const json read = test::editor_read(config / "shortcuts.vdf");
  EXPECT_EQ(read["same"], true);
  // Entries are keyed by their position as text; the foreign one holds "0", so the added one is
  // "1".
  const json ours = read["file"]["shortcuts"]["1"];
  const fs::path steam_bundle = data / "steam/Play Ember Crown.app";
  EXPECT_EQ(ours["AppName"], "Ember Crown");
  // Exe and StartDir carry quotes of their own, as the path has blanks in it; the icon path
  // further down has none.
  EXPECT_EQ(ours["Exe"], "\"" + (steam_bundle / "Contents/MacOS/play").string() + "\"");
  EXPECT_EQ(ours["StartDir"], "\"" + (steam_bundle / "Contents/MacOS").string() + "\"");
  // The file stores the id as a signed 32-bit number, but the art files are named by its unsigned
  // form: -1000001 would become 4294967296 - 1000001 = 4293967295.
  const uint32_t appid = static_cast<uint32_t>(ours["appid"].get<int32_t>());
  EXPECT_EQ(ours["icon"], (config / "grid" / (std::to_string(appid) + "_icon.png")).string());
  for (const char* suffix : {"p.png", ".png", "_hero.png", "_icon.png"})
    EXPECT_TRUE(pngcheck_passes(config / "grid" / (std::to_string(appid) + suffix))) << suffix;
  EXPECT_EQ(test::read_text(steam_bundle / "Contents/MacOS/play").substr(0, 10), "#!/bin/sh\n");
  // With -W, open returns only when the application has ended, so the script Steam started lives
  // as long as the launcher does. The line breaks in the searched text make it match a whole line.
  EXPECT_NE(test::read_text(steam_bundle / "Contents/MacOS/play")
                .find("\nexec /usr/bin/open -W -b 'org.embercrown.launcher' --args --play "
                      "--exit-with-game\n"),
            std::string::npos);
  EXPECT_EQ(test::read_text(steam_bundle / "Contents/Resources/AppIcon.icns"),
            "the launcher's icon");
  EXPECT_EQ(call(server, "steam_status")["added"], 1);

  // The Play shortcut on the Desktop, with the disc's icon as its Finder icon.
  const fs::path shortcut = home / "Desktop/Play Ember Crown.app";
  EXPECT_EQ(call(server, "create_play_shortcut"), shortcut.string());
  // No -W and no --exit-with-game here, unlike the script made for Steam.
  EXPECT_NE(test::read_text(shortcut / "Contents/MacOS/play")
                .find("\nexec /usr/bin/open -b 'org.embercrown.launcher' --args --play\n"),
            std::string::npos);
  EXPECT_EQ(test::read_text(shortcut / "Contents/Resources/AppIcon.icns"), "the launcher's icon");
  // The carriage return belongs to the name: macOS keeps a folder's custom icon in a file called
  // so.
  EXPECT_TRUE(pngcheck_passes(shortcut / "Icon\r"));

  EXPECT_EQ(call(server, "steam_remove"), 1);
  EXPECT_EQ(test::read_text(config / "shortcuts.vdf"), foreign);
  // The backup holds the file as it was just before the removal, with the added entry still in it.
  EXPECT_EQ(test::read_text(config / "shortcuts.vdf.ember-crown-backup"), added);
  EXPECT_FALSE(fs::exists(steam_bundle));
  for (const char* suffix : {"p.png", ".png", "_hero.png", "_icon.png"})
    EXPECT_FALSE(fs::exists(config / "grid" / (std::to_string(appid) + suffix))) << suffix;
  EXPECT_EQ(call(server, "steam_status")["added"], 0);
  // The value is a wait status, so 0 means a normal exit with code 0; a server that had to be
  // killed gives nothing, which is not equal to 0.
  EXPECT_EQ(server.stop(), 0);
}

// Without the EnvVar of the other test the server runs from outside a bundle. Adding and making
// the shortcut answer 422, while removing works and counts 0 entries, and neither the foreign file
// nor the Desktop is touched.
TEST_F(SteamEndToEnd, TheDevelopmentBuildCannotAddButCanRemove) {
  test::ServerProcess server(options());
  EXPECT_EQ(call(server, "steam_status")["available"], false);
  EXPECT_EQ(call(server, "steam_add", 422),
            (json{{"error", "Add to Steam needs the packaged app on macOS"}}));
  EXPECT_EQ(call(server, "create_play_shortcut", 422),
            (json{{"error", "the launcher is not running from an .app (development build)"}}));
  EXPECT_EQ(call(server, "steam_remove"), 0);
  EXPECT_EQ(call(server, "steam_quit"), nullptr);
  EXPECT_EQ(test::read_text(config / "shortcuts.vdf"), foreign);
  EXPECT_FALSE(fs::exists(home / "Desktop"));
}

}  // namespace
}  // namespace ec
