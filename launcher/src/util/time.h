#pragma once
// Time stamps: whole seconds since the Unix epoch, UTC.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ec {

// Seconds since the epoch; 0 when the clock is before it.
uint64_t now_secs();

// A proleptic Gregorian date.
struct Civil {
  uint64_t year, month, day;
};

// The date of a day counted from 1970-01-01 (the civil-from-days rule: days plus 719468, in
// 400-year eras of 146097 days starting on a 1 March).
Civil civil_from_days(uint64_t days);

// The inverse, for dates at or after 1970; a day past the month's end runs on into the next month.
uint64_t days_from_civil(uint64_t year, uint64_t month, uint64_t day);

// "YYYY-MM-DD hh:mm:ss" in UTC, proleptic Gregorian; the year has at least four digits.
std::string utc_text(uint64_t secs);

// The file's modification time in seconds since the epoch; nothing when it cannot be read.
std::optional<uint64_t> mtime(const std::filesystem::path& path);

}  // namespace ec
