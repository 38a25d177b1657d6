/*
 * Asks two macOS command-line tools for the connected screens and the audio outputs, and turns
 * their JSON into lists of names. Each listing function runs its tool as a child process and hands
 * the captured text to a parser that needs no host. A failed child, broken JSON or an unexpected
 * top-level shape gives an empty list, not an error.
 */
#include "play/outputs.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "util/child.h"
#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

constexpr const char* kScreensScript =
    "ObjC.import('AppKit'); JSON.stringify($.NSScreen.screens.js.map(s => s.localizedName.js))";

struct AudioDevice {
  std::string name;
  bool is_default = false;
};

std::vector<AudioDevice> output_devices(const json& root) {
  std::vector<AudioDevice> devices;
  std::set<std::string> taken;
  if (!root.is_object() || !root.contains("SPAudioDataType")) return devices;
  const json& groups = root["SPAudioDataType"];
  if (!groups.is_array()) return devices;
  for (const json& group : groups) {
    if (!group.is_object() || !group.contains("_items") || !group["_items"].is_array()) continue;
    for (const json& item : group["_items"]) {
      if (!item.is_object()) continue;
      auto name_it = item.find("_name");
      const std::string raw =
          name_it != item.end() && name_it->is_string() ? name_it->get<std::string>() : "";
      const std::string name(trim(raw));
      // The name test works on the trimmed text: a name of blanks alone or one with a line break
      // inside is skipped.
      if (name.empty() || name.find_first_of("\r\n") != std::string::npos) continue;
      if (!item.contains("coreaudio_device_output")) continue;
      // Asked only after the output test, so a microphone does not use up the name of a speaker.
      // Of two outputs with one name the first stays, with its own default mark.
      if (!taken.insert(name).second) continue;
      auto mark = item.find("coreaudio_default_audio_output_device");
      devices.push_back({name, mark != item.end() && *mark == "spaudio_yes"});
    }
  }
  return devices;
}

}  // namespace

std::vector<std::string> screens_from_output(std::string_view output) {
  // With exceptions off, broken JSON becomes a discarded value, which fails the array test below.
  const json list = json::parse(trim(output), nullptr, false);
  if (!list.is_array()) return {};
  std::vector<std::string> names;
  for (const json& name : list) {
    // One entry of another type voids the whole list: ["A", 1] gives no screens, not one.
    if (!name.is_string()) return {};
    names.push_back(name.get<std::string>());
  }
  return names;
}

std::vector<std::string> audio_outputs_from_json(std::string_view output) {
  std::vector<AudioDevice> devices = output_devices(json::parse(output, nullptr, false));
  // The default device first, the others in the order the system listed them.
  std::vector<std::string> names;
  // Two passes over the devices: A, B (default), C comes out as B, A, C. A device matches just one
  // pass, so its name is moved out once.
  for (const bool is_default : {true, false})
    for (auto& device : devices)
      if (device.is_default == is_default) names.push_back(std::move(device.name));
  return names;
}

std::vector<std::string> list_screens(const Host& host) {
  ChildCommand ask{{host.osascript.native(), "-l", "JavaScript", "-e", kScreensScript}, {}, {}};
  auto out = command_stdout(ask);
  return out ? screens_from_output(*out) : std::vector<std::string>{};
}

std::vector<std::string> list_audio_outputs(const Host& host) {
  ChildCommand ask{{host.system_profiler.native(), "SPAudioDataType", "-json"}, {}, {}};
  auto out = command_stdout(ask);
  return out ? audio_outputs_from_json(*out) : std::vector<std::string>{};
}

}  // namespace ec
