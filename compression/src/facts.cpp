/*
 * Prints an Instant as RFC 3339 text. The UTC offset is added first, so the later steps work on
 * local seconds: a floored split gives the day and the second within it, the day count becomes a
 * calendar date, and the offset follows as a suffix.
 */
#include "compression/facts.h"

#include <cstdio>
#include <cstdlib>

namespace tessera::compression {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate CivilFromDays(int64_t days) {
  // Counting from 1 March of year 0 puts the leap day at a year's end. Day 0 becomes 719468: era
  // 4, year 369, day 306, hence 1 January 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {year, month, day};
}

int64_t FloorDiv(int64_t a, int64_t b) {
  // Plain division rounds toward zero; second -1 must fall on day -1, leaving 86399, or 23:59:59.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::string FormatRfc3339Seconds(const Instant& instant) {
  const int64_t local = instant.unix_seconds + instant.offset_seconds;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t second_of_day = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  char buffer[80];
  // Printed apart because %04lld would count the minus sign in its width.
  const char* sign = date.year < 0 ? "-" : "";
  int length = std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld", sign,
                             static_cast<long long>(std::llabs(date.year)), date.month, date.day,
                             static_cast<long long>(second_of_day / 3600),
                             static_cast<long long>(second_of_day / 60 % 60),
                             static_cast<long long>(second_of_day % 60));
  std::string out(buffer, static_cast<size_t>(length));
  if (instant.offset_seconds == 0) return out + "Z";
  int32_t minutes = instant.offset_seconds / 60;
  out += minutes < 0 ? '-' : '+';
  // The sign is already written: -19800 seconds gives -330 minutes, printed as "-05:30".
  minutes = std::abs(minutes);
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes / 60, minutes % 60);
  return out + buffer;
}

}  // namespace tessera::compression
