/*
 * Holds the checks that names from outside must pass before they become parts of paths, and the
 * quoting that makes a refused name readable in a message. The checks work on bytes and accept
 * ASCII ranges only, so the locale plays no part; the quoting decodes UTF-8 to find control
 * characters.
 */
#include "saves/names.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "util/text.h"

namespace ec {
namespace {

bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool all_word_chars(std::string_view text) {
  for (char c : text)
    if (!word_char(c)) return false;
  return true;
}

// Decodes the code point at `i` of valid UTF-8 and moves past it.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  char32_t c = b(i);
  // The lead byte gives the length, and the mask strips its length bits. For C3 A9, n is 2, C3 &
  // 1F leaves 3, and 3 << 6 | 29 gives E9.
  const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (n > 1) c &= (0x7F >> n);
  for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (b(i + k) & 0x3F);
  i += n;
  return c;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  // Cutting comes before escaping, so the escapes added do not count toward the limit and none is
  // split.
  const std::string shown = clip(s(text));
  std::string out = "\"";
  for (size_t i = 0; i < shown.size();) {
    const size_t start = i;
    const char32_t c = next_code_point(shown, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else
          out += shown.substr(start, i - start);
    }
  }
  return out + "\"";
}

bool valid_slot(std::string_view name) {
  // Dots and slashes are not word characters, so an accepted name is a single path component.
  return name.size() >= 9 && name.size() <= 64 && name.starts_with(kTitleId) &&
         all_word_chars(name);
}

Status check_slot(std::string_view name) {
  if (valid_slot(name)) return {};
  return fail(debug_quoted(name) + ": not a Ember Crown save");
}

bool is_rpcs3_user(std::string_view user) {
  if (user.size() != 8) return false;
  for (char c : user)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string not_an_rpcs3_user(std::string_view user) {
  return debug_quoted(user) + ": not an RPCS3 user folder";
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && id.front() != '.' && all_word_chars(id);
}

bool safe_component(std::string_view name) {
  // The explicit length 4 is needed: without it the view would end at the NUL and leave that byte
  // out of the search.
  return !name.empty() && name != "." && name != ".." && name.size() < 256 &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace ec
