#include "report/home_text.h"

#include <cstdint>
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
  std::string out;
  size_t copied = 0;
  for (size_t from = 0; from + home.size() <= text.size();) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, home.data(), home.size());
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    const size_t end = at + home.size();
    const bool starts_clean =
        at == 0 ||
        !(continues_name(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '/');
    const bool ends_clean =
        end == text.size() || !continues_name(static_cast<unsigned char>(text[end]));
    if (starts_clean && ends_clean) {
      if (out.empty()) out.reserve(text.size());
      out.append(text.substr(copied, at - copied));
      out += '~';
      copied = end;
      from = end;
    } else {
      from = at + 1;
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace ec::report
