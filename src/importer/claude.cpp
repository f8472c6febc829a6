// The Claude Code project reader, which also takes any JSONL file of
// role-tagged messages: every *.jsonl file below the folder, one conversation
// each.
//
// A line gives a message by its top-level role, or, in Claude Code's own
// lines, by the role inside its `message` object. On top of that, Claude
// Code's lines are read for what they are:
// - lines it writes for itself (`isMeta`) and user lines that only carry tool
//   output are not the user's words and give no message;
// - the summary that continues a compacted conversation (`isCompactSummary`)
//   is kept, marked as such, under the role "system";
// - one reply written as several lines sharing `message.id` is one message;
// - the last `custom-title` / `ai-title` line names the session;
// - a sub-agent's transcript (its lines carry `isSidechain`, `agentId` and
//   the parent's `sessionId`) is a conversation of its own, named from its
//   sidecar `<name>.meta.json` and linked to the session that started it.
// Files without these features read exactly as plain role-tagged JSONL.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include "base/log.h"
#include "db/conversation_writes.h"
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
constexpr std::string_view kSubagentPrefix = "agent-";
constexpr std::string_view kSubagentFolder = "subagents";
constexpr std::string_view kSidecarSuffix = ".meta.json";
constexpr size_t kMaxSidecarBytes = 1 << 20;
constexpr std::string_view kPartSeparator = "\n\n";
constexpr std::string_view kCompactRole = "system";
constexpr std::string_view kCompactMsgType = "compact_summary";

// The line kinds Claude Code writes that carry no message of their own; any
// other kind without a role is reported once per reading of the file.
constexpr std::array<std::string_view, 22> kKnownLineKinds = {
    "user",
    "assistant",
    "system",
    "summary",
    "ai-title",
    "custom-title",
    "file-history-snapshot",
    "attachment",
    "progress",
    "queue-operation",
    "permission-mode",
    "mode",
    "agent-name",
    "last-prompt",
    "frame-link",
    "pr-link",
    "started",
    "result",
    "relocated",
    "bridge-session",
    "atis-latch",
    "worktree-state",
};

// Fields 0-4 are those of any role-tagged line and must fit their types, as
// always; the Claude Code fields after them are taken when they fit and
// otherwise ignored, so that no line of a plain file reads differently.
constexpr std::array<std::string_view, 12> kRecordFields = {
    "timestamp",        "type",        "role",      "content", "message", "isMeta",
    "isCompactSummary", "isSidechain", "sessionId", "agentId", "aiTitle", "customTitle"};
constexpr std::array<std::string_view, 3> kInnerMessageFields = {"role", "content", "id"};
constexpr std::array<std::string_view, 2> kSidecarFields = {"agentType", "description"};

struct RoleRecord {
  std::string_view timestamp;
  std::string_view type;
  std::string_view role;
  RawJson content;
  RawJson message;
  bool is_meta = false;
  bool is_compact_summary = false;
  bool is_sidechain = false;
  std::string_view session_id;
  std::string_view agent_id;
  std::string_view ai_title;
  std::string_view custom_title;
};

bool DecodeFlag(JsonElement value, bool& field) {
  return value.get_bool().get(field) == simdjson::SUCCESS;
}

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
      case 4:
        record.message = member;
        return true;
      default:
        break;
    }
    switch (field) {
      case 5:
        DecodeFlag(member, record.is_meta);
        break;
      case 6:
        DecodeFlag(member, record.is_compact_summary);
        break;
      case 7:
        DecodeFlag(member, record.is_sidechain);
        break;
      case 8:
        DecodeText(member, record.session_id);
        break;
      case 9:
        DecodeText(member, record.agent_id);
        break;
      case 10:
        DecodeText(member, record.ai_title);
        break;
      default:
        DecodeText(member, record.custom_title);
        break;
    }
    return true;
  });
}

bool IsConversationRole(std::string_view role) {
  return role == "user" || role == "assistant";
}

// Content that is a list of blocks, every one a tool result: tool output
// handed back to the model, not something the user wrote.
bool OnlyToolResults(const RawJson& content) {
  simdjson::dom::array blocks;
  if (!content || content->get_array().get(blocks) != simdjson::SUCCESS) return false;
  if (blocks.size() == 0) return false;
  for (const JsonElement block : blocks) {
    std::string_view type;
    if (block["type"].get_string().get(type) != simdjson::SUCCESS || type != "tool_result") {
      return false;
    }
  }
  return true;
}

struct LineMessage {
  std::string role;
  std::string text;
  std::string_view reply_id;  // message.id of an assistant reply; empty when none
};

// Claude Code writes its lines without a top-level role: the role and the
// content sit in a `message` object. Such a line is read from that object.
std::optional<LineMessage> InnerMessage(const RawJson& message) {
  if (!message || !message->is_object()) return std::nullopt;
  std::string_view role, id;
  RawJson content;
  const bool fits = DecodeObject(*message, kInnerMessageFields, [&](int field, JsonElement member) {
    if (field == 0) return DecodeText(member, role);
    if (field == 1) {
      content = member;
    } else {
      DecodeText(member, id);
    }
    return true;
  });
  if (!fits || role.empty()) return std::nullopt;
  if (OnlyToolResults(content)) return std::nullopt;
  return LineMessage{ToLower(role), RawContentToString(content), id};
}

std::optional<LineMessage> MessageOf(const RoleRecord& record) {
  if (record.is_meta && !record.is_compact_summary) return std::nullopt;
  LineMessage line;
  if (!record.role.empty()) {
    line.role = ToLower(record.role);
    if (!IsConversationRole(line.role)) return std::nullopt;
    line.text = RawContentToString(record.content);
    if (line.text.empty()) line.text = RawContentToString(record.message);
  } else if (auto inner = InnerMessage(record.message)) {
    line = std::move(*inner);
    if (!IsConversationRole(line.role)) return std::nullopt;
  }
  if (line.text.empty()) return std::nullopt;
  if (line.role != "assistant") line.reply_id = {};
  return line;
}

// A message being gathered from its lines.
struct PendingMessage {
  std::string role;
  std::string text;
  std::string reply_id;
  std::string_view msg_type;
  base::Instant timestamp;
  MessageLines lines;
};

// What the reader makes of one file.
struct ClaudeFile {
  std::vector<db::Message> messages;
  std::vector<MessageLines> message_lines;
  int64_t lines = 0;
  std::optional<base::Error> error;
  std::string named_title;  // of the last title line, empty without one
  // The first line that names a session tells whether this is a sub-agent's
  // transcript: then it carries isSidechain and the agent's id.
  bool session_seen = false;
  bool is_subagent = false;
  std::string parent_session_id;
  std::set<std::string> unknown_kinds;
};

ClaudeFile ParseClaudeFile(const std::string& path) {
  ClaudeFile file;
  std::vector<PendingMessage> pending;
  LinesRead read =
      ReadJsonLines(path, kRoleTaggedLines, [&](JsonElement root, int64_t line) {
        RoleRecord record;
        if (!DecodeRecord(root, record)) return;
        if (!file.session_seen && !record.session_id.empty()) {
          file.session_seen = true;
          file.is_subagent = record.is_sidechain && !record.agent_id.empty();
          file.parent_session_id = record.session_id;
        }
        if (record.type == "custom-title" && !TrimSpace(record.custom_title).empty()) {
          file.named_title = record.custom_title;
        } else if (record.type == "ai-title" && !TrimSpace(record.ai_title).empty()) {
          file.named_title = record.ai_title;
        } else if (!record.type.empty() && record.role.empty() &&
                   std::find(kKnownLineKinds.begin(), kKnownLineKinds.end(), record.type) ==
                       kKnownLineKinds.end()) {
          file.unknown_kinds.emplace(record.type);
        }
        auto message = MessageOf(record);
        if (!message) return;
        // A reply's lines follow one another; tool results between them give no
        // message. The same id after another message is not the same reply.
        if (!message->reply_id.empty() && !pending.empty() &&
            pending.back().reply_id == message->reply_id) {
          PendingMessage& reply = pending.back();
          reply.text.append(kPartSeparator);
          reply.text.append(message->text);
          reply.lines.last = line;
          return;
        }
        PendingMessage next{std::move(message->role),         std::move(message->text),
                            std::string(message->reply_id),   "text",
                            ParseEntryTime(record.timestamp), {line, line}};
        if (record.is_compact_summary) {
          next.role = kCompactRole;
          next.msg_type = kCompactMsgType;
        }
        pending.push_back(std::move(next));
      });
  file.lines = read.lines;
  file.error = std::move(read.error);
  for (PendingMessage& message : pending) {
    db::Message stored = NewImportedMessage(message.role, message.text, message.timestamp);
    stored.msg_type = message.msg_type;
    file.messages.push_back(std::move(stored));
    file.message_lines.push_back(message.lines);
  }
  return file;
}

// The sub-agent's own description from its sidecar, as a title:
// "<agentType>: <description>", or whichever of the two it has. Nothing when
// there is no sidecar or it says neither; a sidecar that cannot be read is
// logged.
std::optional<std::string> SidecarTitle(const std::string& file) {
  const std::string sidecar = JoinPath(DirName(file), StemName(file) + std::string(kSidecarSuffix));
  std::ifstream in(sidecar, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxSidecarBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const auto warn = [&](std::string_view why) {
    base::LogLine(fmt::format("Warning: cannot read sub-agent details {}: {}", sidecar, why));
    return std::nullopt;
  };
  if (in.bad()) return warn("read failed");
  if (text.size() > kMaxSidecarBytes) return warn("file too large");
  JsonLineParser parser;
  const auto root = parser.Parse(text);
  if (!root) return warn("not JSON");
  std::string_view agent_type, description;
  const bool fits =
      root->is_object() && DecodeObject(*root, kSidecarFields, [&](int field, JsonElement member) {
        return DecodeText(member, field == 0 ? agent_type : description);
      });
  if (!fits) return warn("not an object of texts");
  const std::string type = CollapseSpace(agent_type);
  const std::string what = CollapseSpace(description);
  if (type.empty() && what.empty()) return std::nullopt;
  if (type.empty() || what.empty()) return ShortTitle(type + what);
  return ShortTitle(type + ": " + what);
}

// The project folder of a session file: the folder holding it, or for a
// sub-agent in `<project>/<session>/subagents/` the folder above the session's.
std::string ProjectFolder(const std::string& file) {
  const std::string folder = DirName(file);
  if (BaseName(folder) == kSubagentFolder) return DirName(DirName(folder));
  return folder;
}

std::string ParentSessionFile(const std::string& file, std::string_view session_id) {
  return JoinPath(ProjectFolder(file), std::string(session_id) + std::string(kJsonlSuffix));
}

bool NamedLikeSubagent(const std::string& file) {
  return BaseName(file).starts_with(kSubagentPrefix);
}

// A stored sub-agent whose session was not stored when it was written gets
// its link once that session is; its own file need not have changed.
void LinkStoredSubagent(db::Store& store, const std::string& file) {
  const auto warn = [&](const base::Error& error) {
    base::LogLine(fmt::format("Warning: failed to link sub-agent {}: {}", file, error.message));
  };
  {
    auto conn = store.Borrow();
    if (!conn) return warn(conn.error());
    auto missing = db::ConversationWrites(*conn).LacksParent(file);
    if (!missing) return warn(missing.error());
    if (!*missing) return;
  }
  // The newer layout names the session in the path; the older one only in
  // the lines, read only while the link is missing.
  std::string parent;
  if (BaseName(DirName(file)) == kSubagentFolder) {
    parent = ParentSessionFile(file, BaseName(DirName(DirName(file))));
  } else {
    const ClaudeFile parsed = ParseClaudeFile(file);
    if (!parsed.is_subagent) return;
    parent = ParentSessionFile(file, parsed.parent_session_id);
  }
  auto linked = store.Transaction([&](db::Conn& conn) -> base::Status {
    auto done = db::ConversationWrites(conn).LinkToParent(file, parent);
    return done ? base::Status{} : std::unexpected(done.error());
  });
  if (!linked) warn(linked.error());
}

// What became of the session: passed over, first import, grown or failed.
FileImport ImportClaudeFile(db::Store& store, const std::string& file,
                            const std::string& provider_id) {
  if (UnchangedSinceImport(store, file, kRoleTaggedLines)) {
    if (NamedLikeSubagent(file)) LinkStoredSubagent(store, file);
    return {};
  }
  ClaudeFile parsed = ParseClaudeFile(file);
  if (parsed.error) {
    base::LogLine(
        fmt::format("Warning: failed to parse Claude session {}: {}", file, parsed.error->message));
    return FailedFile();
  }
  if (parsed.session_seen && !parsed.unknown_kinds.empty()) {
    std::string kinds;
    for (const std::string& kind : parsed.unknown_kinds) {
      kinds += (kinds.empty() ? "" : ", ") + kind;
    }
    base::LogLine(fmt::format("Warning: skipped lines of unknown kinds in Claude session {}: {}",
                              file, kinds));
  }
  if (parsed.messages.empty()) return {};
  const bool subagent = parsed.is_subagent && NamedLikeSubagent(file);
  std::optional<std::string> title;
  if (subagent) title = SidecarTitle(file);
  if (!title && !parsed.named_title.empty()) title = ShortTitle(CollapseSpace(parsed.named_title));
  SessionFile session{std::string(kClaudeIdPrefix) + StemName(file),
                      BaseName(subagent ? ProjectFolder(file) : DirName(file)),
                      title ? *title : FirstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages)};
  session.message_lines = std::move(parsed.message_lines);
  session.named_title = title.has_value();
  if (subagent) session.parent_source_file = ParentSessionFile(file, parsed.parent_session_id);
  return FileImportOf(WriteSession(store, provider_id, session));
}

}  // namespace

ParsedFile ParseGenericRoleJsonl(const std::string& path) {
  ClaudeFile file = ParseClaudeFile(path);
  // Read as plain lines, never through a decompressor: nothing is cut short.
  return {std::move(file.messages), file.lines, std::move(file.error), std::nullopt};
}

bool IsJsonlFile(const std::string& path) {
  return ToLower(path).ends_with(kJsonlSuffix);
}

bool HasClaudeSessions(const std::string& folder) {
  return ToLower(folder).find("claude") != std::string::npos && GlobAny(folder, {"*", "*.jsonl"});
}

base::Result<ImportCounts> ImportClaudePlan(db::Store& store, const ImportPlan& plan,
                                            const std::string& provider_id,
                                            const ImportObserver& observer) {
  auto files = FindFiles(plan.root, IsJsonlFile);
  if (!files) return std::unexpected(base::Wrap("cannot scan Claude projects", files.error()));
  // Sessions before sub-agents, so that a sub-agent finds the session that
  // started it stored (the walk meets `<session>/subagents/` before
  // `<session>.jsonl`).
  std::stable_partition(files->begin(), files->end(),
                        [](const std::string& file) { return !NamedLikeSubagent(file); });
  std::erase_if(*files, [&plan](const std::string& file) { return !PlanWants(plan, file); });
  ImportTally tally(observer);
  tally.Begin(static_cast<int64_t>(files->size()));
  for (const std::string& file : *files) tally.Count(ImportClaudeFile(store, file, provider_id));
  return tally.Counts();
}

}  // namespace tessera::importer
