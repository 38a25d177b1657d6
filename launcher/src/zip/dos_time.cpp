/*
 * Converts between Unix seconds and the packed 16-bit date and time of ZIP headers, clamping dates
 * outside 1980 to 2107.
 */
#include <cstdint>

#include "util/time.h"
#include "zip/zip.h"

namespace ec::zip {
namespace {

constexpr uint64_t kSecsPerDay = 86400;
constexpr uint64_t k1980 = 315532800;  // 1980-01-01T00:00:00Z

}  // namespace

DosStamp dos_from_unix(uint64_t secs) {
  // 0x0021 is 1 January 1980 (month 1 * 32 + day 1), the earliest valid stamp.
  if (secs < k1980) return {0, 0x0021};
  const Civil c = civil_from_days(secs / kSecsPerDay);
  const uint64_t rem = secs % kSecsPerDay;
  const uint64_t year = c.year > 2107 ? 2107 : c.year;
  // Seconds are stored halved: 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079, which reads back
  // as 13:45:30.
  const uint64_t time = rem / 3600 * 2048 + rem / 60 % 60 * 32 + rem % 60 / 2;
  const uint64_t date = (year - 1980) * 512 + c.month * 32 + c.day;
  return {static_cast<uint16_t>(time), static_cast<uint16_t>(date)};
}

uint64_t unix_from_dos(uint16_t time, uint16_t date) {
  uint64_t day = date & 0x1F;
  uint64_t month = (date >> 5) & 0x0F;
  const uint64_t year = 1980 + (date >> 9);
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  const uint64_t hour = time >> 11;
  const uint64_t minute = (time >> 5) & 0x3F;
  const uint64_t second = 2 * (time & 0x1F);
  return days_from_civil(year, month, day) * kSecsPerDay + hour * 3600 + minute * 60 + second;
}

}  // namespace ec::zip
