#include "report/home_text.h"

#include <array>
#include <cstring>

#include "util/text.h"

namespace ec::report {
namespace {

// A byte that can go on within the same file or folder name (any non-ASCII byte may be part of
// a letter).
bool continues_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::strchr("-_.~+@%", c) != nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that "%HH" at the start of `t` stands for, or -1 when `t` does not begin with one.
int percent_encoded(std::string_view t) {
  if (t.size() < 3 || t[0] != '%') return -1;
  const int high = hex_digit(t[1]);
  const int low = hex_digit(t[2]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Length of a spelling of the byte `want` at the start of `t`, or 0. The spellings, tried
// longest first: JSON's escapes ("\/" as macOS's crash reports write every slash, "\"", "\\"),
// the apostrophe as shell_quote writes it inside quotes ('\''), percent-encoding as in file://
// URLs ("%HH", either case), and the byte itself.
size_t spelled(std::string_view t, char want) {
  if ((want == '/' || want == '"' || want == '\\') && t.size() >= 2 && t[0] == '\\' && t[1] == want)
    return 2;
  if (want == '\'' && t.starts_with("'\\''")) return 4;
  if (percent_encoded(t) == static_cast<unsigned char>(want)) return 3;
  return !t.empty() && t[0] == want ? 1 : 0;
}

// Where a spelling of `home` that begins at `at` ends, or npos.
size_t match_end(std::string_view text, size_t at, std::string_view home) {
  for (char c : home) {
    const size_t n = spelled(text.substr(at), c);
    if (n == 0) return std::string_view::npos;
    at += n;
  }
  return at;
}

// Whether the name at `end` goes on: a byte that may continue a name, or any percent-encoded
// byte but "/" (in a URL the blank of "%20" is part of the name).
bool name_goes_on(std::string_view text, size_t end) {
  if (end >= text.size()) return false;
  const int decoded = percent_encoded(text.substr(end));
  if (decoded >= 0) return decoded != '/';
  return continues_name(static_cast<unsigned char>(text[end]));
}

}  // namespace

std::string as_text(std::string bytes) {
  if (is_ascii(bytes) || valid_utf8(bytes)) return bytes;
  return s(bytes);
}

std::optional<std::string_view> home_to_hide(std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);  // "/Users/ann/"
  size_t chars = 0;
  for (char c : home) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars <= 1) return std::nullopt;
  return home;
}

std::string hide_home(std::string_view text, std::string_view home_text) {
  const auto hidden = home_to_hide(home_text);
  if (!hidden) return std::string(text);
  const std::string_view home = *hidden;
  // The bytes a spelling of the home can begin with.
  std::array<bool, 256> starts{};
  starts[static_cast<unsigned char>(home[0])] = true;
  starts['%'] = true;
  starts['\\'] = home[0] == '/' || home[0] == '"' || home[0] == '\\';
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    if (!starts[static_cast<unsigned char>(text[at])]) {
      ++at;
      continue;
    }
    const size_t end = match_end(text, at, home);
    if (end == std::string_view::npos || name_goes_on(text, end)) {
      ++at;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, at - copied));
    out += '~';
    copied = at = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace ec::report
