/*
 * Turns the text into pairs in one pass: parse_extra_env cuts it at newlines and parse_line
 * accepts or silently drops each piece. extra_var parses the whole text again on every call.
 */
#include "core/extra_env.h"

#include "util/text.h"

namespace ec {
namespace {

// A digit may also come first, so "1A" passes.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Quotes need not pair up: a lone one at either end goes too, while inner ones stay.
std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  constexpr std::string_view kExport = "export ";
  if (line.size() > 6 && line.starts_with(kExport)) line.remove_prefix(kExport.size());
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(line.substr(0, eq));
  if (!valid_name(name)) return std::nullopt;
  // Only the first "=" splits: export A="x=1" gives the name A and the value x=1.
  return std::pair{std::string(name), std::string(strip_quotes(trim(line.substr(eq + 1))))};
}

}  // namespace

EnvList parse_extra_env(std::string_view text) {
  EnvList pairs;
  for (;;) {
    const size_t end = text.find('\n');
    if (auto pair = parse_line(text.substr(0, end))) pairs.push_back(std::move(*pair));
    // Checked after parsing, so a last line without a newline still counts.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

std::optional<std::string> extra_var(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for (auto& [key, value] : parse_extra_env(text))
    if (key == name) found = std::move(value);
  return found;
}

}  // namespace ec
