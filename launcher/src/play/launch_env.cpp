/*
 * Turns the settings into the environment variables, arguments and process command that start the
 * game. launch_env passes one EnvBuilder through a group of functions, each appending the
 * variables of its area, and then adds the player's own pairs. Names may repeat in that list:
 * game_command applies it in order, so the last value stands. launch_argv is separate and fails
 * when the game or its boot file is not built.
 */
#include "play/launch_env.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/paths.h"
#include "input/number_text.h"
#include "play/game_folders.h"
#include "setup/prereqs.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBootPath = "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN";
constexpr const char* kTitle = "Ember Crown";
constexpr const char* kOverlayAccent = "C8102E";
constexpr const char* kDefaultLight = "D6AA46";
constexpr const char* kGameRel = "build/BLUS47001/EmberCrownRecomp";
constexpr const char* kBootRel = "game/EBOOT.elf";

const char* bit(bool on) { return on ? "1" : "0"; }

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// 1 to 8 ASCII letters, digits or '-'.
bool language_code(std::string_view code) {
  return !code.empty() && code.size() <= 8 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// "{width}x{height}" within 320–8192 by 180–8192.
bool window_size(std::string_view size) {
  const size_t x = size.find('x');
  if (x == std::string_view::npos) return false;
  auto width = parse_u32(size.substr(0, x));
  auto height = parse_u32(size.substr(x + 1));
  return width && height && *width >= 320 && *width <= 8192 && *height >= 180 && *height <= 8192;
}

// The render scale in quarter steps, for 1 < scale <= 4.
std::optional<std::string> res_scale(std::string_view text) {
  auto scale = parse_f32(trim(text));
  // The negated form also rejects NaN, for which both comparisons are false. Rounding follows in
  // quarters: 1.6 becomes 6.4, then 6, then 1.5.
  if (!scale || !(*scale > 1.0f && *scale <= 4.0f)) return std::nullopt;
  return shortest(std::round(4.0f * *scale) / 4.0f);
}

// Six upper-case hexadecimal digits: the colour without its leading '#'s, or the default light.
std::string light_colour(std::string_view text) {
  text = trim(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  // "#d6aa46" becomes "D6AA46"; "#abc" has only three digits and gives the default.
  const bool hex = text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!hex) return kDefaultLight;
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class EnvBuilder {
 public:
  void set(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
  }
  void set(std::string name, const fs::path& path) { set(std::move(name), s(path)); }
  // Without this overload a string literal would convert equally well to std::string and to a
  // path, and the call would be ambiguous.
  void set(std::string name, const char* value) { set(std::move(name), std::string(value)); }
  void set(std::string name, uint32_t value) { set(std::move(name), std::to_string(value)); }
  EnvList take() { return std::move(env_); }

 private:
  EnvList env_;
};

void paths_and_title(EnvBuilder& env, const LaunchPaths& paths) {
  if (paths.icon) env.set("PS3_APP_ICON", *paths.icon);
  env.set("PS3_VFS_ROOT", paths.vfs_root);
  env.set("PS3_HDD0_ROOT", paths.play_dir / "dev_hdd0");
  env.set("PS3_HDD1_ROOT", paths.play_dir / "dev_hdd1");
  env.set("PS3_GAMEDATA_ROOT", paths.play_dir);
  env.set("PS3_BOOT_PATH", kBootPath);
  env.set("PS3_TITLE", kTitle);
}

void overlay(EnvBuilder& env, const Settings& st) {
  // Off means this one variable; the accent, language, file and HUD variables are not sent.
  if (!st.overlay) {
    env.set("PS3_OVERLAY", "0");
    return;
  }
  env.set("PS3_OVERLAY_ACCENT", kOverlayAccent);
  env.set("PS3_OVERLAY_LANG", st.uiLang.starts_with("pt") ? "pt" : "en");
  env.set("PS3_OVERLAY_INI", overlay_path());
  env.set("PS3_INPUT_MAP_SAVE", input_map_path());
  if (st.overlayHud) env.set("PS3_OVERLAY_HUD", "1");
}

void firmware_audio_video(EnvBuilder& env, const Host& host, const Settings& st) {
  if (const fs::path flash = rpcs3_dir() / "dev_flash"; is_dir(flash))
    env.set("PS3_DEV_FLASH", flash);
  env.set("AUDIO_ELASTIC", "1");
  if (!st.video) {
    env.set("PS3PORT_FFMPEG", "0");
    return;
  }
  const fs::path lib = brew_prefix(host) / "lib";
  // Each library is looked up on its own, and one not found is left out without stopping the
  // launch.
  if (auto avcodec = ffmpeg_libs(st.ffmpegAvcodec, lib, "libavcodec"))
    env.set("PS3PORT_FFMPEG_AVCODEC", *avcodec);
  if (auto avutil = ffmpeg_libs(st.ffmpegAvutil, lib, "libavutil"))
    env.set("PS3PORT_FFMPEG_AVUTIL", *avutil);
}

void window_and_image(EnvBuilder& env, const Settings& st) {
  if (auto lang = trim(st.gameLang); language_code(lang)) env.set("PS3_LANG", std::string(lang));
  if (window_size(st.windowSize)) env.set("PS3PORT_METAL_WINDOW", st.windowSize);
  if (st.windowMode == "fullscreen" || st.windowMode == "borderless")
    env.set("PS3_WINDOW_MODE", st.windowMode);
  if (auto display = trim(st.display); !display.empty() && !has_line_break(display))
    env.set("PS3_DISPLAY", std::string(display));
  if (st.frameGen) env.set("PS3_FRAMEGEN", "1");
  if (!st.vsync) env.set("PS3_VSYNC", "0");
  if (auto scale = res_scale(st.resScale)) env.set("PS3_RES_SCALE", *scale);
  if (st.upscale == "metalfx") env.set("PS3_UPSCALE", "metalfx");
  if (st.aa == "fxaa" || st.aa == "smaa") env.set("PS3_AA", st.aa);
}

void filters(EnvBuilder& env, const Settings& st) {
  // 0.005 is half a step of the second decimal, so a smaller amount would round to 0.00 and is
  // left out. Values above the range are capped: 1.7 goes out as 1.
  if (st.sharpen >= 0.005f) env.set("PS3_SHARPEN", two_decimals(std::min(st.sharpen, 1.0f)));
  if (st.aniso >= 2) env.set("PS3_ANISO", std::min<uint32_t>(st.aniso, 16));
  // The switch decides, not the value: with it on, a gamma of exactly 1 is sent too.
  if (st.gammaOverride)
    env.set("PS3_DISPLAY_GAMMA", two_decimals(std::clamp(st.gamma, 0.5f, 1.5f)));
  if (std::abs(st.vibrance) >= 0.005f)
    env.set("PS3_VIBRANCE", two_decimals(std::clamp(st.vibrance, -1.0f, 1.0f)));
  // Zero or less counts as not set; 0.2 is raised to 0.5, and 1.004 is too near 1 to send.
  if (st.contrast > 0.0f && std::abs(st.contrast - 1.0f) >= 0.005f)
    env.set("PS3_CONTRAST", two_decimals(std::clamp(st.contrast, 0.5f, 1.5f)));
  if (st.vignette >= 0.005f) env.set("PS3_VIGNETTE", two_decimals(std::min(st.vignette, 1.0f)));
  if (st.grain >= 0.005f) env.set("PS3_GRAIN", two_decimals(std::min(st.grain, 1.0f)));
  if (auto lut = trim(st.lutPath); !lut.empty()) {
    env.set("PS3_LUT", std::string(lut));
    // From 0.995 up the strength would round to 1.00 and is left out.
    if (st.lutStrength < 0.995f)
      env.set("PS3_LUT_STRENGTH", two_decimals(std::max(st.lutStrength, 0.0f)));
  }
}

void input(EnvBuilder& env, const Settings& st, const std::optional<InputMapChoice>& map) {
  if (map) env.set("PS3_INPUT_MAP", map->path);
  if (st.inputMode == "keyboard" || st.inputMode == "controller")
    env.set("PS3_INPUT_MODE", st.inputMode);
  if (!st.mouse) {
    env.set("PS3_MOUSE", "0");
  } else {
    // A controls file with its mouse flag set has all the mouse variables written, even at their
    // usual values; otherwise only those that differ go out. A deadzone of 30 is sent with such a
    // file and omitted without it, and 200 becomes 120 either way.
    const bool m = map && map->mouse;
    if (m) env.set("PS3_MOUSE", "1");
    if (m || std::abs(st.mouseSens - 1.0f) > 0.001f)
      env.set("PS3_MOUSE_SENS", two_decimals(std::clamp(st.mouseSens, 0.05f, 10.0f)));
    if (m || st.mouseInvertY) env.set("PS3_MOUSE_INVERT_Y", bit(st.mouseInvertY));
    if (m || st.mouseInvertX) env.set("PS3_MOUSE_INVERT_X", bit(st.mouseInvertX));
    if (m || st.mouseDeadzone != 30)
      env.set("PS3_MOUSE_DEADZONE", std::min<uint32_t>(st.mouseDeadzone, 120));
    if (m || !st.mouseCapture) env.set("PS3_MOUSE_CAPTURE", bit(st.mouseCapture));
  }
}

void pad(EnvBuilder& env, const Settings& st) {
  // Strength matters only while rumble is on; 100 is left out and 500 is capped to 200.
  if (!st.rumble)
    env.set("PS3_RUMBLE", "0");
  else if (st.rumbleStrength != 100)
    env.set("PS3_RUMBLE_STRENGTH", std::min<uint32_t>(st.rumbleStrength, 200));
  if (st.padAdaptive != 3) env.set("PS3_PAD_ADAPTIVE", std::min<uint32_t>(st.padAdaptive, 8));
  if (st.padLightOn) {
    env.set("PS3_PAD_LIGHT", light_colour(st.padLight));
    if (!st.padLightHit) env.set("PS3_PAD_LIGHT_HIT", "0");
  }
  // At zero no gyro variable is sent, whatever the mode and inversion settings hold.
  if (st.padGyro != 0) {
    env.set("PS3_PAD_GYRO", std::min<uint32_t>(st.padGyro, 400));
    if (st.padGyroMode == "l1" || st.padGyroMode == "l2")
      env.set("PS3_PAD_GYRO_MODE", st.padGyroMode);
    if (st.padGyroInvertY) env.set("PS3_PAD_GYRO_INVERT_Y", "1");
  }
}

void audio_and_performance(EnvBuilder& env, const Settings& st) {
  // Mute wins over the volume. A volume of 0 is still sent, while 100 and above leave the variable
  // out.
  if (st.audioMute)
    env.set("PS3_AUDIO_MUTE", "1");
  else if (st.audioVolume <= 99)
    env.set("PS3_AUDIO_VOLUME", st.audioVolume);
  if (auto device = trim(st.audioDevice); !device.empty() && !has_line_break(device))
    env.set("PS3_AUDIO_DEVICE", std::string(device));
  if (st.audioDownmix) env.set("PS3_AUDIO_DOWNMIX", "itu");
  if (st.showFps) env.set("PS3PORT_METAL_FPS", "1");
  // The folder is already worked out here; a PS3PORT_MSL_CACHE line of the player's is still added
  // to the list later and takes its place.
  if (auto cache = shader_cache_dir(st)) env.set("PS3PORT_MSL_CACHE", *cache);
  if (!st.parallelJobs) env.set("SPURS_JC_JOBLIST_PAR", "0");
  if (!st.highPriority) env.set("PS3_QOS", "0");
  // 0 and 1000 both leave the variable out; other values are brought into range, so 100 becomes
  // 250 and 20000 becomes 16000.
  if (st.frameClockUs != 0 && st.frameClockUs != 1000)
    env.set("PS3_FRAMECLOCK_US", std::clamp<uint32_t>(st.frameClockUs, 250, 16000));
  env.set("PS3_VERBOSE", st.quietLog ? "0" : "1");
}

}  // namespace

EnvList launch_env(const Host& host, const Settings& settings, const LaunchPaths& paths) {
  EnvBuilder env;
  paths_and_title(env, paths);
  overlay(env, settings);
  firmware_audio_video(env, host, settings);
  window_and_image(env, settings);
  filters(env, settings);
  input(env, settings, paths.input_map);
  pad(env, settings);
  audio_and_performance(env, settings);
  EnvList list = env.take();
  for (auto& pair : parse_extra_env(settings.extraEnv)) list.push_back(std::move(pair));
  return list;
}

Result<Argv> launch_argv(bool keep_awake, const Builds& builds, const Host& host) {
  auto missing = [&](const char* rel) {
    return fail(
        fmt::format("{} is missing in {} (Advanced > Install / rebuild)", rel, s(builds.root)));
  };
  // The game is checked first, so with both files absent the message names only the game.
  if (!builds.exe) return missing(kGameRel);
  if (!builds.ebootElf) return missing(kBootRel);
  Argv argv;
  // caffeinate has to be first: it runs the rest of the vector as its command and holds off idle
  // sleep until that ends. When it is not at this path, the game is simply started directly.
  if (keep_awake && is_file(host.caffeinate)) argv = {host.caffeinate.native(), "-i"};
  argv.push_back(builds.exe->native());
  argv.push_back(builds.ebootElf->native());
  return argv;
}

ChildCommand game_command(const Argv& argv, const EnvList& env, const fs::path& working_folder,
                          const Host& host) {
  ChildCommand command{argv, working_folder, {}};
  command.env["PATH"] = tool_path(host);
  // An empty optional takes the variable out of what the game would inherit. This and PATH come
  // before the list, so a player's pair of the same name still wins.
  for (const char* name :
       {"PS3PORT_METAL_HEADLESS", "PS3PORT_HOST_SURFACES", "PS3PORT_WINDOW_STATE"})
    command.env[name] = std::nullopt;
  for (const auto& [name, value] : env) command.env[name] = value;
  return command;
}

}  // namespace ec
