/*
 * Checks the conversions between base::Instant and its texts: the stored form with offset and zone
 * name, the RFC 3339 form with the offset alone, and a variant of the latter in whole seconds. The
 * expected instants differ in kind as well as in moment: UTC, local, or a fixed offset with an
 * optional name. Since the outcome can depend on the process's local zone, LocalZoneTest sets it
 * to Berlin before each of its tests and puts the old setting back afterwards. The tests without
 * that fixture use only UTC and fixed offsets.
 */
#include "base/instant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace tessera {
namespace {

constexpr int64_t kJan15 = 1736937000;     // 2025-01-15 10:30:00 UTC
constexpr int64_t kMar2Cet = 1740920709;   // 2025-03-02 13:05:09 UTC = 14:05:09 CET
// Shows the same clock reading as kMar2Cet in another zone. The two lie 16200 seconds apart, which
// is the 4.5 hours between +05:30 and +01:00.
constexpr int64_t kMar2Ist = 1740904509;   // 2025-03-02 08:35:09 UTC = 14:05:09 +05:30
constexpr int64_t kJul1Cest = 1751364000;  // 2025-07-01 10:00:00 UTC = 12:00:00 CEST
constexpr int32_t kIstOffset = 5 * 3600 + 30 * 60;

// Runs a test with the process's local zone set to `zone`, restoring the
// previous setting afterwards.
class LocalZoneTest : public ::testing::Test {
 protected:
  // Changing TZ is not enough for every C library time function, so tzset makes the library read
  // it again. A test may call this once more to switch zones, because TearDown restores what SetUp
  // saved.
  void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    // The value is copied before the first setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    UseZone("Europe/Berlin");
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Stays empty when TZ was not set at all. That differs from a TZ set to an empty string, so
  // TearDown unsets the variable in the one case and restores it in the other.
  std::optional<std::string> saved_;
};

struct FormRow {
  base::Instant instant;
  std::string stored;
  std::string json;
};

TEST_F(LocalZoneTest, StoredAndJsonFormsRoundTrip) {
  // Trailing zeros of the fraction are dropped: 123'000'000 ns is written .123, 500'000'000 is .5,
  // and zero leaves out the point as well. A fixed zone without a name repeats its offset in the
  // name's place, as in "+0530 +0530".
  const FormRow rows[] = {
      {base::UtcInstant(kJan15, 123'000'000), "2025-01-15 10:30:00.123 +0000 UTC",
       "2025-01-15T10:30:00.123Z"},
      {base::UtcInstant(kJan15), "2025-01-15 10:30:00 +0000 UTC", "2025-01-15T10:30:00Z"},
      {base::LocalInstant(kMar2Cet, 500'000'000), "2025-03-02 14:05:09.5 +0100 CET",
       "2025-03-02T14:05:09.5+01:00"},
      {base::FixedInstant(kMar2Ist, 0, kIstOffset), "2025-03-02 14:05:09 +0530 +0530",
       "2025-03-02T14:05:09+05:30"},
      {base::ZeroInstant(), "0001-01-01 00:00:00 +0000 UTC", "0001-01-01T00:00:00Z"},
      {base::LocalInstant(kJul1Cest), "2025-07-01 12:00:00 +0200 CEST", "2025-07-01T12:00:00+02:00"},
      {base::FixedInstant(kMar2Ist, 1, kIstOffset, "IST"), "2025-03-02 14:05:09.000000001 +0530 IST",
       "2025-03-02T14:05:09.000000001+05:30"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(base::FormatStored(row.instant), row.stored);
    auto json = base::FormatRfc3339(row.instant);
    ASSERT_TRUE(json.has_value()) << json.error().message;
    EXPECT_EQ(*json, row.json);
    auto read = base::ParseStored(row.stored);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, row.instant);
    // RFC 3339 keeps the offset but not a fixed zone's name.
    if (row.instant.abbreviation.empty()) {
      // The row named IST is left out, because reading +05:30 back gives a fixed zone with an
      // empty name.
      EXPECT_EQ(base::ParseRfc3339(row.json).value_or(base::Instant{}), row.instant);
    }
  }
  // A column default carries no zone: it is UTC.
  auto row_default = base::ParseStored("2025-01-15 10:30:00");
  ASSERT_TRUE(row_default.has_value());
  EXPECT_EQ(base::FormatRfc3339(*row_default).value_or(""), "2025-01-15T10:30:00Z");
}

TEST_F(LocalZoneTest, JsonFormReadsBackWithItsZone) {
  struct Row {
    std::string text;
    base::Instant instant;
  };
  // An offset equal to Berlin's at that moment gives a local instant, as +01:00 does in March.
  // Digits beyond nanoseconds are cut, so .1234567891 becomes 123'456'789 ns.
  const Row rows[] = {
      {"2025-01-15T10:30:00.123Z", base::UtcInstant(kJan15, 123'000'000)},
      {"2025-03-02T14:05:09.5+01:00", base::LocalInstant(kMar2Cet, 500'000'000)},
      {"2025-03-02T14:05:09+05:30", base::FixedInstant(kMar2Ist, 0, kIstOffset)},
      // +02:00 is not Berlin's offset in March, so it stays a bare offset.
      {"2025-03-02T15:05:09+02:00", base::FixedInstant(kMar2Cet, 0, 7200)},
      {"2025-01-15T10:30:00.1234567891Z", base::UtcInstant(kJan15, 123'456'789)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = base::ParseRfc3339(row.text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, row.instant);
  }
  // This form is strict: it wants the "T", seconds, and either an upper-case "Z" or an offset with
  // a colon. A bare date fails here although ParseStored takes it, and 29 February fails because
  // 2025 is not a leap year.
  for (const char* bad :
       {"", "2025-01-15", "2025-01-15 10:30:00Z", "2025-01-15T10:30:00", "2025-01-15T10:30:00+0100",
        "2025-01-15T24:00:00Z", "2025-02-29T10:30:00Z", "2025-01-15T10:30:00z",
        "2025-01-15T10:30:00Z ", "2025-01-15T10:30:00.Z", "2025-01-15T10:30:00+24:00"}) {
    EXPECT_FALSE(base::ParseRfc3339(bad).has_value()) << bad;
  }
}

TEST_F(LocalZoneTest, StoredFormZonePartDecidesTheZone) {
  struct Row {
    std::string text;
    base::Instant instant;
  };
  // In the "+05" row, kMar2Ist is 08:35:09 UTC; 30 minutes less is 08:05:09, which reads 13:05:09
  // at +05:00. The row with +0200 CEST stays fixed because Berlin is still on CET that day. This
  // form also tolerates surrounding whitespace and a trailing "m=" part.
  const Row rows[] = {
      // The local zone only when both offset and name are Berlin's then.
      {"2025-03-02 14:05:09.5 +0100 CET", base::LocalInstant(kMar2Cet, 500'000'000)},
      {"2025-03-02 14:05:09 +0100 XYZ", base::FixedInstant(kMar2Cet, 0, 3600, "XYZ")},
      {"2025-03-02 15:05:09 +0200 CEST", base::FixedInstant(kMar2Cet, 0, 7200, "CEST")},
      {"2025-03-02 14:05:09 +0530 IST", base::FixedInstant(kMar2Ist, 0, kIstOffset, "IST")},
      {"2025-03-02 13:05:09 +0500 +05", base::FixedInstant(kMar2Ist - 30 * 60, 0, 5 * 3600, "+05")},
      // "UTC" gives UTC whatever the offset says about the clock reading.
      {"2025-01-15 10:30:00 +0000 UTC", base::UtcInstant(kJan15)},
      {"2025-01-15 10:30:00.123 +0000 UTC m=+0.000123", base::UtcInstant(kJan15, 123'000'000)},
      {"  2025-01-15 10:30:00 +0000 UTC\n", base::UtcInstant(kJan15)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = base::ParseStored(row.text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, row.instant);
  }
}

TEST_F(LocalZoneTest, LocalNameElsewhereStaysAFixedZoneWithThatName) {
  // The text is one that reads as local under Berlin. Here CET is not the process's zone, so the
  // name has to be kept in the instant for the text to come out unchanged.
  UseZone("UTC");
  auto read = base::ParseStored("2025-03-02 14:05:09.5 +0100 CET");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, base::FixedInstant(kMar2Cet, 500'000'000, 3600, "CET"));
  EXPECT_EQ(base::FormatStored(*read), "2025-03-02 14:05:09.5 +0100 CET");
}

TEST_F(LocalZoneTest, FallbackFormsInOrder) {
  struct Row {
    std::string text;
    base::Instant instant;
  };
  // Texts without a zone are taken as UTC, not as Berlin time. A bare date means midnight, which
  // is 10 * 3600 + 30 * 60 = 37800 seconds before kJan15.
  const Row rows[] = {
      {"2025-01-15 10:30:00", base::UtcInstant(kJan15)},  // a column default
      {"2025-01-15 10:30:00.25", base::UtcInstant(kJan15, 250'000'000)},
      {"2025-01-15T10:30:00Z", base::UtcInstant(kJan15)},
      {"2025-01-15T10:30:00.123456789", base::UtcInstant(kJan15, 123'456'789)},
      {"2025-03-02 14:05:09+05:30", base::FixedInstant(kMar2Ist, 0, kIstOffset)},
      {"2025-03-02T14:05:09.5+01:00", base::LocalInstant(kMar2Cet, 500'000'000)},
      {"2025-01-15 10:30", base::UtcInstant(kJan15)},
      {"2025-01-15T10:30Z", base::UtcInstant(kJan15)},
      {"2025-01-15", base::UtcInstant(kJan15 - (10 * 3600 + 30 * 60))},
      {"0001-01-01 00:00:00", base::ZeroInstant()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto read = base::ParseStored(row.text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, row.instant);
  }
}

TEST_F(LocalZoneTest, TextsThatFitNoFormFail) {
  // Tolerance in one form does not carry over to another: a leading space is fine before the full
  // stored form but not before a bare date. An offset after a space needs a zone name behind it,
  // and "+5" is refused as a name where "+05" is accepted.
  for (const char* bad :
       {"", "yesterday", "12345", "2025-02-30", "2025-13-01", "2025-01-15 25:00:00",
        "2025-01-15 10:60", "2025-01-15 10:30:00 +0000", "2025-01-15 10:30:00 +0000 U2C",
        "2025-01-15 10:30:00 +0000 +5", "2025-01-15 10:30:00 +0000 UTC extra",
        "2025-01-15 10:30:00ZZ", " 2025-01-15", "2025-1-15", "2025-01-15 10:30:00 +01:00",
        "m=2025-01-15 10:30:00 +0000 UTC"}) {
    EXPECT_FALSE(base::ParseStored(bad).has_value()) << bad;
  }
}

// The limits are tested a second apart on each side. In the case with an offset, the instant is
// 23:00 UTC on 31 December 9999, but at +02:00 it already reads 01:00 in the year 10000 and so
// fails.
TEST(InstantTest, Rfc3339FailsOutsideYearsZeroTo9999) {
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  EXPECT_TRUE(base::FormatRfc3339(base::UtcInstant(kYear10000 - 1)).has_value());
  EXPECT_FALSE(base::FormatRfc3339(base::UtcInstant(kYear10000)).has_value());
  constexpr int64_t kYearZero = -62167219200;  // 0000-01-01T00:00:00Z
  EXPECT_EQ(base::FormatRfc3339(base::UtcInstant(kYearZero)).value_or(""), "0000-01-01T00:00:00Z");
  EXPECT_FALSE(base::FormatRfc3339(base::UtcInstant(kYearZero - 1)).has_value());
  // The year counts in the instant's own zone.
  EXPECT_FALSE(base::FormatRfc3339(base::FixedInstant(kYear10000 - 3600, 0, 2 * 3600)).has_value());
  // The stored form has no such limit and simply writes a fifth digit.
  EXPECT_EQ(base::FormatStored(base::UtcInstant(kYear10000)), "10000-01-01 00:00:00 +0000 UTC");
}

TEST(InstantTest, NegativeOffsetsAndDayRollover) {
  // The sign covers hours and minutes together: the offset is -12600 seconds, and 10:30 less 3:30
  // gives 07:00.
  const base::Instant west = base::FixedInstant(kJan15, 0, -(3 * 3600 + 30 * 60));
  EXPECT_EQ(base::FormatStored(west), "2025-01-15 07:00:00 -0330 -0330");
  EXPECT_EQ(base::FormatRfc3339(west).value_or(""), "2025-01-15T07:00:00-03:30");
  auto read = base::ParseStored("2025-01-15 07:00:00 -0330 -0330");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, west);
  // 2024-02-29 23:30 at -01:00 is 1 March in UTC.
  auto leap = base::ParseRfc3339("2024-02-29T23:30:00-01:00");
  ASSERT_TRUE(leap.has_value());
  // Only the seconds are carried over, not the offset, so the result is written in UTC: 23:30 plus
  // one hour is 00:30 on the next day.
  EXPECT_EQ(base::FormatStored(base::UtcInstant(leap->unix_seconds)), "2024-03-01 00:30:00 +0000 UTC");
}

// The handoff document's form: whole seconds in the instant's own offset,
// never failing, whatever the year.
TEST_F(LocalZoneTest, Rfc3339SecondsForm) {
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  constexpr int64_t kYearZero = -62167219200;   // 0000-01-01T00:00:00Z
  // Fractions are cut, not rounded, so 999'999'999 ns still gives 10:30:00. Second -1 is 23:59:59
  // UTC on the last day of 1969, which at +01:00 reads 00:59:59 in 1970. With an offset of 90
  // seconds the clock moves by all 90, to 10:31:30, while the printed offset keeps whole minutes
  // only. The year before 0000 gets a minus sign.
  const std::pair<base::Instant, std::string> rows[] = {
      {base::UtcInstant(0), "1970-01-01T00:00:00Z"},
      {base::UtcInstant(951782400), "2000-02-29T00:00:00Z"},
      {base::FixedInstant(-1, 0, 3600), "1970-01-01T00:59:59+01:00"},
      {base::UtcInstant(base::Instant::kZeroUnixSeconds, 1), "0001-01-01T00:00:00Z"},
      {base::UtcInstant(kJan15, 999'999'999), "2025-01-15T10:30:00Z"},
      {base::FixedInstant(kJan15, 0, -(3 * 3600 + 30 * 60)), "2025-01-15T07:00:00-03:30"},
      {base::LocalInstant(kJul1Cest), "2025-07-01T12:00:00+02:00"},
      {base::FixedInstant(kJan15, 0, 90), "2025-01-15T10:31:30+00:01"},
      {base::UtcInstant(kYear10000), "10000-01-01T00:00:00Z"},
      {base::UtcInstant(kYearZero - 1), "-0001-12-31T23:59:59Z"},
  };
  for (const auto& [instant, text] : rows) EXPECT_EQ(base::FormatRfc3339Seconds(instant), text);
}

}  // namespace
}  // namespace tessera
