// The game's environment made from the settings (a row per setting: the variables set, their
// exact text, and those left out), the extra lines, the argument vector and the process command.

#include <gtest/gtest.h>

#include <functional>

#include "core/paths.h"
#include "play/launch_env.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;
using test::write_text;

// Goes through the whole list without stopping, so the last pair of a name wins: {"A","1"},
// {"A","2"} gives "2". A name that is not in the list gives nullopt, which the tests keep apart
// from a variable set to empty text.
std::optional<std::string> value_of(const EnvList& env, const std::string& name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : env)
    if (n == name) value = v;
  return value;
}

// Keeps the list's order and its repeats, so comparing the result with an expected vector checks
// the place of each variable and catches an extra one, not just a missing one.
std::vector<std::string> names_of(const EnvList& env) {
  std::vector<std::string> names;
  for (const auto& [name, value] : env) names.push_back(name);
  return names;
}

// A HOME and a stand-in root of its own; the game data folder is the data root.
class LaunchWorld : public ::testing::Test {
 protected:
  // Members are built from top to bottom: dir has to exist before home and host take paths inside
  // it, and HOME has to be replaced before data_root() is called. Moving data above home would ask
  // for the data root under the caller's own HOME.
  TempDir dir;
  EnvVar home{"HOME", (dir / "home").string()};
  Host host = Host::with_root((dir / "mac").string());
  fs::path data = data_root();
  // The two empty values mean no app icon and no input map. Tests that need them fill in
  // paths.icon and paths.input_map before they call env_of.
  LaunchPaths paths{vfs_for(data), data, std::nullopt, std::nullopt};

  // Reads host and paths afresh at each call, so a test can change paths between two calls and see
  // what that does to the same settings.
  EnvList env_of(const Settings& settings) const { return launch_env(host, settings, paths); }
};

// Compares the whole list, so a changed value, a changed order or one more variable fails it. A
// setting whose default needs no variable, such as vsync or volume 100, shows here by its absence.
TEST_F(LaunchWorld, DefaultSettingsGiveExactlyTheseVariables) {
  const std::string d = data.string();
  // Most paths lie under the data root d, but PS3_BOOT_PATH does not: it starts at /dev_bdvd and
  // holds no part of d. PS3_VERBOSE is "0" because the quiet log is on by default; the "verbose
  // log" row below turns it off and gets "1".
  const EnvList expected = {
      {"PS3_VFS_ROOT", d + "/dev_hdd0/disc/BLUS47001"},
      {"PS3_HDD0_ROOT", d + "/dev_hdd0"},
      {"PS3_HDD1_ROOT", d + "/dev_hdd1"},
      {"PS3_GAMEDATA_ROOT", d},
      {"PS3_BOOT_PATH", "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN"},
      {"PS3_TITLE", "Ember Crown"},
      {"PS3_OVERLAY_ACCENT", "C8102E"},
      {"PS3_OVERLAY_LANG", "pt"},
      {"PS3_OVERLAY_INI", d + "/overlay.ini"},
      {"PS3_INPUT_MAP_SAVE", d + "/input.toml"},
      {"AUDIO_ELASTIC", "1"},
      {"PS3_PAD_LIGHT", "D6AA46"},
      {"PS3PORT_MSL_CACHE", d + "/shader-cache"},
      {"PS3_VERBOSE", "0"},
  };
  EXPECT_EQ(env_of(Settings{}), expected);
}

TEST_F(LaunchWorld, FoundFilesJoinInTheirPlaces) {
  // Two versions of one library are put side by side so that the choice between them is tested: 61
  // must be taken over 60. The other library has only a name without a version, which must be
  // found too. The files are empty, so what counts is that they are there.
  write_text(host.homebrew_arm / "lib/libavcodec.60.dylib", "");
  write_text(host.homebrew_arm / "lib/libavcodec.61.dylib", "");
  write_text(host.homebrew_arm / "lib/libavutil.dylib", "");
  // An empty folder is enough for PS3_DEV_FLASH to appear, between PS3_INPUT_MAP_SAVE and
  // AUDIO_ELASTIC.
  fs::create_directories(rpcs3_dir() / "dev_flash");
  paths.icon = dir / "icon.png";
  // The true says that the map has a mouse section, which brings in PS3_MOUSE and the five
  // variables after it although the mouse settings are at their defaults. The test does not create
  // the map itself, so launch_env passes its path on without needing the file.
  paths.input_map = InputMapChoice{"/maps/input.toml", true};
  const EnvList env = env_of(Settings{});
  const std::vector<std::string> expected = {"PS3_APP_ICON",
                                             "PS3_VFS_ROOT",
                                             "PS3_HDD0_ROOT",
                                             "PS3_HDD1_ROOT",
                                             "PS3_GAMEDATA_ROOT",
                                             "PS3_BOOT_PATH",
                                             "PS3_TITLE",
                                             "PS3_OVERLAY_ACCENT",
                                             "PS3_OVERLAY_LANG",
                                             "PS3_OVERLAY_INI",
                                             "PS3_INPUT_MAP_SAVE",
                                             "PS3_DEV_FLASH",
                                             "AUDIO_ELASTIC",
                                             "PS3PORT_FFMPEG_AVCODEC",
                                             "PS3PORT_FFMPEG_AVUTIL",
                                             "PS3_INPUT_MAP",
                                             "PS3_MOUSE",
                                             "PS3_MOUSE_SENS",
                                             "PS3_MOUSE_INVERT_Y",
                                             "PS3_MOUSE_INVERT_X",
                                             "PS3_MOUSE_DEADZONE",
                                             "PS3_MOUSE_CAPTURE",
                                             "PS3_PAD_LIGHT",
                                             "PS3PORT_MSL_CACHE",
                                             "PS3_VERBOSE"};
  // Only names and order are compared here; the lines after it check the values that depend on the
  // files and paths set up above.
  EXPECT_EQ(names_of(env), expected);
  EXPECT_EQ(value_of(env, "PS3_APP_ICON"), (dir / "icon.png").string());
  EXPECT_EQ(value_of(env, "PS3_DEV_FLASH"), (rpcs3_dir() / "dev_flash").string());
  EXPECT_EQ(value_of(env, "PS3PORT_FFMPEG_AVCODEC"),
            (host.homebrew_arm / "lib/libavcodec.61.dylib").string());
  EXPECT_EQ(value_of(env, "PS3PORT_FFMPEG_AVUTIL"),
            (host.homebrew_arm / "lib/libavutil.dylib").string());
  EXPECT_EQ(value_of(env, "PS3_INPUT_MAP"), "/maps/input.toml");
}

// Moves the settings away from their defaults together to fix the order of the full list. The
// overlay, mouse and rumble switches stay on and the sound stays unmuted, because changing one of
// those replaces or removes variables that this list has to show: with the overlay off, for
// example, PS3_OVERLAY_LANG is gone.
TEST_F(LaunchWorld, EveryVariableInItsPlace) {
  Settings st;
  st.overlayHud = true;
  st.gameLang = "en";
  st.windowSize = "1280x720";
  st.windowMode = "borderless";
  st.display = "LG";
  st.frameGen = true;
  st.vsync = false;
  st.resScale = "2";
  st.upscale = "metalfx";
  st.aa = "smaa";
  st.sharpen = 0.5f;
  st.aniso = 8;
  // The override alone brings in PS3_DISPLAY_GAMMA. Gamma itself stays at its default, which is
  // then sent as "1.00".
  st.gammaOverride = true;
  st.vibrance = 0.2f;
  st.contrast = 1.2f;
  st.vignette = 0.1f;
  st.grain = 0.1f;
  st.lutPath = "/l.cube";
  st.lutStrength = 0.5f;
  st.inputMode = "keyboard";
  st.mouseSens = 2;
  st.mouseInvertY = true;
  st.mouseInvertX = true;
  st.mouseDeadzone = 10;
  st.mouseCapture = false;
  st.rumbleStrength = 50;
  // A default Settings sends no PS3_PAD_ADAPTIVE, yet 0 is sent as "0" in the rows below, so zero
  // is a real choice here and does not mean unset.
  st.padAdaptive = 1;
  st.padLightHit = false;
  st.padGyro = 100;
  st.padGyroMode = "l2";
  st.padGyroInvertY = true;
  st.audioVolume = 50;
  st.audioDevice = "Speakers";
  st.audioDownmix = true;
  st.showFps = true;
  st.parallelJobs = false;
  st.highPriority = false;
  st.frameClockUs = 500;
  st.quietLog = false;
  // The user's extra lines come after every variable made from a setting. That place is what lets
  // them override one, since the last value of a name wins.
  st.extraEnv = "A=1";
  const std::vector<std::string> expected = {"PS3_VFS_ROOT",
                                             "PS3_HDD0_ROOT",
                                             "PS3_HDD1_ROOT",
                                             "PS3_GAMEDATA_ROOT",
                                             "PS3_BOOT_PATH",
                                             "PS3_TITLE",
                                             "PS3_OVERLAY_ACCENT",
                                             "PS3_OVERLAY_LANG",
                                             "PS3_OVERLAY_INI",
                                             "PS3_INPUT_MAP_SAVE",
                                             "PS3_OVERLAY_HUD",
                                             "AUDIO_ELASTIC",
                                             "PS3_LANG",
                                             "PS3PORT_METAL_WINDOW",
                                             "PS3_WINDOW_MODE",
                                             "PS3_DISPLAY",
                                             "PS3_FRAMEGEN",
                                             "PS3_VSYNC",
                                             "PS3_RES_SCALE",
                                             "PS3_UPSCALE",
                                             "PS3_AA",
                                             "PS3_SHARPEN",
                                             "PS3_ANISO",
                                             "PS3_DISPLAY_GAMMA",
                                             "PS3_VIBRANCE",
                                             "PS3_CONTRAST",
                                             "PS3_VIGNETTE",
                                             "PS3_GRAIN",
                                             "PS3_LUT",
                                             "PS3_LUT_STRENGTH",
                                             "PS3_INPUT_MODE",
                                             "PS3_MOUSE_SENS",
                                             "PS3_MOUSE_INVERT_Y",
                                             "PS3_MOUSE_INVERT_X",
                                             "PS3_MOUSE_DEADZONE",
                                             "PS3_MOUSE_CAPTURE",
                                             "PS3_RUMBLE_STRENGTH",
                                             "PS3_PAD_ADAPTIVE",
                                             "PS3_PAD_LIGHT",
                                             "PS3_PAD_LIGHT_HIT",
                                             "PS3_PAD_GYRO",
                                             "PS3_PAD_GYRO_MODE",
                                             "PS3_PAD_GYRO_INVERT_Y",
                                             "PS3_AUDIO_VOLUME",
                                             "PS3_AUDIO_DEVICE",
                                             "PS3_AUDIO_DOWNMIX",
                                             "PS3PORT_METAL_FPS",
                                             "PS3PORT_MSL_CACHE",
                                             "SPURS_JC_JOBLIST_PAR",
                                             "PS3_QOS",
                                             "PS3_FRAMECLOCK_US",
                                             "PS3_VERBOSE",
                                             "A"};
  EXPECT_EQ(names_of(env_of(st)), expected);
}

// One case of the table below: edit changes a default Settings, each pair in set must then be in
// the environment with exactly that text, and each name in unset must be absent. A variable named
// in neither list is not checked, so a row need only name what its setting touches.
struct Row {
  const char* what;
  std::function<void(Settings&)> edit;
  std::vector<std::pair<std::string, std::string>> set;  // name, exact value (the last one)
  std::vector<std::string> unset;
};

// The rows show two ways to treat a bad value. Most numbers are pulled to the nearest limit:
// sharpen 3 becomes "1.00" and a deadzone of 500 becomes "120". Text that does not fit leaves its
// variable out, as with window "1280X720", whose capital X is refused. Exceptions are a bad light
// colour, which falls back to D6AA46, and contrast 0, which is left out where 0.2 is raised to
// "0.50".
TEST_F(LaunchWorld, EachSettingSetsItsVariableOnlyWhenItPassesItsCheck) {
  // The scale rows fix an order of steps: the range is checked first, then the number is rounded
  // to quarters. 1.125 is 4.5 quarters and goes up to 5, so "1.25". 1.1 is 4.4 quarters and gives
  // "1", which is still sent although a scale of exactly 1 is not. 4.1 would round to 4, but it is
  // refused before that. Checking after rounding would change the results for 1.1 and 4.1.
  const Row rows[] = {
      {"overlay off", [](Settings& s) { s.overlay = false; }, {{"PS3_OVERLAY", "0"}},
       {"PS3_OVERLAY_ACCENT", "PS3_OVERLAY_LANG", "PS3_OVERLAY_INI", "PS3_INPUT_MAP_SAVE"}},
      {"overlay off hides the HUD too",
       [](Settings& s) {
         // The HUD switch alone gives PS3_OVERLAY_HUD=1, as the next row shows, so its absence
         // here comes from the overlay being off.
         s.overlay = false;
         s.overlayHud = true;
       },
       {{"PS3_OVERLAY", "0"}}, {"PS3_OVERLAY_HUD"}},
      {"overlay HUD", [](Settings& s) { s.overlayHud = true; }, {{"PS3_OVERLAY_HUD", "1"}},
       {"PS3_OVERLAY"}},
      {"English page", [](Settings& s) { s.uiLang = "en"; }, {{"PS3_OVERLAY_LANG", "en"}}, {}},
      {"European Portuguese", [](Settings& s) { s.uiLang = "pt-PT"; },
       {{"PS3_OVERLAY_LANG", "pt"}}, {}},
      {"video off", [](Settings& s) { s.video = false; }, {{"PS3PORT_FFMPEG", "0"}},
       {"PS3PORT_FFMPEG_AVCODEC", "PS3PORT_FFMPEG_AVUTIL"}},
      {"video libraries not found", [](Settings&) {}, {},
       {"PS3PORT_FFMPEG", "PS3PORT_FFMPEG_AVCODEC", "PS3PORT_FFMPEG_AVUTIL"}},
      {"a library path given is used as given, trimmed",
       [](Settings& s) { s.ffmpegAvcodec = " /opt/av/libavcodec.61.dylib "; },
       {{"PS3PORT_FFMPEG_AVCODEC", "/opt/av/libavcodec.61.dylib"}},
       {"PS3PORT_FFMPEG_AVUTIL"}},
      {"game language trimmed", [](Settings& s) { s.gameLang = " pt-BR "; },
       {{"PS3_LANG", "pt-BR"}}, {}},
      {"game language of 9 characters", [](Settings& s) { s.gameLang = "abcdefghi"; }, {},
       {"PS3_LANG"}},
      {"game language with '_'", [](Settings& s) { s.gameLang = "pt_BR"; }, {}, {"PS3_LANG"}},
      {"window 1280x720", [](Settings& s) { s.windowSize = "1280x720"; },
       {{"PS3PORT_METAL_WINDOW", "1280x720"}}, {}},
      {"window with '+' signs, as stored", [](Settings& s) { s.windowSize = "+320x+180"; },
       {{"PS3PORT_METAL_WINDOW", "+320x+180"}}, {}},
      {"window 100x100", [](Settings& s) { s.windowSize = "100x100"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"window 1280X720", [](Settings& s) { s.windowSize = "1280X720"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"window 1280x720x2", [](Settings& s) { s.windowSize = "1280x720x2"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"window 8193x720", [](Settings& s) { s.windowSize = "8193x720"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"window with a blank", [](Settings& s) { s.windowSize = " 1280x720"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"window 4294967297x720", [](Settings& s) { s.windowSize = "4294967297x720"; }, {},
       {"PS3PORT_METAL_WINDOW"}},
      {"fullscreen", [](Settings& s) { s.windowMode = "fullscreen"; },
       {{"PS3_WINDOW_MODE", "fullscreen"}}, {}},
      {"borderless", [](Settings& s) { s.windowMode = "borderless"; },
       {{"PS3_WINDOW_MODE", "borderless"}}, {}},
      {"Fullscreen", [](Settings& s) { s.windowMode = "Fullscreen"; }, {}, {"PS3_WINDOW_MODE"}},
      {"display trimmed", [](Settings& s) { s.display = "  LG UltraFine \t"; },
       {{"PS3_DISPLAY", "LG UltraFine"}}, {}},
      {"display with a line break", [](Settings& s) { s.display = "LG\nUltraFine"; }, {},
       {"PS3_DISPLAY"}},
      {"display with a carriage return", [](Settings& s) { s.display = "LG\rX"; }, {},
       {"PS3_DISPLAY"}},
      {"frame generation, no vsync",
       [](Settings& s) {
         // Each of the two is sent only when it leaves its default: frame generation as "1" when
         // turned on, vsync as "0" when turned off. The default environment holds neither.
         s.frameGen = true;
         s.vsync = false;
       },
       {{"PS3_FRAMEGEN", "1"}, {"PS3_VSYNC", "0"}}, {}},
      {"scale 1", [](Settings& s) { s.resScale = "1"; }, {}, {"PS3_RES_SCALE"}},
      {"scale 1.1", [](Settings& s) { s.resScale = "1.1"; }, {{"PS3_RES_SCALE", "1"}}, {}},
      {"scale 1.3", [](Settings& s) { s.resScale = "1.3"; }, {{"PS3_RES_SCALE", "1.25"}}, {}},
      {"scale 1.125 rounds half up", [](Settings& s) { s.resScale = "1.125"; },
       {{"PS3_RES_SCALE", "1.25"}}, {}},
      {"scale 3", [](Settings& s) { s.resScale = " 3 "; }, {{"PS3_RES_SCALE", "3"}}, {}},
      {"scale 4", [](Settings& s) { s.resScale = "4"; }, {{"PS3_RES_SCALE", "4"}}, {}},
      {"scale 4.1", [](Settings& s) { s.resScale = "4.1"; }, {}, {"PS3_RES_SCALE"}},
      {"scale nan", [](Settings& s) { s.resScale = "nan"; }, {}, {"PS3_RES_SCALE"}},
      {"scale 2x", [](Settings& s) { s.resScale = "2x"; }, {}, {"PS3_RES_SCALE"}},
      {"metalfx", [](Settings& s) { s.upscale = "metalfx"; }, {{"PS3_UPSCALE", "metalfx"}}, {}},
      {"MetalFX", [](Settings& s) { s.upscale = "MetalFX"; }, {}, {"PS3_UPSCALE"}},
      {"fxaa", [](Settings& s) { s.aa = "fxaa"; }, {{"PS3_AA", "fxaa"}}, {}},
      {"taa", [](Settings& s) { s.aa = "taa"; }, {}, {"PS3_AA"}},
      {"sharpen 0.004", [](Settings& s) { s.sharpen = 0.004f; }, {}, {"PS3_SHARPEN"}},
      {"sharpen 0.5", [](Settings& s) { s.sharpen = 0.5f; }, {{"PS3_SHARPEN", "0.50"}}, {}},
      {"sharpen 3", [](Settings& s) { s.sharpen = 3; }, {{"PS3_SHARPEN", "1.00"}}, {}},
      {"aniso 1", [](Settings& s) { s.aniso = 1; }, {}, {"PS3_ANISO"}},
      {"aniso 2", [](Settings& s) { s.aniso = 2; }, {{"PS3_ANISO", "2"}}, {}},
      {"aniso 64", [](Settings& s) { s.aniso = 64; }, {{"PS3_ANISO", "16"}}, {}},
      {"gamma without override", [](Settings& s) { s.gamma = 1.2f; }, {}, {"PS3_DISPLAY_GAMMA"}},
      {"gamma 2 overridden",
       [](Settings& s) {
         // Without the override a gamma of 1.2 sends nothing, as in the row above. With it the
         // value is cut to the upper limit, 2 becoming "1.50", and even a neutral 1 is sent.
         s.gammaOverride = true;
         s.gamma = 2;
       },
       {{"PS3_DISPLAY_GAMMA", "1.50"}}, {}},
      {"gamma 1 overridden", [](Settings& s) { s.gammaOverride = true; },
       {{"PS3_DISPLAY_GAMMA", "1.00"}}, {}},
      {"vibrance -0.5", [](Settings& s) { s.vibrance = -0.5f; }, {{"PS3_VIBRANCE", "-0.50"}}, {}},
      {"vibrance -3", [](Settings& s) { s.vibrance = -3; }, {{"PS3_VIBRANCE", "-1.00"}}, {}},
      {"vibrance 0.004", [](Settings& s) { s.vibrance = 0.004f; }, {}, {"PS3_VIBRANCE"}},
      {"contrast 0", [](Settings& s) { s.contrast = 0; }, {}, {"PS3_CONTRAST"}},
      {"contrast 1.004", [](Settings& s) { s.contrast = 1.004f; }, {}, {"PS3_CONTRAST"}},
      {"contrast 0.2", [](Settings& s) { s.contrast = 0.2f; }, {{"PS3_CONTRAST", "0.50"}}, {}},
      {"contrast 0.9", [](Settings& s) { s.contrast = 0.9f; }, {{"PS3_CONTRAST", "0.90"}}, {}},
      {"vignette and grain",
       [](Settings& s) {
         // Amounts are written with two decimals, and 7 is cut to the limit of 1. An amount that
         // would print as 0.00, such as the 0.004 of the sharpen and vibrance rows, is left out
         // instead.
         s.vignette = 0.25f;
         s.grain = 7;
       },
       {{"PS3_VIGNETTE", "0.25"}, {"PS3_GRAIN", "1.00"}}, {}},
      {"LUT at full strength", [](Settings& s) { s.lutPath = " /luts/warm.cube "; },
       {{"PS3_LUT", "/luts/warm.cube"}}, {"PS3_LUT_STRENGTH"}},
      {"LUT at half strength",
       [](Settings& s) {
         // The strength goes out only beside a LUT path and only when it is not full, which is why
         // the row above expects no PS3_LUT_STRENGTH and the row without a LUT expects neither
         // variable.
         s.lutPath = "/l.cube";
         s.lutStrength = 0.5f;
       },
       {{"PS3_LUT", "/l.cube"}, {"PS3_LUT_STRENGTH", "0.50"}}, {}},
      {"LUT strength below zero",
       [](Settings& s) {
         // A strength of -1 is raised to 0 and sent as "0.00". Unlike the amounts above, zero is
         // not left out here, because the value left out for a LUT is full strength.
         s.lutPath = "/l.cube";
         s.lutStrength = -1;
       },
       {{"PS3_LUT_STRENGTH", "0.00"}}, {}},
      {"LUT strength without a LUT", [](Settings& s) { s.lutStrength = 0.5f; }, {},
       {"PS3_LUT", "PS3_LUT_STRENGTH"}},
      {"keyboard only", [](Settings& s) { s.inputMode = "keyboard"; },
       {{"PS3_INPUT_MODE", "keyboard"}}, {}},
      {"input mode both", [](Settings& s) { s.inputMode = "both"; }, {}, {"PS3_INPUT_MODE"}},
      {"mouse off", [](Settings& s) { s.mouse = false; }, {{"PS3_MOUSE", "0"}},
       {"PS3_MOUSE_SENS", "PS3_MOUSE_CAPTURE"}},
      {"mouse sensitivity within 0.001 of 1", [](Settings& s) { s.mouseSens = 1.0005f; }, {},
       {"PS3_MOUSE_SENS", "PS3_MOUSE"}},
      {"mouse sensitivity 20", [](Settings& s) { s.mouseSens = 20; },
       {{"PS3_MOUSE_SENS", "10.00"}}, {"PS3_MOUSE"}},
      {"mouse sensitivity 0.01", [](Settings& s) { s.mouseSens = 0.01f; },
       {{"PS3_MOUSE_SENS", "0.05"}}, {}},
      {"invert Y", [](Settings& s) { s.mouseInvertY = true; }, {{"PS3_MOUSE_INVERT_Y", "1"}},
       {"PS3_MOUSE_INVERT_X"}},
      {"deadzone 500", [](Settings& s) { s.mouseDeadzone = 500; },
       {{"PS3_MOUSE_DEADZONE", "120"}}, {}},
      {"no pointer capture", [](Settings& s) { s.mouseCapture = false; },
       {{"PS3_MOUSE_CAPTURE", "0"}}, {}},
      {"rumble off", [](Settings& s) {
         // 150 is below the limit of 200 that the next row shows, so the strength is missing
         // because rumble is off and not because of its range.
         s.rumble = false;
         s.rumbleStrength = 150;
       },
       {{"PS3_RUMBLE", "0"}}, {"PS3_RUMBLE_STRENGTH"}},
      {"rumble 500", [](Settings& s) { s.rumbleStrength = 500; },
       {{"PS3_RUMBLE_STRENGTH", "200"}}, {"PS3_RUMBLE"}},
      {"adaptive triggers 0", [](Settings& s) { s.padAdaptive = 0; },
       {{"PS3_PAD_ADAPTIVE", "0"}}, {}},
      {"adaptive triggers 20", [](Settings& s) { s.padAdaptive = 20; },
       {{"PS3_PAD_ADAPTIVE", "8"}}, {}},
      {"light ##a1b2c3", [](Settings& s) { s.padLight = " ##a1b2c3 "; },
       {{"PS3_PAD_LIGHT", "A1B2C3"}}, {}},
      {"light #abc", [](Settings& s) { s.padLight = "#abc"; }, {{"PS3_PAD_LIGHT", "D6AA46"}},
       {}},
      {"light #gggggg", [](Settings& s) { s.padLight = "#gggggg"; },
       {{"PS3_PAD_LIGHT", "D6AA46"}}, {}},
      {"light off",
       [](Settings& s) {
         // With the light on, padLightHit = false would send PS3_PAD_LIGHT_HIT=0. With it off,
         // neither variable is sent: the light is switched off by leaving the colour out, while
         // the overlay and the mouse send a "0".
         s.padLightOn = false;
         s.padLightHit = false;
       },
       {}, {"PS3_PAD_LIGHT", "PS3_PAD_LIGHT_HIT"}},
      {"light without hits", [](Settings& s) { s.padLightHit = false; },
       {{"PS3_PAD_LIGHT_HIT", "0"}}, {}},
      {"gyro 500 on L1, inverted",
       [](Settings& s) {
         // 500 is cut to 400. The mode and the inversion are sent only because the gyro itself is
         // on; the row "gyro off with its options" shows the same two settings sending nothing.
         s.padGyro = 500;
         s.padGyroMode = "l1";
         s.padGyroInvertY = true;
       },
       {{"PS3_PAD_GYRO", "400"}, {"PS3_PAD_GYRO_MODE", "l1"}, {"PS3_PAD_GYRO_INVERT_Y", "1"}},
       {}},
      {"gyro mode L2 in capitals", [](Settings& s) {
         // Modes are compared with their case, so "L2" is not "l2" and its variable is dropped,
         // while the gyro strength beside it still goes out. "Fullscreen" and "MetalFX" fail for
         // the same reason.
         s.padGyro = 50;
         s.padGyroMode = "L2";
       },
       {{"PS3_PAD_GYRO", "50"}}, {"PS3_PAD_GYRO_MODE", "PS3_PAD_GYRO_INVERT_Y"}},
      {"gyro off with its options",
       [](Settings& s) {
         // padGyro keeps its default, which sends nothing, so a valid mode and an inversion have
         // nothing to act on and are left out too.
         s.padGyroMode = "l1";
         s.padGyroInvertY = true;
       },
       {}, {"PS3_PAD_GYRO", "PS3_PAD_GYRO_MODE", "PS3_PAD_GYRO_INVERT_Y"}},
      {"volume 100", [](Settings&) {}, {}, {"PS3_AUDIO_VOLUME", "PS3_AUDIO_MUTE"}},
      {"volume 0", [](Settings& s) { s.audioVolume = 0; }, {{"PS3_AUDIO_VOLUME", "0"}}, {}},
      {"volume 99", [](Settings& s) { s.audioVolume = 99; }, {{"PS3_AUDIO_VOLUME", "99"}}, {}},
      {"volume 150", [](Settings& s) { s.audioVolume = 150; }, {}, {"PS3_AUDIO_VOLUME"}},
      {"muted at 50",
       [](Settings& s) {
         // A volume of 50 would be sent on its own. Muting sends PS3_AUDIO_MUTE in its place, so
         // the two never go out together in this row.
         s.audioMute = true;
         s.audioVolume = 50;
       },
       {{"PS3_AUDIO_MUTE", "1"}}, {"PS3_AUDIO_VOLUME"}},
      {"audio device", [](Settings& s) { s.audioDevice = " MacBook Pro Speakers "; },
       {{"PS3_AUDIO_DEVICE", "MacBook Pro Speakers"}}, {}},
      {"audio device with a line break", [](Settings& s) { s.audioDevice = "A\nB"; }, {},
       {"PS3_AUDIO_DEVICE"}},
      {"downmix and counter",
       [](Settings& s) {
         // The downmix is sent as the word "itu" and not as a 1, unlike the frame counter next to
         // it.
         s.audioDownmix = true;
         s.showFps = true;
       },
       {{"PS3_AUDIO_DOWNMIX", "itu"}, {"PS3PORT_METAL_FPS", "1"}}, {}},
      {"shader cache off", [](Settings& s) { s.shaderCache = false; }, {},
       {"PS3PORT_MSL_CACHE"}},
      {"shader cache moved", [](Settings& s) { s.extraEnv = "PS3PORT_MSL_CACHE=/fast/msl"; },
       {{"PS3PORT_MSL_CACHE", "/fast/msl"}}, {}},
      {"serial jobs, normal priority",
       [](Settings& s) {
         // Both are on by default and send nothing then; only turning them off sends a "0".
         s.parallelJobs = false;
         s.highPriority = false;
       },
       {{"SPURS_JC_JOBLIST_PAR", "0"}, {"PS3_QOS", "0"}}, {}},
      {"frame clock 0", [](Settings& s) { s.frameClockUs = 0; }, {}, {"PS3_FRAMECLOCK_US"}},
      {"frame clock 100", [](Settings& s) { s.frameClockUs = 100; },
       {{"PS3_FRAMECLOCK_US", "250"}}, {}},
      {"frame clock 20000", [](Settings& s) { s.frameClockUs = 20000; },
       {{"PS3_FRAMECLOCK_US", "16000"}}, {}},
      {"verbose log", [](Settings& s) { s.quietLog = false; }, {{"PS3_VERBOSE", "1"}}, {}},
      {"extra line overrides an earlier variable",
       [](Settings& s) {
         // The setting puts fxaa in first and the extra line brings smaa later. value_of takes the
         // last one, so the row holds whether the list keeps both pairs or just the second. The
         // line also shows that "export" and the outer quotes are taken off before the value is
         // used.
         s.aa = "fxaa";
         s.extraEnv = "export PS3_AA=\"smaa\"";
       },
       {{"PS3_AA", "smaa"}}, {}},
  };
  for (const auto& row : rows) {
    // Puts the row's text in the message of any check that fails in this pass. The checks are
    // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
    SCOPED_TRACE(row.what);
    // Each row starts from new default settings, so no edit carries over and the rows can stand in
    // any order.
    Settings st;
    row.edit(st);
    const EnvList env = env_of(st);
    // value_of gives an optional, so a missing variable fails this comparison just as a wrong
    // value does.
    for (const auto& [name, value] : row.set) EXPECT_EQ(value_of(env, name), value) << name;
    // Only true absence passes: a variable that is set to empty text is not equal to nullopt and
    // fails.
    for (const auto& name : row.unset) EXPECT_EQ(value_of(env, name), std::nullopt) << name;
  }
}

TEST_F(LaunchWorld, MouseVariablesFollowTheInputMapsMouseSection) {
  paths.input_map = InputMapChoice{"/m/input.toml", true};
  Settings st;
  // One mouse setting is moved off its default, so the two halves of the test can tell "all are
  // sent" from "only the changed ones are sent".
  st.mouseInvertX = true;
  const EnvList env = env_of(st);
  // Eleven variables come first in this world, PS3_VFS_ROOT to AUDIO_ELASTIC at 0 to 10, so the
  // map and its six mouse variables are at 11 to 17. The numbers hold only while there is no app
  // icon, dev_flash folder or video library here; a new variable ahead of the map means moving
  // both.
  const EnvList mouse(env.begin() + 11, env.begin() + 18);
  EXPECT_EQ(mouse, (EnvList{{"PS3_INPUT_MAP", "/m/input.toml"},
                            {"PS3_MOUSE", "1"},
                            {"PS3_MOUSE_SENS", "1.00"},
                            {"PS3_MOUSE_INVERT_Y", "0"},
                            {"PS3_MOUSE_INVERT_X", "1"},
                            {"PS3_MOUSE_DEADZONE", "30"},
                            {"PS3_MOUSE_CAPTURE", "1"}}));
  // The same map without a mouse section: the path is still passed on, but the mouse variables
  // follow the plain rule again, so PS3_MOUSE and the default sensitivity go and only the changed
  // inversion stays.
  paths.input_map = InputMapChoice{"/m/input.toml", false};
  const EnvList without = env_of(st);
  EXPECT_EQ(value_of(without, "PS3_INPUT_MAP"), "/m/input.toml");
  EXPECT_EQ(value_of(without, "PS3_MOUSE"), std::nullopt);
  EXPECT_EQ(value_of(without, "PS3_MOUSE_SENS"), std::nullopt);
  EXPECT_EQ(value_of(without, "PS3_MOUSE_INVERT_X"), "1");
}

TEST(ExtraEnv, LinesToPairs) {
  struct Case {
    std::string text;
    EnvList pairs;
  };
  // A line is split at its first '=', so "F=a=b" gives "a=b", and blanks around the name and the
  // value go. Lines with no '=', with an empty name or with a name such as "A-B" or "$A" are
  // skipped without an error. "export" counts as a prefix only before a blank: "export=1" sets a
  // variable called export. Double quotes are stripped from both ends however many there are,
  // while inner and single quotes stay. Nothing is expanded, so $(...) remains plain text.
  const Case cases[] = {
      {"", {}},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"  export PS3_AA=\"smaa\"  ", {{"PS3_AA", "smaa"}}},
      {"# C=3\n\n   \nno equals sign\n=5", {}},
      {" NAME = value with blanks ", {{"NAME", "value with blanks"}}},
      {"A B=1\nA-B=2\nÄ=3\n$A=4", {}},
      {"Q=\"\"\"quoted\"\"\"", {{"Q", "quoted"}}},
      {"Q=\"inner \"quotes\" stay\"", {{"Q", "inner \"quotes\" stay"}}},
      {"Q='single'", {{"Q", "'single'"}}},
      {"E=\nF=a=b", {{"E", ""}, {"F", "a=b"}}},
      {"export=1\nexport X\nexportY=2", {{"export", "1"}, {"exportY", "2"}}},
      {"export  SPACED=1", {{"SPACED", "1"}}},
      {"CR=1\r\nLF=2\n", {{"CR", "1"}, {"LF", "2"}}},
      {"S=$(touch /tmp/x) `id` ;rm", {{"S", "$(touch /tmp/x) `id` ;rm"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_extra_env(c.text), c.pairs) << c.text;
  // Looks up one name under the rules that value_of follows: the last line of a name wins, a
  // missing name gives nullopt, and case counts.
  EXPECT_EQ(extra_var("A=1\nB=2\nA=3", "A"), "3");
  EXPECT_EQ(extra_var("A=1", "B"), std::nullopt);
  EXPECT_EQ(extra_var("a=1", "A"), std::nullopt);
}

class Argvs : public ::testing::Test {
 protected:
  TempDir dir;
  Host host = Host::with_root((dir / "mac").string());
  // The tests use these as a port folder with its game and boot file both found. None of the files
  // is created, so launch_argv has to go by what builds holds and not by the disk.
  Builds builds{dir / "port",
                dir / "port/build/BLUS47001/EmberCrownRecomp",
                dir / "port/game/EBOOT.elf",
                true,
                {},
                std::nullopt,
                0};
};

TEST_F(Argvs, GameAndBootFileWithCaffeinateWhenAskedAndPresent) {
  const std::string exe = builds.exe->string(), elf = builds.ebootElf->string();
  // Ends the test here if there is no result, because the lines below read the value straight out
  // of it.
  ASSERT_OK(launch_argv(true, builds, host));
  // Asking for caffeinate when the host has none is no error: the game is simply started without
  // it.
  EXPECT_EQ(*launch_argv(true, builds, host), (Argv{exe, elf})) << "no caffeinate on this Mac";
  // An empty file is enough to count as present. The next two checks then differ only in whether
  // it was asked for.
  write_text(host.caffeinate, "");
  EXPECT_EQ(*launch_argv(true, builds, host), (Argv{host.caffeinate.string(), "-i", exe, elf}));
  EXPECT_EQ(*launch_argv(false, builds, host), (Argv{exe, elf}));
}

TEST_F(Argvs, WhatIsMissingIsNamed) {
  const std::string port = (dir / "port").string();
  // Only the boot file is taken away, so the message has to name it by its path inside the port
  // folder, followed by that folder.
  builds.ebootElf.reset();
  EXPECT_ERROR(launch_argv(true, builds, host),
               "game/EBOOT.elf is missing in " + port + " (Advanced > Install / rebuild)");
  // Now both are missing and only the game is named, which fixes the order of the checks: the game
  // first, then the boot file.
  builds.exe.reset();
  EXPECT_ERROR(launch_argv(true, builds, host), "build/BLUS47001/EmberCrownRecomp is missing in " +
                                                    port + " (Advanced > Install / rebuild)");
}

TEST(GameCommand, ToolPathRemovedWindowVariablesThenTheListInOrder) {
  const Host host = Host::with_root("/mac");
  EnvVar path("PATH", "/usr/bin");
  // One name stands twice to show that the later value wins, and PS3PORT_WINDOW_STATE is there to
  // show that a variable given in the list reaches the game.
  const EnvList env = {{"PS3_AA", "fxaa"}, {"PS3PORT_WINDOW_STATE", "kept"}, {"PS3_AA", "smaa"}};
  const ChildCommand cmd = game_command({"/g/game", "/g/boot"}, env, "/play", host);
  EXPECT_EQ(cmd.argv, (Argv{"/g/game", "/g/boot"}));
  EXPECT_EQ(cmd.cwd, fs::path("/play"));
  // An entry without a value takes the name out of the child's environment, so a value in the
  // launcher's own environment is not passed on. The list is applied after the removals; in the
  // other order a removal could undo what the user asked for.
  const std::map<std::string, std::optional<std::string>> expected = {
      {"PATH", tool_path(host)},
      {"PS3PORT_METAL_HEADLESS", std::nullopt},
      {"PS3PORT_HOST_SURFACES", std::nullopt},
      {"PS3PORT_WINDOW_STATE", "kept"},
      {"PS3_AA", "smaa"},
  };
  EXPECT_EQ(cmd.env, expected);
  EXPECT_TRUE(tool_path(host).starts_with("/mac/opt/homebrew/bin:"));
}

}  // namespace
}  // namespace ec
