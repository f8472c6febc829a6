#include "importer/messages.h"

#include "importer/text.h"

namespace tessera::importer {

namespace {

// The first `limit` bytes of text and then `suffix`, or the text itself when
// it is no longer than `limit`.
std::string cutWithSuffix(std::string_view text, size_t limit, std::string_view suffix) {
  if (text.size() <= limit) return std::string(text);
  std::string cut;
  cut.reserve(limit + suffix.size());
  cut.append(text.substr(0, limit));
  cut.append(suffix);
  return cut;
}

}  // namespace

std::string capContent(std::string_view content, size_t limit) {
  return cutWithSuffix(content, limit, kTruncationMarker);
}

Message makeMessage(std::string_view role, std::string content, const Instant& timestamp) {
  Message message;
  message.Role = role;
  message.TokenCount = static_cast<int64_t>(content.size() / 4);
  message.Content = std::move(content);
  message.MsgType = "text";
  message.Timestamp = timestamp;
  return message;
}

Message newImportedMessage(std::string_view role, std::string_view content,
                           const Instant& timestamp) {
  return makeMessage(role, capContent(trimSpace(content), kMaxContentBytes), timestamp);
}

std::string shortTitle(std::string_view text) {
  return cutWithSuffix(text, kMaxTitleBytes, kTitleEllipsis);
}

std::string firstMessageTitle(const std::vector<Message>& messages) {
  for (const Message& message : messages) {
    if (message.Role == "user" && !trimSpace(message.Content).empty()) {
      return shortTitle(collapseSpace(message.Content));
    }
  }
  return std::string(kUntitled);
}

Instant parseEntryTime(std::string_view text) {
  auto parsed = ParseRfc3339(text);
  return parsed ? *parsed : ZeroInstant();
}

}  // namespace tessera::importer
