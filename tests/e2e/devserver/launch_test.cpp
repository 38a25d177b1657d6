// The game's launch through the development server: the preview line of the settings page,
// run by zsh in the stand-in world, starts the stand-in game with exactly the arguments and
// environment Play gives it; the controls sync after a settings save; screens and outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "server_process.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/child.h"
#include "util/text.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class LaunchOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
    test::write_standin_builds(port);
    // The dev_flash folder and the input.toml below are the files behind PS3_DEV_FLASH and
    // PS3_INPUT_MAP in expected_env. The server is started only after they are in place.
    fs::create_directories(home / "Library/Application Support/rpcs3/dev_flash");
    test::write_text(data / "input.toml", "[mouse]\n");
    server = std::make_unique<test::ServerProcess>(
        test::ServerOptions{home,
                            {},
                            {{"EC_HOST_ROOT", host.root().string()},
                             {"PATH", host.path_env()},
                             {"EC_ROOT", port.string()}},
                            "t0k3n"});
  }

  // What Play gives the game for the default settings with this game data folder.
  Pairs expected_env(const fs::path& play) const {
    // The order counts here: expected_line joins the pairs as they stand, while expected_log sorts
    // them. Only the first four paths follow the play folder; the overlay, input and shader cache
    // paths stay in the data folder.
    const std::string d = data.string(), p = play.string();
    const std::string lib = (host.brew_prefix() / "lib").string();
    return {
        {"PS3_VFS_ROOT", p + "/dev_hdd0/disc/BLUS47001"},
        {"PS3_HDD0_ROOT", p + "/dev_hdd0"},
        {"PS3_HDD1_ROOT", p + "/dev_hdd1"},
        {"PS3_GAMEDATA_ROOT", p},
        {"PS3_BOOT_PATH", "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN"},
        {"PS3_TITLE", "Ember Crown"},
        {"PS3_OVERLAY_ACCENT", "C8102E"},
        {"PS3_OVERLAY_LANG", "pt"},
        {"PS3_OVERLAY_INI", d + "/overlay.ini"},
        {"PS3_INPUT_MAP_SAVE", d + "/input.toml"},
        {"PS3_DEV_FLASH", (home / "Library/Application Support/rpcs3/dev_flash").string()},
        {"AUDIO_ELASTIC", "1"},
        {"PS3PORT_FFMPEG_AVCODEC", lib + "/libavcodec.dylib"},
        {"PS3PORT_FFMPEG_AVUTIL", lib + "/libavutil.dylib"},
        {"PS3_INPUT_MAP", d + "/input.toml"},
        {"PS3_MOUSE", "1"},
        {"PS3_MOUSE_SENS", "1.00"},
        {"PS3_MOUSE_INVERT_Y", "0"},
        {"PS3_MOUSE_INVERT_X", "0"},
        {"PS3_MOUSE_DEADZONE", "30"},
        {"PS3_MOUSE_CAPTURE", "1"},
        {"PS3_PAD_LIGHT", "D6AA46"},
        {"PS3PORT_MSL_CACHE", d + "/shader-cache"},
        {"PS3_VERBOSE", "0"},
    };
  }

  static std::string expected_line(const fs::path& play, const Pairs& env,
                                   const std::vector<std::string>& argv) {
    // Assignments written before a program apply to that program alone. Comparing the text checks
    // order and form; that the quoting holds in a real shell is shown by run_in_zsh.
    std::string line = "cd " + shell_quote(play.string()) + " &&";
    for (const auto& [name, value] : env) line += " " + name + "=" + shell_quote(value);
    for (const auto& arg : argv) line += " " + shell_quote(arg);
    // The order of the redirections matters: 2>&1 has to follow the file, or errors would still go
    // to the old output.
    return line + " > " + shell_quote((play / "last.log").string()) + " 2>&1";
  }

  // What the stand-in game logs: its arguments after the program, then its game variables.
  static std::string expected_log(const std::string& args, const Pairs& env) {
    std::vector<std::string> lines;
    // AUDIO_ELASTIC has neither prefix, so it is part of the command line but not of the log.
    for (const auto& [name, value] : env)
      if (name.starts_with("PS3_") || name.starts_with("PS3PORT_"))
        lines.push_back(name + "=" + value);
    // Whole lines are compared byte by byte. PS3PORT_ therefore comes before PS3_, as P sorts
    // before the underscore, and PS3_MOUSE=1 comes before PS3_MOUSE_SENS, as the equals sign does
    // too.
    std::sort(lines.begin(), lines.end());
    std::string log = "args: " + args + "\n";
    for (const auto& line : lines) log += line + "\n";
    return log;
  }

  std::string preview(const Settings& settings) {
    // Going through text turns the result of settings_to_json into a plain json value that fits
    // into the request.
    auto r = server->call("launch_preview",
                          json{{"settings", json::parse(settings_to_json(settings).dump())}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The reply is a JSON string, so it has to be decoded: its escaped quotes and backslashes
    // would mean something else to the shell.
    return json::parse(r.body).get<std::string>();
  }

  // Runs the line as a player pasting it into zsh would, in the stand-in world.
  void run_in_zsh(const std::string& line) {
    // The -f keeps zsh from reading the user's startup files, which could change PATH or options.
    // It starts in dir and not in the play folder, so the line's own cd has to work.
    ChildCommand zsh{{"zsh", "-f", "-c", line},
                     dir.path(),
                     {{"HOME", home.string()},
                      {"PATH", host.path_env()},
                      {"LC_ALL", "C"},
                      {"EC_STANDIN_GAME_LOG", game_log.string()}}};
    auto ran = run_captured(zsh);
    // A failed ASSERT only leaves this helper; the test that called it goes on.
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(ran->status, 0) << ran->err;
  }

  // Members are initialised in the order they are declared, so dir has to come before the paths
  // built from it, home before data, and port before exe and boot.
  test::TempDir dir;
  // The quotes, blanks, accent and $(id) put every path below home through the quoting. Left bare,
  // $(id) would be run as a command.
  fs::path home = dir / "home d'Émile \"x\" $(id)";
  fs::path data = home / "Library/Application Support/ember-crown-recomp";
  test::StandinHost host{dir / "mac", test::StandinOptions{true, true, {"ffmpeg"}}};
  fs::path port = dir / "port";
  fs::path exe = port / "build/BLUS47001/EmberCrownRecomp";
  fs::path boot = port / "game/EBOOT.elf";
  fs::path game_log = dir / "game.log";
  // Declared last and so destroyed first, while the directories it uses still exist.
  std::unique_ptr<test::ServerProcess> server;
};

TEST_F(LaunchOverHttp, DefaultSettingsPreviewStartsTheGameAsPlayWould) {
  const std::string line = preview(Settings{});
  const std::string caffeinate = (host.root() / "usr/bin/caffeinate").string();
  EXPECT_EQ(line, expected_line(data, expected_env(data),
                                {caffeinate, "-i", exe.string(), boot.string()}));

  run_in_zsh(line);
  // The log lists only the arguments after the program, so the boot file stands alone, although
  // caffeinate and the game's path come before it on the line.
  EXPECT_EQ(test::read_text(game_log), expected_log(boot.string(), expected_env(data)));
  EXPECT_EQ(test::read_text(data / "last.log"), "stand-in game started: " + boot.string() + "\n");
  EXPECT_EQ(host.calls("caffeinate").back(),
            (std::vector<std::string>{"-i", exe.string(), boot.string()}));
}

TEST_F(LaunchOverHttp, APlayFolderWithQuotesBlanksAndAccentsStillPastes) {
  const fs::path play = dir / "Jogos d'Ana \"β\" ñ $PWD `x`";
  // The line begins with a cd into this folder, which fails if the folder is not there.
  fs::create_directories(play);
  Settings settings;
  settings.playDir = play.string();
  // Without keepAwake there is no caffeinate in front, so the expected arguments begin with the
  // game itself.
  settings.keepAwake = false;
  const std::string line = preview(settings);
  EXPECT_EQ(line, expected_line(play, expected_env(play), {exe.string(), boot.string()}));

  run_in_zsh(line);
  EXPECT_EQ(test::read_text(game_log), expected_log(boot.string(), expected_env(play)));
  EXPECT_EQ(test::read_text(play / "last.log"), "stand-in game started: " + boot.string() + "\n");
  // The log has to move with the play folder and not be written in the default place as well.
  EXPECT_FALSE(fs::exists(data / "last.log"));
}

TEST_F(LaunchOverHttp, SavingTheSettingsSyncsTheControlsFile) {
  // SetUp wrote this file. It is removed so that its absence after the first save shows that the
  // save did not create it.
  fs::remove(data / "input.toml");
  Settings settings;
  auto r = server->call("save_settings",
                        json{{"settings", json::parse(settings_to_json(settings).dump())}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(fs::exists(data / "input.toml")) << "default mouse settings need no file";

  settings.mouseSens = 1.5f;
  r = server->call("save_settings",
                   json{{"settings", json::parse(settings_to_json(settings).dump())}});
  ASSERT_EQ(r.status, 200) << r.body;
  // 1.5 is written with two decimals. The line breaks in the search text make it match a whole
  // line and not part of a longer one.
  EXPECT_NE(test::read_text(data / "input.toml").find("\nsensitivity = 1.50\n"), std::string::npos);

  r = server->call("get_input_map");
  ASSERT_EQ(r.status, 200) << r.body;
  const json view = json::parse(r.body);
  EXPECT_EQ(view["exists"], true);
  // The test only changed the sensitivity, so these keys are the default bindings.
  EXPECT_EQ(view["bindings"]["keyboard"]["cross"], json::array({"K", "Space"}));
}

TEST_F(LaunchOverHttp, ScreensAndAudioOutputsOfTheStandinMac) {
  auto screens = server->call("list_screens");
  ASSERT_EQ(screens.status, 200) << screens.body;
  EXPECT_EQ(json::parse(screens.body), json::array({"Built-in Retina Display", "LG UltraFine"}));
  auto outputs = server->call("list_audio_outputs");
  ASSERT_EQ(outputs.status, 200) << outputs.body;
  EXPECT_EQ(json::parse(outputs.body),
            json::array({"MacBook Pro Speakers", "LG UltraFine Display Audio"}));
}

}  // namespace
}  // namespace ec
