/*
 * Reads the clock and file times as unsigned epoch seconds and converts between day counts and
 * calendar dates with integer arithmetic alone. Years are counted from 1 March, so the leap day
 * falls last and one formula gives the month starts.
 */
#include "util/time.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

namespace ec {

uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

Civil civil_from_days(uint64_t days) {
  const uint64_t z = days + 719468;  // days since 0000-03-01
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // Takes the leap days out before dividing: for day 0, doe is 135080, so yoe is 134991 / 365 =
  // 369, doy 306 and mp 10, giving 1 January 1970.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

uint64_t days_from_civil(uint64_t y, uint64_t m, uint64_t d) {
  // January and February belong to the year that began the March before.
  y -= m <= 2 ? 1 : 0;
  const uint64_t era = y / 400;
  const uint64_t yoe = y - era * 400;
  const uint64_t mp = m > 2 ? m - 3 : m + 9;
  const uint64_t doy = (153 * mp + 2) / 5 + d - 1;
  const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string utc_text(uint64_t secs) {
  const Civil c = civil_from_days(secs / 86400);
  const uint64_t rem = secs % 86400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, rem / 3600,
                     rem / 60 % 60, rem % 60);
}

std::optional<uint64_t> mtime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace ec
