#pragma once
// The launcher settings record and its file "launcher.json".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace ec {

using TextList = std::vector<std::string>;

// X(key, C++ type, default): the fields in file order. The key is the JSON key and the member name.
#define EC_SETTINGS_FIELDS(X)            \
  X(uiLang, std::string, "pt-BR")        \
  X(portDir, std::string, "")            \
  X(discPath, std::string, "")           \
  X(discImage, std::string, "")          \
  X(autoMount, bool, true)               \
  X(playDir, std::string, "")            \
  X(gameLang, std::string, "")           \
  X(windowSize, std::string, "")         \
  X(windowMode, std::string, "windowed") \
  X(display, std::string, "")            \
  X(vsync, bool, true)                   \
  X(frameGen, bool, false)               \
  X(upscale, std::string, "")            \
  X(resScale, std::string, "")           \
  X(gameIcon, bool, false)               \
  X(aa, std::string, "")                 \
  X(sharpen, float, 0.0f)                \
  X(aniso, uint32_t, 0)                  \
  X(gammaOverride, bool, false)          \
  X(gamma, float, 1.0f)                  \
  X(vibrance, float, 0.0f)               \
  X(contrast, float, 1.0f)               \
  X(vignette, float, 0.0f)               \
  X(grain, float, 0.0f)                  \
  X(lutPath, std::string, "")            \
  X(lutStrength, float, 1.0f)            \
  X(inputMode, std::string, "both")      \
  X(mouse, bool, true)                   \
  X(mouseSens, float, 1.0f)              \
  X(mouseInvertY, bool, false)           \
  X(mouseInvertX, bool, false)           \
  X(mouseDeadzone, uint32_t, 30)         \
  X(mouseCapture, bool, true)            \
  X(overlay, bool, true)                 \
  X(overlayHud, bool, false)             \
  X(rumble, bool, true)                  \
  X(rumbleStrength, uint32_t, 100)       \
  X(padAdaptive, uint32_t, 3)            \
  X(padLightOn, bool, true)              \
  X(padLight, std::string, "#d6aa46")    \
  X(padLightHit, bool, true)             \
  X(padGyro, uint32_t, 0)                \
  X(padGyroMode, std::string, "always")  \
  X(padGyroInvertY, bool, false)         \
  X(audioVolume, uint32_t, 100)          \
  X(audioMute, bool, false)              \
  X(audioDevice, std::string, "")        \
  X(audioDownmix, bool, false)           \
  X(showFps, bool, false)                \
  X(shaderCache, bool, true)             \
  X(parallelJobs, bool, true)            \
  X(highPriority, bool, true)            \
  X(frameClockUs, uint32_t, 1000)        \
  X(keepAwake, bool, true)               \
  X(video, bool, true)                   \
  X(ffmpegAvcodec, std::string, "")      \
  X(ffmpegAvutil, std::string, "")       \
  X(quietLog, bool, true)                \
  X(extraEnv, std::string, "")           \
  X(rebuildSteps, TextList, {})          \
  X(jobs, uint32_t, 0)                   \
  X(saveBackupsKeep, uint32_t, 10)       \
  X(autoUpdateCheck, bool, true)

struct Settings {
#define EC_SETTINGS_MEMBER(key, type, def) type key = def;
  EC_SETTINGS_FIELDS(EC_SETTINGS_MEMBER)
#undef EC_SETTINGS_MEMBER
  bool operator==(const Settings&) const = default;
};

// The record from a JSON value as the page sends it: missing keys take their defaults, unknown
// keys are ignored. A present key of the wrong type, a number out of its type's range (an f32
// beyond the float range included) or a value that is not an object is an error naming the
// field under `path` ("settings.gamma: not a number in range").
Result<Settings> settings_from_json(const nlohmann::json& value,
                                    const std::string& path = "settings");

// The record from the parsed settings file: `settings_from_json`, then the legacy keys are
// migrated ("fullscreen": true without "windowMode", "keyboard": false without "inputMode").
Result<Settings> settings_from_file_json(const nlohmann::json& value);

// The record as a JSON object with the keys in file order.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The exact file bytes: two-space indentation, floats in their shortest round-trip f32 form,
// no line end after the closing brace.
std::string settings_file_text(const Settings& settings);

// Reads "launcher.json" from the data root; any problem yields the defaults.
Settings load_settings_file();

// Writes "launcher.json" atomically through "launcher.json.tmp", creating the data root. Text
// that would not load back is never written. An existing file that does not load is first
// moved to "launcher.json.broken" (replacing an older one) so that it can be recovered.
Status write_settings(const Settings& settings);

// The text of an f32 as stored: shortest round-trip digits, always with a fraction or exponent.
std::string f32_text(float value);

}  // namespace ec
