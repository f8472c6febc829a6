#pragma once
// Session folders for the tests: Codex rollouts and role-tagged JSONL files
// whose messages are known, so a test can tell what the store must hold, and
// readers of the service's JSON answers.

#include <simdjson.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace robustness {

namespace fs = std::filesystem;

enum class Format { kCodex, kRole };

// The text of message `index` of session `id`, about `bytes` long, as the
// store keeps it (no white space at the ends, no escapes needed in JSON).
std::string MessageText(std::string_view id, int index, size_t bytes);

// A whole session file with messages 0 .. count-1 (alternately user and
// assistant). Codex files open with a session_meta line carrying `id`.
std::string SessionFileText(Format format, std::string_view id, int count, size_t bytes);

// The conversation id the service gives the session: "codex-<id>", or
// "claude-<file stem>" for role-tagged files (named "<id>.jsonl").
std::string ConversationIdOf(Format format, std::string_view id);

// The file name of session `id` in that format.
std::string SessionFileName(Format format, std::string_view id);

// Writes `text` to `file` through a temporary file and a rename, so a reader
// sees the old or the new content, never a part.
void ReplaceFile(const fs::path& file, std::string_view text);

// Conversation id -> the message texts the store must hold, in order.
using ExpectedMessages = std::map<std::string, std::vector<std::string>>;

// Writes `sessions` session files named <prefix>-<n> into `folder`.
ExpectedMessages WriteSessions(const fs::path& folder, Format format, std::string_view prefix,
                               int sessions, int messages, size_t bytes);

// A flat view of a JSON object: strings as they are, other values as their
// JSON text.
using Record = std::map<std::string, std::string>;

// The answer as one object / an array of objects; nothing when it is not
// valid JSON of that shape.
std::optional<Record> ParseRecord(std::string_view json);
std::optional<std::vector<Record>> ParseRecords(std::string_view json);
// The member's text, empty when the record or the member is absent.
std::string Field(const std::optional<Record>& record, const std::string& key);

// What the service holds, read through the API: conversation id -> message
// texts in the order answered. Conversations of one provider, or of all when
// `provider_id` is empty. Nothing when an answer is not what it should be.
std::optional<ExpectedMessages> StoredMessages(std::string_view provider_id);

}  // namespace robustness
