#pragma once
// Version numbers of the launcher's releases: "1.4", "v1.4.0", "1.5.0-rc1+build7".

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ec {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The text without surrounding white space and without its leading "v" characters.
std::string_view strip_v(std::string_view text);

// One to three dot-separated unsigned 32-bit decimal numbers (each may carry a leading "+"),
// after `strip_v` and after cutting at the first "-" or "+"; missing parts count as 0.
std::optional<Version> parse_version(std::string_view text);

// True when the part of the text before any "+" holds a "-" ("1.4.0-rc1").
bool is_prerelease(std::string_view text);

// True when both parse and `latest` is the higher number, or the same number while `current`
// is a pre-release and `latest` is not.
bool is_newer(std::string_view latest, std::string_view current);

// The version this launcher reports as its own. Builds with test hooks take EC_UPDATE_VERSION
// when it is set, so a test can run one executable as two releases.
std::string launcher_version();

}  // namespace ec
