#pragma once
// Hiding the player's home folder in text that leaves the machine.

#include <optional>
#include <string>
#include <string_view>

namespace ec::report {

// The bytes as UTF-8 text: unchanged when they are, else with every invalid sequence replaced
// by U+FFFD.
std::string as_text(std::string bytes);

// The home text without its final "/"s, or nothing when that is one character or shorter (HOME
// unset reads ".", and "/" is everything): then nothing is hidden, and nothing need be decoded.
std::optional<std::string_view> home_to_hide(std::string_view home);

// The text with every occurrence of `home` that names the home folder itself, or a path under
// it, replaced by "~". An occurrence inside a longer name is left alone: with the home
// "/home/al", "/home/alice" and "/mnt/home/al" stay as they are, while "/home/al",
// "/home/al/x", "HOME=/home/al:" and "'/home/al'" change. A final "/" of `home` does not count.
// Nothing changes when `home` is one character or shorter (HOME unset reads ".", and "/" is
// everything).
std::string hide_home(std::string_view text, std::string_view home);

}  // namespace ec::report
