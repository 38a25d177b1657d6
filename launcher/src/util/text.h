#pragma once
// Text helpers: lossy UTF-8, trimming, shell quoting, filling a string in place.

#include <filesystem>
#include <string>
#include <string_view>

namespace ec {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string s(std::string_view bytes);
std::string s(const std::filesystem::path& path);
inline std::string s(const std::string& bytes) { return s(std::string_view(bytes)); }
inline std::string s(const char* bytes) { return s(std::string_view(bytes)); }

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The text without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

// One POSIX shell word that stands for the text exactly: bare when made only of letters, digits
// and -_./:,=+@ (and not empty), else '...' with every ' written '\''.
std::string shell_quote(std::string_view text);

// Gives `out` room for `size` bytes that `write(char* room, size_t size)` fills, answering how
// many it wrote (at most `size`); the string keeps that many. Unlike a bare
// std::string::resize_and_overwrite, `write` is always told the size asked for: GCC 12's
// libstdc++ passes it the grown capacity instead, which may be larger.
template <class Write>
void overwrite(std::string& out, size_t size, Write write) {
  out.resize_and_overwrite(size, [&](char* room, size_t) -> size_t { return write(room, size); });
}

}  // namespace ec
