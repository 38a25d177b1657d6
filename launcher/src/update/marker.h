#pragma once
// The record an install leaves behind ("app-updated.json"): which version installed which, and
// when; after the restart it tells whether the game was built before the update.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ec {

struct Updated {
  std::string from;  // the launcher version that installed the update
  std::string to;    // the version installed
  uint64_t at = 0;   // seconds since 1970
  bool operator==(const Updated&) const = default;
};

// data_root/"app-updated.json".
std::filesystem::path marker_path();

// Compact JSON with the keys "from", "to", "at" in this order.
std::string marker_text(const Updated& updated);

// The marker in a file; nothing when it is missing or not such a record.
std::optional<Updated> read_marker(const std::filesystem::path& path);

// Writes the marker atomically, creating the data root; failures are ignored (only the hint to
// rebuild after the update is lost).
void write_marker(const Updated& updated);

// The version the launcher was updated from, when the marker names the running version as the
// one installed and the game was last built (known, non-zero) before the install.
std::optional<std::string> updated_from(const std::optional<Updated>& marker,
                                        std::string_view current, std::optional<uint64_t> built_at);

}  // namespace ec
