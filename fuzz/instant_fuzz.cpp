// Stored instant texts of arbitrary bytes: whatever ParseStored accepts must
// come back as the same point in time through both text forms, within the
// years they can hold.

#include <cstdlib>
#include <ctime>

#include "check.h"
#include "base/instant.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with summer time, so the local-zone rules are exercised.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto instant = tessera::base::ParseStored(text)) {
    FUZZ_CHECK(instant->nanos >= 0 && instant->nanos < 1000000000);
    const std::string stored = tessera::base::FormatStored(*instant);
    // Both text forms hold the years 0 to 9999 only. A zone part that moves
    // the time across that edge ("0000-01-01 00:00:00 +0200 UTC" is in year
    // -1 in UTC) is read, but has no form to come back in.
    if (auto rfc3339 = tessera::base::FormatRfc3339(*instant)) {
      const auto again = tessera::base::ParseStored(stored);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->unix_seconds == instant->unix_seconds && again->nanos == instant->nanos);
      const auto read = tessera::base::ParseRfc3339(*rfc3339);
      FUZZ_CHECK(read.has_value());
      FUZZ_CHECK(read->unix_seconds == instant->unix_seconds && read->nanos == instant->nanos);
    }
  }
  if (auto instant = tessera::base::ParseRfc3339(text)) {
    FUZZ_CHECK(instant->nanos >= 0 && instant->nanos < 1000000000);
    (void)tessera::base::FormatStored(*instant);
  }
  return 0;
}
