#pragma once
// The page's files, embedded in the executable.

#include <optional>
#include <string>
#include <string_view>

namespace ec {

// The bytes of an embedded file by its path below the page root ("index.html", "js/ipc.js").
std::optional<std::string_view> asset(std::string_view path);

// The media type for a file name, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace ec
