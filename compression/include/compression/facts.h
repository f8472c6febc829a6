#pragma once
// What a handoff document states about its conversation.

#include <cstdint>
#include <string>

namespace tessera::compression {

// A point in time as the document prints it: seconds since the Unix epoch
// plus the UTC offset of the zone it was recorded in. The default value is the
// zero instant (0001-01-01 00:00:00 UTC), which stands for "unset".
struct Instant {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;
  int64_t unix_seconds = kZeroUnixSeconds;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;  // east of UTC

  bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }
};

// RFC 3339 with whole seconds in the instant's own offset ("Z" for offset 0):
// 2025-03-01T14:05:09Z, 2025-03-01T16:05:09+02:00.
std::string FormatRfc3339Seconds(const Instant& instant);

struct ConversationFacts {
  std::string repo;           // may be empty
  std::string title;          // may be empty
  Instant started_at;         // zero: unset
  Instant last_message_at;    // zero: unset
  int64_t message_count = 0;  // 0: unset
};

}  // namespace tessera::compression
