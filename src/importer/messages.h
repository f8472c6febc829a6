#pragma once
// Building the message records of a reader and the conversation title. Pure
// functions of their arguments.

#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "db/records.h"

namespace tessera::importer {

constexpr size_t kMaxContentBytes = 5000;
constexpr size_t kMaxAntigravityContentBytes = 2000;
constexpr std::string_view kTruncationMarker = "\n\n...[truncated for storage]...";
constexpr size_t kMaxTitleBytes = 80;
constexpr std::string_view kTitleEllipsis = "...";
constexpr std::string_view kUntitled = "Untitled Session";

// Content longer than `limit` bytes becomes its first `limit` bytes and the
// truncation marker; the cut may split a multi-byte character.
std::string CapContent(std::string_view content, size_t limit);

// A message record of role, content and time: ID 0, no conversation yet,
// MsgType "text", TokenCount = stored bytes / 4. `content` is stored as given.
db::Message MakeMessage(std::string_view role, std::string content, const base::Instant& timestamp);

// A message of the Codex and role-tagged readers: content trimmed of white
// space and capped at 5000 bytes.
db::Message NewImportedMessage(std::string_view role, std::string_view content,
                           const base::Instant& timestamp);

// The first 80 bytes of text followed by "..." when it is longer.
std::string ShortTitle(std::string_view text);

// Title of a conversation: the first user message with text, its white-space
// runs made single spaces, cut to 80 bytes; "Untitled Session" when none.
std::string FirstMessageTitle(const std::vector<db::Message>& messages);

// RFC 3339 time of an entry; the zero instant when it does not parse.
base::Instant ParseEntryTime(std::string_view text);

}  // namespace tessera::importer
