/*
 * Parses release numbers and decides whether one release supersedes another. Both texts are
 * reduced to three numbers and compared in order; the pre-release mark is looked up in the
 * original text, because parsing cuts it off, and it matters only when the numbers are equal. Text
 * that does not parse never counts as newer.
 */
#include "update/version.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "util/text.h"

namespace ec {

std::string_view strip_v(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

namespace {

std::optional<uint32_t> component(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  // An empty part makes the whole version invalid, as in "1..2" or "1.".
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Too large a number fails here: 4294967296 does not fit in 32 bits.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = strip_v(text);
  // "v1.5.0-rc1+build7" is down to "1.5.0" after this.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    auto value = component(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!value || parts.size() == 3) return std::nullopt;
    parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  parts.resize(3, 0);
  return Version{parts[0], parts[1], parts[2]};
}

bool is_prerelease(std::string_view text) {
  // Cutting at "+" first keeps a dash in the build part, as in "1.4.0+build-7", from counting.
  return text.substr(0, text.find('+')).find('-') != std::string_view::npos;
}

bool is_newer(std::string_view latest, std::string_view current) {
  auto l = parse_version(latest);
  auto c = parse_version(current);
  if (!l || !c) return false;
  if (*l != *c) return *l > *c;
  // Going from 1.4.0-rc1 to 1.4.0 is an update; from rc1 to rc2 of the same number is not.
  return is_prerelease(current) && !is_prerelease(latest);
}

std::string launcher_version() {
#ifdef EC_TEST_HOOKS
  if (const char* forced = std::getenv("EC_UPDATE_VERSION"); forced && *forced) return forced;
#endif
  return std::string(config::kVersion);
}

}  // namespace ec
