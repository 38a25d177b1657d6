#pragma once
// Time stamps: whole seconds since the Unix epoch, UTC.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ec {

// Seconds since the epoch; 0 when the clock is before it.
uint64_t now_secs();

// "YYYY-MM-DD hh:mm:ss" in UTC, proleptic Gregorian; the year has at least four digits.
std::string utc_text(uint64_t secs);

// The file's modification time in seconds since the epoch; nothing when it cannot be read.
std::optional<uint64_t> mtime(const std::filesystem::path& path);

}  // namespace ec
