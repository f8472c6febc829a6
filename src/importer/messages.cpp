/*
 * Turns raw session text into db::Message records and derives a conversation's title from them.
 * NewImportedMessage trims first, then caps, then lets MakeMessage fill the record, so its token
 * count describes the text as stored. Content and titles are shortened by the same byte-based
 * helper, with different limits and suffixes.
 */
#include "importer/messages.h"

#include "importer/text.h"

namespace tessera::importer {

namespace {

// The first `limit` bytes of text and then `suffix`, or the text itself when
// it is no longer than `limit`.
std::string CutWithSuffix(std::string_view text, size_t limit, std::string_view suffix) {
  if (text.size() <= limit) return std::string(text);
  std::string cut;
  cut.reserve(limit + suffix.size());
  // The suffix comes on top of the limit: an 81-byte title becomes 80 bytes plus "...", 83 in all.
  cut.append(text.substr(0, limit));
  cut.append(suffix);
  return cut;
}

}  // namespace

std::string CapContent(std::string_view content, size_t limit) {
  return CutWithSuffix(content, limit, kTruncationMarker);
}

db::Message MakeMessage(std::string_view role, std::string content, const base::Instant& timestamp) {
  db::Message message;
  message.role = role;
  // Must be counted before content is moved from. The division rounds down, so 3 bytes count as 0
  // tokens.
  message.token_count = static_cast<int64_t>(content.size() / 4);
  message.content = std::move(content);
  message.msg_type = "text";
  message.timestamp = timestamp;
  return message;
}

db::Message NewImportedMessage(std::string_view role, std::string_view content,
                           const base::Instant& timestamp) {
  return MakeMessage(role, CapContent(TrimSpace(content), kMaxContentBytes), timestamp);
}

std::string ShortTitle(std::string_view text) {
  return CutWithSuffix(text, kMaxTitleBytes, kTitleEllipsis);
}

std::string FirstMessageTitle(const std::vector<db::Message>& messages) {
  for (const db::Message& message : messages) {
    if (message.role == "user" && !TrimSpace(message.content).empty()) {
      return ShortTitle(CollapseSpace(message.content));
    }
  }
  return std::string(kUntitled);
}

base::Instant ParseEntryTime(std::string_view text) {
  auto parsed = base::ParseRfc3339(text);
  return parsed ? *parsed : base::ZeroInstant();
}

}  // namespace tessera::importer
