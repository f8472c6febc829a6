#include "importer/messages.h"

#include "importer/text.h"

namespace tessera::importer {

std::string capContent(std::string_view content, size_t limit) {
  if (content.size() <= limit) return std::string(content);
  std::string capped;
  capped.reserve(limit + kTruncationMarker.size());
  capped.append(content.substr(0, limit));
  capped.append(kTruncationMarker);
  return capped;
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
  if (text.size() <= kMaxTitleBytes) return std::string(text);
  std::string title(text.substr(0, kMaxTitleBytes));
  title.append(kTitleEllipsis);
  return title;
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
