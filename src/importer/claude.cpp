// The Claude Code project reader, which also takes any JSONL file of
// role-tagged messages: every *.jsonl file below the folder, one conversation
// each. It logs nothing.

#include <array>

#include "importer/importer.h"
#include "importer/json_lines.h"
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

bool DecodeRecord(JsonElement value, RoleRecord& record) {
  return DecodeObject(value, kRecordFields, [&](int field, JsonElement member) {
    switch (field) {
      case 0:
        return DecodeText(member, record.timestamp);
      case 1:
        return DecodeText(member, record.type);
      case 2:
        return DecodeText(member, record.role);
      case 3:
        record.content = member;
        return true;
      default:
        record.message = member;
        return true;
    }
  });
}

bool IsConversationRole(std::string_view role) {
  return role == "user" || role == "assistant";
}

// Claude Code writes its lines without a top-level role: the role and the
// content sit in a `message` object. Such a line is read from that object.
std::optional<std::pair<std::string, std::string>> RoleAndTextOfInnerMessage(
    const RawJson& message) {
  if (!message || !message->is_object()) return std::nullopt;
  std::string_view role;
  RawJson content;
  const bool fits = DecodeObject(*message, kInnerMessageFields, [&](int field, JsonElement member) {
    if (field == 0) return DecodeText(member, role);
    content = member;
    return true;
  });
  if (!fits || role.empty()) return std::nullopt;
  return std::pair{ToLower(role), RawContentToString(content)};
}

std::optional<db::Message> MessageOf(const RoleRecord& record) {
  std::string role, text;
  if (!record.role.empty()) {
    role = ToLower(record.role);
    if (!IsConversationRole(role)) return std::nullopt;
    text = RawContentToString(record.content);
    if (text.empty()) text = RawContentToString(record.message);
  } else if (auto inner = RoleAndTextOfInnerMessage(record.message)) {
    std::tie(role, text) = std::move(*inner);
    if (!IsConversationRole(role)) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return NewImportedMessage(role, text, ParseEntryTime(record.timestamp));
}

// Whether the file was written: first import or grown.
bool ImportClaudeFile(db::Store& store, const std::string& file, const std::string& provider_id) {
  if (UnchangedSinceImport(store, file, kRoleTaggedLines)) return false;
  ParsedFile parsed = ParseGenericRoleJsonl(file);
  if (parsed.error || parsed.messages.empty()) return false;
  SessionFile session{std::string(kClaudeIdPrefix) + StemName(file),
                      BaseName(DirName(file)),
                      FirstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages)};
  const WriteOutcome outcome = WriteSession(store, provider_id, session).outcome;
  return outcome == WriteOutcome::kFirstImport || outcome == WriteOutcome::kGrown;
}

}  // namespace

ParsedFile ParseGenericRoleJsonl(const std::string& path) {
  ParsedFile parsed;
  LinesRead read = ReadJsonLines(path, kRoleTaggedLines, [&](JsonElement root) {
    RoleRecord record;
    if (!DecodeRecord(root, record)) return;
    if (auto message = MessageOf(record)) parsed.messages.push_back(std::move(*message));
  });
  parsed.lines = read.lines;
  parsed.error = std::move(read.error);
  return parsed;
}

bool IsJsonlFile(const std::string& path) {
  return ToLower(path).ends_with(kJsonlSuffix);
}


bool HasClaudeSessions(const std::string& folder) {
  return ToLower(folder).find("claude") != std::string::npos &&
         GlobAny(folder, {"*", "*.jsonl"});
}

base::Result<int64_t> ImportClaudePlan(db::Store& store, const ImportPlan& plan,
                                       const std::string& provider_id) {
  auto files = FindFiles(plan.root, IsJsonlFile);
  if (!files) return std::unexpected(base::Wrap("cannot scan Claude projects", files.error()));
  int64_t imported = 0;
  for (const std::string& file : *files) {
    if (ImportClaudeFile(store, file, provider_id)) ++imported;
  }
  return imported;
}

}  // namespace tessera::importer
