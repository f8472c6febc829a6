/*
 * Builds session files with predictable text and reads the service's answers back into the same
 * shape, so a test can compare the two maps directly. WriteSessions writes the files and returns
 * what should be stored, taking both from MessageText, which depends only on its arguments.
 * StoredMessages fetches the conversation list, then the messages of each conversation, and
 * flattens the JSON through ParseRecords and Field. No state is kept between calls.
 */
#include "sessions.h"

#include <unistd.h>

#include <fstream>

#include "service.h"

namespace robustness {
namespace {

constexpr std::string_view kWords[] = {"parser", "cache", "index",  "socket", "merge",
                                       "build",  "token", "import", "schema", "render"};
constexpr std::string_view kRoles[] = {"user", "assistant"};

// Treats `index` as seconds into one fixed day: 3661 gives 01:01:01. Times rise with the index
// until 86400, where they wrap to midnight.
std::string TimestampOf(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-03-01T%02d:%02d:%02dZ", index / 3600 % 24, index / 60 % 60,
                index % 60);
  return text;
}

// The two roles use different line shapes: even indexes give an event_msg with a plain message
// string, odd ones a response_item with a content array.
std::string CodexLine(std::string_view id, int index, size_t bytes) {
  const std::string text = MessageText(id, index, bytes);
  const std::string time = Quote(TimestampOf(index));
  if (index % 2 == 0) {
    return "{\"timestamp\":" + time +
           ",\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":" +
           Quote(text) + "}}\n";
  }
  return "{\"timestamp\":" + time +
         ",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\","
         "\"content\":[{\"type\":\"output_text\",\"text\":" +
         Quote(text) + "}]}}\n";
}

std::string RoleLine(std::string_view id, int index, size_t bytes) {
  return "{\"role\":\"" + std::string(kRoles[index % 2]) +
         "\",\"timestamp\":" + Quote(TimestampOf(index)) +
         ",\"content\":" + Quote(MessageText(id, index, bytes)) + "}\n";
}

std::string ValueText(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return simdjson::minify(value);
}

// Copies every key and value, since the views simdjson hands out die with the caller's parser.
// When a key repeats, the last value wins.
std::optional<Record> RecordOf(simdjson::dom::element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  Record record;
  for (const auto member : object) record[std::string(member.key)] = ValueText(member.value);
  return record;
}

}  // namespace

std::string MessageText(std::string_view id, int index, size_t bytes) {
  std::string text = std::string(id) + " message " + std::to_string(index) + ":";
  // Starting at `index` makes neighbouring messages differ in their words too. Whole words are
  // added until the size is reached, so the text can run a few bytes over and is never cut: id
  // "s", index 3, 20 bytes gives "s message 3: socket merge", 25 bytes.
  for (size_t word = index; text.size() < bytes; ++word) {
    text += ' ';
    text += kWords[word % std::size(kWords)];
  }
  return text;
}

std::string SessionFileText(Format format, std::string_view id, int count, size_t bytes) {
  std::string text;
  if (format == Format::kCodex) {
    text +=
        "{\"timestamp\":\"2025-03-01T00:00:00Z\",\"type\":\"session_meta\",\"payload\":{\"id\":" +
        Quote(id) + ",\"cwd\":\"/work/robustness\",\"source\":\"cli\"}}\n";
  }
  for (int i = 0; i < count; ++i) {
    text += format == Format::kCodex ? CodexLine(id, i, bytes) : RoleLine(id, i, bytes);
  }
  return text;
}

std::string ConversationIdOf(Format format, std::string_view id) {
  return (format == Format::kCodex ? "codex-" : "claude-") + std::string(id);
}

std::string SessionFileName(Format format, std::string_view id) {
  return format == Format::kCodex ? "rollout-" + std::string(id) + ".jsonl"
                                  : std::string(id) + ".jsonl";
}

void ReplaceFile(const fs::path& file, std::string_view text) {
  // The temporary file sits beside the target because a rename cannot cross file systems; the
  // process id keeps two processes from sharing one.
  const fs::path temporary = file.string() + ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  fs::rename(temporary, file);
}

ExpectedMessages WriteSessions(const fs::path& folder, Format format, std::string_view prefix,
                               int sessions, int messages, size_t bytes) {
  fs::create_directories(folder);
  ExpectedMessages expected;
  for (int n = 0; n < sessions; ++n) {
    const std::string id = std::string(prefix) + "-" + std::to_string(n);
    ReplaceFile(folder / SessionFileName(format, id), SessionFileText(format, id, messages, bytes));
    // Creates the entry even when `messages` is 0, as StoredMessages does for a conversation
    // without messages, so the maps still compare equal.
    auto& texts = expected[ConversationIdOf(format, id)];
    for (int i = 0; i < messages; ++i) texts.push_back(MessageText(id, i, bytes));
  }
  return expected;
}

std::optional<Record> ParseRecord(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return RecordOf(root);
}

std::optional<std::vector<Record>> ParseRecords(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::array array;
  if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS ||
      root.get_array().get(array) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::vector<Record> records;
  for (const auto value : array) {
    auto record = RecordOf(value);
    // One element that is not an object rejects the whole array, so a partial list is never
    // returned.
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

std::string Field(const std::optional<Record>& record, const std::string& key) {
  if (!record) return "";
  const auto member = record->find(key);
  return member == record->end() ? "" : member->second;
}

std::optional<ExpectedMessages> StoredMessages(std::string_view provider_id) {
  Client client;
  const Reply list = client.Get("/api/conversations?provider_id=" + std::string(provider_id));
  const auto conversations = ParseRecords(list.body);
  // A request that got no answer has status 0 and ends here too, which keeps a failure distinct
  // from an empty store.
  if (list.status != 200 || !conversations) return std::nullopt;
  ExpectedMessages stored;
  for (const Record& conversation : *conversations) {
    const std::string id = Field(conversation, "id");
    const Reply answer = client.Get("/api/conversations/" + id + "/messages");
    const auto messages = ParseRecords(answer.body);
    if (answer.status != 200 || !messages) return std::nullopt;
    auto& texts = stored[id];
    for (const Record& message : *messages) texts.push_back(Field(message, "content"));
  }
  return stored;
}

}  // namespace robustness
