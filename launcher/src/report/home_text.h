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

// The text with every spelling of `home` that names the home folder itself, or a path under
// it, replaced by "~". Whatever stands before it ("file:///home/al/x" becomes "file://~/x",
// "/mnt/home/al" becomes "/mnt~"): only its end decides, where a longer name is left alone, so
// with the home "/home/al", "/home/alice", "/home/al.bak" and "/home/al%20b" stay, while
// "/home/al", "/home/al/x", "HOME=/home/al:" and "'/home/al'" change. The spellings: the text
// itself; JSON's escapes (every "/" as "\/", as macOS's crash reports write it, and "\"" and
// "\\"); an apostrophe as shell_quote writes it inside quotes ('\''); and any byte
// percent-encoded as in file:// URLs ("%20", "%C3%AB", either case of hex digits); mixed freely.
// Nothing changes without a home to hide (`home_to_hide`).
std::string hide_home(std::string_view text, std::string_view home);

}  // namespace ec::report
