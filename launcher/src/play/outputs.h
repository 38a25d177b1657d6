#pragma once
// The screens and audio outputs the Mac offers, by the names the game understands. Any failure
// of the system's tools gives an empty list.

#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"

namespace ec {

// The localized names of the connected screens, in the system's order.
std::vector<std::string> list_screens(const Host& host);

// The audio output devices, the default output first.
std::vector<std::string> list_audio_outputs(const Host& host);

// The screen-list script's output: a JSON array of texts; anything else is no screen.
std::vector<std::string> screens_from_output(std::string_view output);

// "system_profiler SPAudioDataType -json": the named output devices, each name once, default
// outputs first and the system's order otherwise.
std::vector<std::string> audio_outputs_from_json(std::string_view output);

}  // namespace ec
