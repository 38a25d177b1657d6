/*
 * Turns the player's free text into name and value pairs, one line at a time: extra_env cuts the
 * lines, env_line accepts or drops each, and extra_var goes through the whole result to look one
 * name up.
 */
#include "play/extra_env.h"

#include <algorithm>

#include "util/text.h"

namespace ec {

namespace {

bool env_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::pair<std::string, std::string>> env_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  if (line.size() > 6 && line.starts_with("export ")) line.remove_prefix(7);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(line.substr(0, eq));
  if (!env_name(name)) return std::nullopt;
  // Trimming comes before the quotes go, so spaces inside them stay: A=" x " keeps both spaces
  // around the x.
  std::string_view value = trim(line.substr(eq + 1));
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return std::pair{std::string(name), std::string(value)};
}

}  // namespace

EnvList extra_env(std::string_view text) {
  EnvList pairs;
  // With "A=1\nB=2" (7 characters) the starts are 0 and 4, then 8 ends the loop. Text ending in a
  // line break gives one last empty line, which env_line drops.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto pair = env_line(text.substr(start, end - start))) pairs.push_back(std::move(*pair));
    start = end + 1;
  }
  return pairs;
}

std::optional<std::string> extra_var(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for (auto& [key, value] : extra_env(text))
    if (key == name) found = std::move(value);
  return found;
}

}  // namespace ec
