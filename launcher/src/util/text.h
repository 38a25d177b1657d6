#pragma once
// Text helpers: lossy UTF-8, trimming, shell quoting.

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

}  // namespace ec
