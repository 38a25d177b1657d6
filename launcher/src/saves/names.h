#pragma once
// The name rules of saves: slot folders, RPCS3 users, backup and archive ids, path components.

#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

// The text in double quotes with `"`, `\`, tabs, line breaks, NUL and other control characters
// escaped (`\"`, `\\`, `\t`, `\r`, `\n`, `\0`, `\u{1b}`); outside input is cut to 200 characters
// first.
std::string debug_quoted(std::string_view text);

// A slot folder name: 9 to 64 bytes, beginning with the title id, only ASCII letters, digits,
// "_" and "-". The refusal is the quoted name followed by ": not a Ember Crown save".
Status check_slot(std::string_view name);
bool valid_slot(std::string_view name);

// An RPCS3 user folder: exactly 8 ASCII digits.
bool is_rpcs3_user(std::string_view user);
// The quoted user followed by ": not an RPCS3 user folder".
std::string not_an_rpcs3_user(std::string_view user);

// A backup or archive id: 1 to 128 bytes, not beginning with ".", only ASCII letters, digits,
// "_" and "-".
bool valid_id(std::string_view id);

// One path component that stays where it is put: not empty, not "." or "..", shorter than 256
// bytes, and without "/", "\", ":" or NUL.
bool safe_component(std::string_view name);

}  // namespace ec
