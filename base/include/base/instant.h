#pragma once
// Instants: a point in time with nanosecond precision and a zone (UTC, the
// machine's local zone, or a fixed offset with an optional abbreviation).
// The zero instant, 0001-01-01 00:00:00 UTC, stands for a time that could not
// be read. Two text forms live here: the stored form of the database
// ("2025-01-15 10:30:00.123 +0000 UTC") and RFC 3339 for JSON.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::base {

enum class ZoneKind { kUtc, kLocal, kFixed };

struct Instant {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC

  // Seconds since 1970-01-01T00:00:00Z; the default is the zero instant.
  int64_t unix_seconds = kZeroUnixSeconds;
  int32_t nanos = 0;
  ZoneKind zone = ZoneKind::kUtc;
  int32_t fixed_offset_seconds = 0;  // only for kFixed
  std::string abbreviation;          // only for kFixed; empty when it has none

  [[nodiscard]] bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }
  // Offset from UTC in force at this instant (the local zone's is looked up).
  [[nodiscard]] int32_t OffsetSeconds() const;

  friend bool operator==(const Instant&, const Instant&) = default;
};

[[nodiscard]] inline Instant ZeroInstant() {
  return Instant{};
}

// Instants for a Unix time in UTC, in the local zone, or at a fixed offset
// (an empty abbreviation means the offset has none).
[[nodiscard]] Instant UtcInstant(int64_t unix_seconds, int32_t nanos = 0);
[[nodiscard]] Instant LocalInstant(int64_t unix_seconds, int32_t nanos = 0);
[[nodiscard]] Instant FixedInstant(int64_t unix_seconds, int32_t nanos, int32_t offset_seconds,
                                   std::string abbreviation = "");

// RFC 3339 date-time ("2025-01-15T10:30:00.123Z", "...+05:30"). "Z" gives UTC;
// an offset equal to the local zone's at that instant gives the local zone;
// any other offset a fixed offset without abbreviation. Fails on any other form.
[[nodiscard]] Result<Instant> ParseRfc3339(std::string_view text);

// RFC 3339 with the fraction's trailing zeros removed and "Z" for offset 0.
// Fails when the year, in the instant's own zone, lies outside 0..9999 (or
// the offset is a whole day or more, which RFC 3339 cannot write).
[[nodiscard]] Result<std::string> FormatRfc3339(const Instant& instant);

// RFC 3339 with whole seconds in the instant's own offset ("Z" for offset 0),
// as a handoff document prints it: 2025-03-01T14:05:09Z,
// 2025-03-01T16:05:09+02:00. The fraction is dropped; a year outside
// 0..9999 is written as it is ("-0001", "10000"). Never fails.
[[nodiscard]] std::string FormatRfc3339Seconds(const Instant& instant);

// The stored text form: "2025-03-02 14:05:09.5 +0100 CET" - the fraction's
// trailing zeros removed (no point for a whole second), the offset, then the
// zone's abbreviation (UTC; the local zone's at that instant; a fixed
// offset's own, else the offset again). Never fails.
[[nodiscard]] std::string FormatStored(const Instant& instant);

// Reads a DATE/DATETIME/TIMESTAMP column's text by the store's rules: a
// trailing "m=..." is cut and white space trimmed, then the stored form is
// tried (zone part letters, or a sign with two or four digits: "UTC" gives
// UTC, the local zone's name and offset at that instant give the local zone,
// anything else a fixed offset named by the zone part, or unnamed when the
// zone part repeats the offset); failing that, one trailing "Z" is dropped and "date time-07:00",
// "dateTtime-07:00", "date time", "dateTtime", "date hh:mm", "dateThh:mm" and "date" are tried in
// turn (no offset gives UTC). Fails when nothing fits. Thread-safe; the local zone is the C
// library's (call tzset() after changing TZ).
[[nodiscard]] Result<Instant> ParseStored(std::string_view text);

}  // namespace tessera::base
