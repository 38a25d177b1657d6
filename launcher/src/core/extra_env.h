#pragma once
// The player's extra environment lines (the `extraEnv` setting): NAME=value pairs for the game,
// also read by the launcher where a player overrides one of its paths.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ec {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The pairs in line order. Each line is trimmed; empty lines and lines beginning with "#" are
// skipped; a leading "export " is dropped (when the line is longer than it); the name is the
// trimmed text before the first "=" and must be ASCII letters, digits and "_"; the value is the
// trimmed text after it with every leading and trailing double quote removed. Other lines are
// skipped.
EnvList parse_extra_env(std::string_view text);

// The value of the last line that sets `name`; nothing when no line does.
std::optional<std::string> extra_var(std::string_view text, std::string_view name);

}  // namespace ec
