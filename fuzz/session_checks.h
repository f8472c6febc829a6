#pragma once
// What every session reader promises about the messages it gives, whatever
// the file held.

#include <string_view>

#include "check.h"
#include "importer/messages.h"
#include "importer/readers.h"
#include "importer/text.h"
#include "session_file.h"

namespace fuzz {

inline void CheckMessages(const tessera::importer::ParsedFile& parsed, size_t content_limit,
                          bool trimmed) {
  using namespace tessera::importer;
  FUZZ_CHECK(parsed.lines >= 0);
  FUZZ_CHECK(parsed.messages.size() <= static_cast<size_t>(parsed.lines));
  for (const tessera::db::Message& message : parsed.messages) {
    // Claude Code's compaction summary is kept, marked, under a role of its own.
    const bool summary = message.role == "system" && message.msg_type == "compact_summary";
    FUZZ_CHECK(summary || message.role == "user" || message.role == "assistant");
    FUZZ_CHECK(!message.content.empty() || message.role == "user");
    FUZZ_CHECK(message.content.size() <= content_limit + kTruncationMarker.size());
    FUZZ_CHECK(message.token_count == static_cast<int64_t>(message.content.size() / 4));
    FUZZ_CHECK(summary || message.msg_type == "text");
    if (trimmed && message.content.size() <= content_limit) {
      FUZZ_CHECK(TrimSpace(message.content) == message.content);
    }
  }
  const std::string title = FirstMessageTitle(parsed.messages);
  FUZZ_CHECK(!title.empty());
  FUZZ_CHECK(title.size() <= kMaxTitleBytes + kTitleEllipsis.size());
}

}  // namespace fuzz
