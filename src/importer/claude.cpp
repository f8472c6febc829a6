// The Claude Code project reader, which also takes any JSONL file of
// role-tagged messages: every *.jsonl file below the folder, one conversation
// each. It logs nothing.

#include <array>

#include "importer/importer.h"
#include "importer/line_reader.h"
#include "importer/messages.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/session_writer.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kJsonlSuffix = ".jsonl";
constexpr std::string_view kClaudeIdPrefix = "claude-";

constexpr std::array<std::string_view, 5> kRecordFields = {"timestamp", "type", "role", "content",
                                                           "message"};
constexpr std::array<std::string_view, 2> kInnerMessageFields = {"role", "content"};

struct RoleRecord {
  std::string_view timestamp;
  std::string_view type;
  std::string_view role;
  RawJson content;
  RawJson message;
};

bool decodeRecord(JsonElement value, RoleRecord& record) {
  return decodeObject(value, kRecordFields, [&](int field, JsonElement member) {
    switch (field) {
      case 0:
        return decodeText(member, record.timestamp);
      case 1:
        return decodeText(member, record.type);
      case 2:
        return decodeText(member, record.role);
      case 3:
        record.content = member;
        return true;
      default:
        record.message = member;
        return true;
    }
  });
}

bool isConversationRole(std::string_view role) {
  return role == "user" || role == "assistant";
}

// Claude Code writes its lines without a top-level role: the role and the
// content sit in a `message` object. Such a line is read from that object.
std::optional<std::pair<std::string, std::string>> roleAndTextOfInnerMessage(
    const RawJson& message) {
  if (!message || !message->is_object()) return std::nullopt;
  std::string_view role;
  RawJson content;
  const bool fits = decodeObject(*message, kInnerMessageFields, [&](int field, JsonElement member) {
    if (field == 0) return decodeText(member, role);
    content = member;
    return true;
  });
  if (!fits || role.empty()) return std::nullopt;
  return std::pair{toLower(role), rawContentToString(content)};
}

std::optional<Message> messageOf(const RoleRecord& record) {
  std::string role, text;
  if (!record.role.empty()) {
    role = toLower(record.role);
    if (!isConversationRole(role)) return std::nullopt;
    text = rawContentToString(record.content);
    if (text.empty()) text = rawContentToString(record.message);
  } else if (auto inner = roleAndTextOfInnerMessage(record.message)) {
    std::tie(role, text) = std::move(*inner);
    if (!isConversationRole(role)) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return newImportedMessage(role, text, parseEntryTime(record.timestamp));
}

// Whether the file was written: first import or grown.
bool importClaudeFile(db::Store& store, const std::string& file, const std::string& provider_id) {
  if (unchangedSinceImport(store, file, kMaxJsonlLine, false)) return false;
  ParsedFile parsed = parseGenericRoleJSONL(file);
  if (parsed.error || parsed.messages.empty()) return false;
  SessionFile session{std::string(kClaudeIdPrefix) + stemName(file),
                      baseName(dirName(file)),
                      firstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages)};
  const WriteOutcome outcome = writeSession(store, provider_id, session).outcome;
  return outcome == WriteOutcome::kFirstImport || outcome == WriteOutcome::kGrown;
}

}  // namespace

ParsedFile parseGenericRoleJSONL(const std::string& path) {
  ParsedFile parsed;
  auto reader = LineReader::Open(path, kMaxJsonlLine);
  if (!reader) {
    parsed.error = reader.error();
    return parsed;
  }
  JsonLineParser parser;
  while (const auto line = reader->Next()) {
    ++parsed.lines;
    const auto root = parser.Parse(*line);
    RoleRecord record;
    if (!root || !decodeRecord(*root, record)) continue;
    if (auto message = messageOf(record)) parsed.messages.push_back(std::move(*message));
  }
  parsed.error = reader->error();
  return parsed;
}

bool isJSONLFile(const std::string& path) {
  return toLower(path).ends_with(kJsonlSuffix);
}

}  // namespace tessera::importer

namespace tessera {

bool hasClaudeSessions(const std::string& folder) {
  return importer::toLower(folder).find("claude") != std::string::npos &&
         importer::globAny(folder, {"*", "*.jsonl"});
}

Result<int64_t> ImportClaudeProjects(db::Store& store, const std::string& folder,
                                     const std::string& provider_id) {
  auto files = importer::findFiles(folder, importer::isJSONLFile);
  if (!files) return std::unexpected(Wrap("cannot scan Claude projects", files.error()));
  int64_t imported = 0;
  for (const std::string& file : *files) {
    if (importer::importClaudeFile(store, file, provider_id)) ++imported;
  }
  return imported;
}

}  // namespace tessera
