#pragma once
// Base64 text and data URLs (how the page is shown the composed icon).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ec::icon {

// Standard Base64 (RFC 4648 alphabet) with '=' padding.
std::string base64(std::string_view bytes);

// "data:{media_type};base64,{bytes}" of the file; nothing when it cannot be read.
std::optional<std::string> data_url(const std::filesystem::path& path, std::string_view media_type);

}  // namespace ec::icon
