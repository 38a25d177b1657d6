#pragma once
// The player's extra environment lines for the game (the `extraEnv` setting).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ec {

// An ordered list of environment variables; a later pair of the same name wins.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The pairs of the text, in line order. Each line is trimmed; empty lines and "#" comments are
// skipped; an "export " prefix is dropped; the name before the first "=" (trimmed) must be
// ASCII letters, digits and "_"; the value after it is trimmed and loses every leading and
// trailing double quote. Other lines are skipped.
EnvList extra_env(std::string_view text);

// The value of the last pair that sets `name`.
std::optional<std::string> extra_var(std::string_view text, std::string_view name);

}  // namespace ec
