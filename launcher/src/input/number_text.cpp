/*
 * Converts numbers to and from text through std::from_chars and fmt, whose results do not depend
 * on the locale, so the decimal sign is a point.
 */
#include "input/number_text.h"

#include <charconv>

#include <fmt/format.h>

namespace ec {

namespace {

// The text without one leading '+' that a digit or point follows.
std::string_view without_plus(std::string_view text) {
  // std::from_chars refuses a leading '+', so it is removed here. In "+-5" it stays, and the
  // number is refused.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<uint32_t> parse_u32(std::string_view text) {
  text = without_plus(text);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over, as in "12px", and a value too large, such as 4294967296, both give nothing.
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_f32(std::string_view text) {
  text = without_plus(text);
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string two_decimals(float value) { return fmt::format("{:.2f}", value); }

std::string shortest(float value) { return fmt::format("{}", value); }

}  // namespace ec
