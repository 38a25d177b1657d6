#pragma once
// Text helpers: lossy UTF-8, trimming, shell quoting, filling a string in place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ec {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string s(std::string_view bytes);
std::string s(const std::filesystem::path& path);
inline std::string s(const std::string& bytes) { return s(std::string_view(bytes)); }
inline std::string s(const char* bytes) { return s(std::string_view(bytes)); }

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// True when no byte has its high bit set (checked a word at a time): such bytes are UTF-8 as
// they are.
bool is_ascii(std::string_view bytes);

// The text without leading and trailing white space: the Unicode White_Space characters (ASCII
// ones, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and the
// byte order mark U+FEFF. Only whole UTF-8 sequences are removed, never part of one.
std::string_view trim(std::string_view text);

// The text without leading and trailing Unicode White_Space characters (the list above): unlike
// `trim`, a byte order mark stays, since U+FEFF is no white space. Only whole UTF-8 sequences
// are removed.
std::string_view trim_white_space(std::string_view text);

// The text cut to at most `max_chars` code points, with "…" appended when it was cut; for
// quoting outside input in a message. Never cuts a UTF-8 sequence.
std::string clip(std::string_view text, size_t max_chars = 200);

// The text as one POSIX shell word in single quotes, always: '...' with every ' written '\''.
std::string single_quote(std::string_view text);

// The items with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// One POSIX shell word that stands for the text exactly: bare when made only of letters, digits
// and -_./:,=+@ (and not empty, not beginning with '=' and without ":=", which zsh expands),
// else '...' with every ' written '\''.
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
