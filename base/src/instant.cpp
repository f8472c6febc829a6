/*
 * Converts between Unix seconds and calendar dates, and reads and writes the text forms of an
 * instant on top of that. Reading runs a Cursor through small readers that yield a ClockReading
 * and an offset; UnixSecondsOf folds both into seconds since 1970, and the zone is then chosen by
 * comparing the offset with the local one. Writing goes the other way: the offset is added to the
 * seconds and CivilFromSeconds splits the sum into date fields. A local instant stores no offset,
 * so it is looked up from the C library whenever it is needed.
 */
#include "base/instant.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace tessera::base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kFractionDigits = 9;
constexpr int64_t kMaxRfc3339Year = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day at the very end. 1970-01-01 becomes year
  // 1969 with day_of_year 306, giving 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Division truncates toward zero, so 399 is subtracted first for negative years: -1 gives -400 /
  // 400 = era -1, not era 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilTime {
  int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Rounds toward minus infinity. One second before 1970 must be day -1 at second 86399, while plain
// division would give day 0 and a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. Day 1460 is the leap day
  // closing the first four years: 1460 - 1 = 1459 gives year 3, where a bare 1460 / 365 would give
  // 4.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months since March, 0 to 11. Values 10 and 11 are January and February, which belong to the
  // next calendar year, hence the extra 1 added to the year below.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  CivilTime civil;
  civil.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = year_of_era + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<int>(second_of_day / 3600);
  civil.minute = static_cast<int>(second_of_day / 60 % 60);
  civil.second = static_cast<int>(second_of_day % 60);
  return civil;
}

bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must be 1 to 12, as it indexes the table; ReadDate checks that before calling.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct LocalZone {
  int32_t offset_seconds = 0;
  std::string abbreviation;
};

// The local zone in force at an instant, as the C library sees it.
LocalZone LocalZoneAt(int64_t unix_seconds) {
  const std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  // A time the C library cannot break down is treated as offset 0 named "UTC".
  if (localtime_r(&when, &parts) == nullptr) return {0, "UTC"};
  return {static_cast<int32_t>(parts.tm_gmtoff), parts.tm_zone ? parts.tm_zone : ""};
}

// "+hhmm" / "-hhmm", the seconds of an offset dropped.
std::string FourDigitOffset(int32_t offset_seconds) {
  // Division truncates toward zero and the sign comes from the minutes, so -30 seconds prints as
  // "+0000" and -19800 seconds, or -330 minutes, as "-0530".
  int32_t minutes = offset_seconds / 60;
  const char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return fmt::format("{}{:02}{:02}", sign, minutes / 60, minutes % 60);
}

std::string Abbreviation(const Instant& instant) {
  switch (instant.zone) {
    case ZoneKind::kUtc:
      return "UTC";
    case ZoneKind::kLocal: {
      std::string name = LocalZoneAt(instant.unix_seconds).abbreviation;
      // A local zone without a name falls back to its numeric offset, so the stored form has a
      // zone part to read back.
      return name.empty() ? FourDigitOffset(instant.OffsetSeconds()) : name;
    }
    case ZoneKind::kFixed:
      break;
  }
  return instant.abbreviation.empty() ? FourDigitOffset(instant.fixed_offset_seconds)
                                      : instant.abbreviation;
}

// Go-style year: at least four digits, a minus sign in front when negative.
std::string FormatYear(int64_t year) {
  // The minus sign is written apart because a width of 4 would count it: -1 must give "-0001", not
  // "-001".
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

// ".123" for 123000000 ns; nothing for a whole second.
std::string FormatFraction(int32_t nanos) {
  if (nanos == 0) return "";
  std::string digits = fmt::format("{:09}", nanos);
  // `nanos` is not zero here, so a digit other than '0' is found. 5000000 is padded to "005000000"
  // and cut to "005"; the leading zeros carry the value and must stay.
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

// ---- Reading -----------------------------------------------------------

// A cursor over the text being read; every reader consumes only on success.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

  bool Take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::optional<char> TakeOneOf(std::string_view chars) {
    if (rest_.empty() || chars.find(rest_.front()) == std::string_view::npos) return std::nullopt;
    char c = rest_.front();
    rest_.remove_prefix(1);
    return c;
  }

  // Exactly `count` decimal digits.
  std::optional<int> Number(int count) {
    if (rest_.size() < static_cast<size_t>(count)) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // Reached only after the digits have been checked, so a failed read leaves the cursor where it
    // was.
    rest_.remove_prefix(count);
    return value;
  }

  // A point and one or more digits; digits beyond nanoseconds are dropped.
  std::optional<int32_t> Fraction() {
    // A point without a digit after it is not consumed; it stays in the text and makes the
    // caller's next check fail.
    if (rest_.size() < 2 || rest_[0] != '.' || !IsDigit(rest_[1])) return std::nullopt;
    rest_.remove_prefix(1);
    int32_t nanos = 0;
    int digits = 0;
    while (!rest_.empty() && IsDigit(rest_.front())) {
      // Digits past the ninth are consumed but not counted, so the value is truncated, not
      // rounded.
      if (digits < kFractionDigits) {
        nanos = nanos * 10 + (rest_.front() - '0');
        ++digits;
      }
      rest_.remove_prefix(1);
    }
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 with one digit, and eight more
    // steps give 500000000.
    for (; digits < kFractionDigits; ++digits) nanos *= 10;
    return nanos;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // The unread part of the caller's text; the cursor does not own it, so that text must outlive
  // the cursor.
  std::string_view rest_;
};

// Date and time of day as written in the text, before an offset is applied.
struct ClockReading {
  CivilTime civil;
  int32_t nanos = 0;
};

// A failure midway leaves `in` partly consumed, so trying another form needs a fresh Cursor.
std::optional<CivilTime> ReadDate(Cursor& in) {
  CivilTime civil;
  auto year = in.Number(4);
  if (!year || !in.Take('-')) return std::nullopt;
  auto month = in.Number(2);
  if (!month || *month < 1 || *month > 12 || !in.Take('-')) return std::nullopt;
  auto day = in.Number(2);
  // The month was checked above, as DaysInMonth requires. 2024-02-29 passes and 2025-02-29 fails.
  if (!day || *day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  civil.year = *year;
  civil.month = *month;
  civil.day = *day;
  return civil;
}

bool ReadHourMinute(Cursor& in, CivilTime& civil) {
  auto hour = in.Number(2);
  if (!hour || *hour > 23 || !in.Take(':')) return false;
  auto minute = in.Number(2);
  if (!minute || *minute > 59) return false;
  civil.hour = *hour;
  civil.minute = *minute;
  return true;
}

bool ReadSecond(Cursor& in, CivilTime& civil) {
  auto second = in.Number(2);
  // Second 60 is refused, so a leap second cannot be read.
  if (!second || *second > 59) return false;
  civil.second = *second;
  return true;
}

// "2025-01-15 10:30:00[.fraction]" with the given separator between date and time.
std::optional<ClockReading> ReadDateTime(Cursor& in, char separator) {
  auto civil = ReadDate(in);
  if (!civil || !in.Take(separator) || !ReadHourMinute(in, *civil) || !in.Take(':') ||
      !ReadSecond(in, *civil)) {
    return std::nullopt;
  }
  ClockReading reading{*civil, 0};
  // The fraction is optional; without one the reading keeps 0 nanoseconds.
  if (auto nanos = in.Fraction()) reading.nanos = *nanos;
  return reading;
}

// Offsets as sign, hours, optional colon, minutes; hours up to 24 as some
// zones' historical offsets need.
std::optional<int32_t> ReadOffset(Cursor& in, bool with_colon, int max_hours) {
  auto sign = in.TakeOneOf("+-");
  if (!sign) return std::nullopt;
  auto hours = in.Number(2);
  // `with_colon` demands the colon rather than allowing it: without the flag "+05:30" fails,
  // because the minutes would start at ':'.
  if (!hours || *hours > max_hours || (with_colon && !in.Take(':'))) return std::nullopt;
  auto minutes = in.Number(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  // "+0530" gives (5 * 60 + 30) * 60 = 19800 seconds, and "-0530" gives -19800.
  int32_t seconds = (*hours * 60 + *minutes) * 60;
  return *sign == '-' ? -seconds : seconds;
}

int64_t UnixSecondsOf(const CivilTime& civil, int32_t offset_seconds) {
  // The reading is wall-clock time, so the offset is subtracted to reach UTC: 1970-01-01 01:00:00
  // at +3600 is 3600 - 3600 = 0.
  return DaysFromCivil(civil.year, civil.month, civil.day) * kSecondsPerDay + civil.hour * 3600 +
         civil.minute * 60 + civil.second - offset_seconds;
}

Instant MakeUtc(const ClockReading& reading) {
  return UtcInstant(UnixSecondsOf(reading.civil, 0), reading.nanos);
}

// An instant read with a numeric offset: the local zone when that offset is
// the local zone's at that instant, else a fixed offset without abbreviation.
Instant MakeWithOffset(const ClockReading& reading, int32_t offset_seconds) {
  const int64_t seconds = UnixSecondsOf(reading.civil, offset_seconds);
  // The local offset is looked up at this very instant because it can change over the year. An
  // offset of zero does not give kUtc here: it becomes local or fixed like any other.
  if (LocalZoneAt(seconds).offset_seconds == offset_seconds) {
    return LocalInstant(seconds, reading.nanos);
  }
  return FixedInstant(seconds, reading.nanos, offset_seconds, "");
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The zone part of the stored form: a run of letters, or a sign with two or
// four digits.
bool IsZonePart(std::string_view zone) {
  // The whole rest of the text is passed in here, so this check also rejects anything trailing
  // after the zone.
  if (zone.empty()) return false;
  if (zone.front() == '+' || zone.front() == '-') {
    std::string_view digits = zone.substr(1);
    if (digits.size() != 2 && digits.size() != 4) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  for (char c : zone) {
    if (!IsAsciiLetter(c)) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kSpace);
  // Text made only of white space gives an empty view, which the readers then refuse.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// "2006-01-02 15:04:05.999999999 -0700 MST", the form this store writes.
std::optional<Instant> ReadStoredForm(std::string_view text) {
  Cursor in(text);
  auto reading = ReadDateTime(in, ' ');
  if (!reading || !in.Take(' ')) return std::nullopt;
  auto offset = ReadOffset(in, /*with_colon=*/false, 24);
  if (!offset || !in.Take(' ') || !IsZonePart(in.Rest())) return std::nullopt;
  const std::string zone_part(in.Rest());

  const int64_t seconds = UnixSecondsOf(reading->civil, *offset);
  // Tested before the local zone, so that "UTC" stays kUtc on a machine whose local zone is UTC
  // too.
  if (zone_part == "UTC") return UtcInstant(seconds, reading->nanos);
  const LocalZone local = LocalZoneAt(seconds);
  // Both offset and name must match; the same name at another offset stays a fixed zone.
  if (local.offset_seconds == *offset && local.abbreviation == zone_part) {
    return LocalInstant(seconds, reading->nanos);
  }
  // A bare "+0530" in the zone part names no abbreviation.
  const bool named = zone_part != FourDigitOffset(*offset);
  // FormatStored repeats the offset when there is no abbreviation, and this undoes it: "+0530
  // +0530" comes back unnamed. A two-digit "+05" differs from "+0500" and is kept as a name.
  return FixedInstant(seconds, reading->nanos, *offset, named ? zone_part : "");
}

// The fallback forms, in order: date and time with "-07:00" offset, without
// offset, date with hours and minutes, date alone; "T" or a space between.
std::optional<Instant> ReadFallbackForm(std::string_view text) {
  for (char separator : {' ', 'T'}) {
    // A new cursor for each attempt, since the failed one may have moved.
    Cursor in(text);
    auto reading = ReadDateTime(in, separator);
    if (!reading) continue;
    if (in.AtEnd()) return MakeUtc(*reading);
    auto offset = ReadOffset(in, /*with_colon=*/true, 24);
    if (offset && in.AtEnd()) return MakeWithOffset(*reading, *offset);
  }
  for (char separator : {' ', 'T'}) {
    Cursor in(text);
    auto civil = ReadDate(in);
    // The end check keeps a time with more text after the minutes from being accepted with that
    // text ignored.
    if (civil && in.Take(separator) && ReadHourMinute(in, *civil) && in.AtEnd()) {
      return MakeUtc({*civil, 0});
    }
  }
  Cursor in(text);
  auto civil = ReadDate(in);
  if (civil && in.AtEnd()) return MakeUtc({*civil, 0});
  return std::nullopt;
}

}  // namespace

// For a local zone the result depends on unix_seconds, so two local instants can have different
// offsets.
int32_t Instant::OffsetSeconds() const {
  switch (zone) {
    case ZoneKind::kUtc:
      return 0;
    case ZoneKind::kLocal:
      return LocalZoneAt(unix_seconds).offset_seconds;
    case ZoneKind::kFixed:
      break;
  }
  return fixed_offset_seconds;
}

Instant UtcInstant(int64_t unix_seconds, int32_t nanos) {
  Instant instant;
  instant.unix_seconds = unix_seconds;
  // Stored unchecked; the formatters expect 0 to 999999999.
  instant.nanos = nanos;
  return instant;
}

Instant LocalInstant(int64_t unix_seconds, int32_t nanos) {
  Instant instant = UtcInstant(unix_seconds, nanos);
  instant.zone = ZoneKind::kLocal;
  return instant;
}

Instant FixedInstant(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds,
                     std::string abbreviation) {
  Instant instant = UtcInstant(unix_seconds, nanos);
  instant.zone = ZoneKind::kFixed;
  instant.fixed_offset_seconds = offset_seconds;
  instant.abbreviation = std::move(abbreviation);
  return instant;
}

Result<Instant> ParseRfc3339(std::string_view text) {
  Cursor in(text);
  auto reading = ReadDateTime(in, 'T');
  if (!reading) return Fail(fmt::format("cannot parse \"{}\" as RFC 3339 time", text));
  if (in.Take('Z') && in.AtEnd()) return MakeUtc(*reading);
  // Hours stop at 23 here, while the stored form accepts 24.
  auto offset = ReadOffset(in, /*with_colon=*/true, 23);
  if (!offset || !in.AtEnd())
    return Fail(fmt::format("cannot parse \"{}\" as RFC 3339 time", text));
  return MakeWithOffset(*reading, *offset);
}

Result<std::string> FormatRfc3339(const Instant& instant) {
  const int32_t offset = instant.OffsetSeconds();
  // The year is judged after the offset is added: 9999-12-31 23:30 UTC at +01:00 falls in year
  // 10000 and fails.
  const CivilTime civil = CivilFromSeconds(instant.unix_seconds + offset);
  if (civil.year < 0 || civil.year > kMaxRfc3339Year) {
    return Fail("year outside of range [0,9999]");
  }
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", civil.year, civil.month, civil.day,
                  civil.hour, civil.minute, civil.second, FormatFraction(instant.nanos));
  // Decided by the offset alone, so local and fixed zones at offset 0 also print "Z".
  if (offset == 0) return text + "Z";
  if (std::abs(offset) >= 24 * 3600) return Fail("timezone hour outside of range [0,23]");
  const std::string zone = FourDigitOffset(offset);
  // Puts the colon into the four-digit form: "+0530" becomes "+05" + ":" + "30".
  return text + zone.substr(0, 3) + ":" + zone.substr(3);
}

std::string FormatRfc3339Seconds(const Instant& instant) {
  const int32_t offset = instant.OffsetSeconds();
  const CivilTime civil = CivilFromSeconds(instant.unix_seconds + offset);
  std::string text = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", FormatYear(civil.year),
                                 civil.month, civil.day, civil.hour, civil.minute, civil.second);
  if (offset == 0) return text + "Z";
  // The offset's seconds are dropped, as in the stored form.
  const int32_t minutes = offset / 60;
  return text + fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                            std::abs(minutes) % 60);
}

std::string FormatStored(const Instant& instant) {
  const int32_t offset = instant.OffsetSeconds();
  const CivilTime civil = CivilFromSeconds(instant.unix_seconds + offset);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}{} {} {}", FormatYear(civil.year),
                     civil.month, civil.day, civil.hour, civil.minute, civil.second,
                     FormatFraction(instant.nanos), FourDigitOffset(offset), Abbreviation(instant));
}

Result<Instant> ParseStored(std::string_view text) {
  // A Go-style monotonic clock reading ("m=+0.001") may trail the stored form.
  std::string_view candidate = text;
  // The search starts at position 1, so text that begins with "m=" is not cut down to nothing.
  if (size_t cut = text.find("m=", 1); cut != std::string_view::npos) {
    candidate = text.substr(0, cut);
  }
  if (auto instant = ReadStoredForm(TrimSpace(candidate))) return *instant;

  // Starts again from the uncut, untrimmed text, so surrounding white space makes the fallback
  // forms fail.
  std::string_view fallback = text;
  if (fallback.ends_with('Z')) fallback.remove_suffix(1);
  if (auto instant = ReadFallbackForm(fallback)) return *instant;
  return Fail(fmt::format("cannot read \"{}\" as a time", text));
}

}  // namespace tessera::base
