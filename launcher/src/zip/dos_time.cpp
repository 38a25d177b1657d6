#include <cstdint>

#include "zip/zip.h"

namespace ec::zip {
namespace {

constexpr uint64_t kSecsPerDay = 86400;
constexpr uint64_t k1980 = 315532800;  // 1980-01-01T00:00:00Z

struct Civil {
  uint64_t year, month, day;
};

// Days since 1970-01-01 of a proleptic Gregorian date at or after 1970 (Hinnant's algorithm).
// A day past the month's end runs on into the next month.
uint64_t days_from_civil(uint64_t y, uint64_t m, uint64_t d) {
  y -= m <= 2 ? 1 : 0;
  const uint64_t era = y / 400;
  const uint64_t yoe = y - era * 400;
  const uint64_t mp = m > 2 ? m - 3 : m + 9;
  const uint64_t doy = (153 * mp + 2) / 5 + d - 1;
  const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil civil_from_days(uint64_t days) {
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

DosStamp dos_from_unix(uint64_t secs) {
  if (secs < k1980) return {0, 0x0021};
  const Civil c = civil_from_days(secs / kSecsPerDay);
  const uint64_t rem = secs % kSecsPerDay;
  const uint64_t year = c.year > 2107 ? 2107 : c.year;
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
