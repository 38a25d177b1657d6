#include "util/text.h"

#include <cstdint>
#include <cstring>

namespace ec {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `b`, or 0 when it is not one.
// Follows the Unicode table of well-formed byte sequences (no overlongs, no surrogates).
size_t sequence_length(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < b.size() && at(i) >= lo && at(i) <= hi;
  };
  unsigned c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence, replaced by one U+FFFD
// (the "substitution of maximal subparts" practice, as most decoders do).
size_t maximal_subpart(std::string_view b) {
  size_t n = 1;
  while (n < b.size() && n < 4 && sequence_length(b.substr(0, n)) == 0) {
    unsigned next = static_cast<unsigned char>(b[n]);
    if (next < 0x80 || next > 0xBF) break;
    // Extend only while the prefix could still start a well-formed sequence.
    std::string probe(b.substr(0, n + 1));
    probe.append(4, '\x80');
    if (sequence_length(probe) == 0) break;
    ++n;
  }
  return n;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequence_length(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string s(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = sequence_length(bytes.substr(i));
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += maximal_subpart(bytes.substr(i));
    }
  }
  return out;
}

std::string s(const std::filesystem::path& path) { return s(std::string_view(path.native())); }

namespace {

// Each encoding starts with a byte that only ever begins a sequence, so a match at either end is
// always one whole character.
constexpr std::string_view kWhiteSpace[] = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim_ends(std::string_view text, bool byte_order_mark) {
  auto leading = [&](std::string_view t) -> size_t {
    for (auto space : kWhiteSpace)
      if (t.starts_with(space)) return space.size();
    return byte_order_mark && t.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  };
  auto trailing = [&](std::string_view t) -> size_t {
    for (auto space : kWhiteSpace)
      if (t.ends_with(space)) return space.size();
    return byte_order_mark && t.ends_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  };
  while (size_t n = leading(text)) text.remove_prefix(n);
  while (size_t n = trailing(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_ends(text, true); }

std::string_view trim_white_space(std::string_view text) { return trim_ends(text, false); }

std::string clip(std::string_view text, size_t max_chars) {
  size_t end = 0;
  for (size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    size_t n = sequence_length(text.substr(end));
    end += n ? n : 1;
  }
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

std::string single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:,=+@").find(c) != std::string_view::npos;
  };
  // zsh expands a word beginning with '=' (and, in an assignment, '=' after a ':') to a
  // command's path, so such text is quoted too.
  bool bare = !text.empty() && !text.starts_with('=') && text.find(":=") == std::string_view::npos;
  for (char c : text) bare = bare && safe(c);
  if (bare) return std::string(text);
  return single_quote(text);
}

}  // namespace ec
