// The Codex CLI reader: rollout-*.jsonl files, plain or zstd-compressed
// (.jsonl.zst), one session each.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/log.h"
#include "importer/importer.h"
#include "importer/json_lines.h"
#include "importer/messages.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/session_writer.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kRolloutPrefix = "rollout-";
constexpr std::string_view kJsonlSuffix = ".jsonl";
constexpr std::string_view kZstdSuffix = ".zst";
constexpr std::string_view kRolloutPattern = "rollout-*.jsonl";
constexpr std::string_view kCompressedRolloutPattern = "rollout-*.jsonl.zst";
constexpr std::string_view kCodexIdPrefix = "codex-";
constexpr std::string_view kSessionsFolder = "sessions";
constexpr std::string_view kArchivedSessionsFolder = "archived_sessions";
constexpr size_t kUuidLength = 36;

// Text Codex puts into user turns itself: the working folder, the user's
// standing instructions and AGENTS.md, a shell command's output, an aborted
// turn's notice. None of it is the user's words.
constexpr std::array<std::string_view, 6> kInjectedPrefixes = {
    "<environment_context>", "<user_instructions>",    "# AGENTS.md instructions for",
    "<user_shell_command>",  "<turn_aborted>",         "<subagent_notification>",
};

constexpr std::array<std::string_view, 3> kEntryFields = {"timestamp", "type", "payload"};
constexpr std::array<std::string_view, 4> kMetaFields = {"id", "timestamp", "cwd", "source"};
constexpr std::array<std::string_view, 2> kEventFields = {"type", "message"};
constexpr std::array<std::string_view, 3> kResponseFields = {"type", "role", "content"};
constexpr std::array<std::string_view, 2> kItemEventFields = {"type", "item"};
constexpr std::array<std::string_view, 2> kItemFields = {"type", "content"};
constexpr std::array<std::string_view, 2> kPartFields = {"type", "text"};

// Where a message came from; two sources can tell of the same user turn.
enum class TurnSource { kNone, kUserEvent, kUserItem, kAssistant };

struct CodexTurn {
  db::Message message;
  TurnSource source = TurnSource::kNone;
};

struct CodexEntry {
  std::string_view timestamp;
  std::string_view type;
  RawJson payload;
};

bool DecodeEntry(JsonElement value, CodexEntry& entry) {
  return DecodeObject(value, kEntryFields, [&](int field, JsonElement member) {
    if (field == 2) {
      entry.payload = member;
      return true;
    }
    return DecodeText(member, field == 0 ? entry.timestamp : entry.type);
  });
}

// Members that fit stay decoded even when another does not (sub-agent
// sessions carry `source` as an object).
void DecodeMeta(const RawJson& payload, CodexMeta& meta) {
  if (!payload) return;
  std::string* fields[] = {&meta.id, &meta.timestamp, &meta.cwd, &meta.source};
  DecodeObject(*payload, kMetaFields,
               [&](int field, JsonElement member) { return DecodeText(member, *fields[field]); });
}

std::optional<db::Message> UserMessageOf(const RawJson& payload, std::string_view timestamp) {
  std::string_view type, message;
  if (!payload || !DecodeObject(*payload, kEventFields, [&](int field, JsonElement member) {
        return DecodeText(member, field == 0 ? type : message);
      })) {
    return std::nullopt;
  }
  if (type != "user_message" || message.empty()) return std::nullopt;
  return NewImportedMessage("user", message, ParseEntryTime(timestamp));
}

bool IsInjectedContext(std::string_view text) {
  const std::string_view start = TrimSpace(text);
  for (std::string_view prefix : kInjectedPrefixes) {
    if (start.starts_with(prefix)) return true;
  }
  return false;
}

// The user's words in a paginated rollout's "UserMessage" item: its text
// parts in order, joined by a blank line, without the parts that are context
// Codex injected.
std::optional<db::Message> UserItemOf(const RawJson& payload, std::string_view timestamp) {
  std::string_view type;
  RawJson item;
  if (!payload || !DecodeObject(*payload, kItemEventFields, [&](int field, JsonElement member) {
        if (field == 1) {
          item = member;
          return true;
        }
        return DecodeText(member, type);
      })) {
    return std::nullopt;
  }
  if (type != "item_completed" || !item) return std::nullopt;
  std::string_view item_type;
  RawJson content;
  if (!DecodeObject(*item, kItemFields, [&](int field, JsonElement member) {
        if (field == 1) {
          content = member;
          return true;
        }
        return DecodeText(member, item_type);
      })) {
    return std::nullopt;
  }
  if (item_type != "UserMessage" || !content) return std::nullopt;
  simdjson::dom::array parts;
  if (content->get_array().get(parts) != simdjson::SUCCESS) return std::nullopt;
  std::string text;
  for (const JsonElement part : parts) {
    std::string_view part_type, part_text;
    // A part that is not a text part (an image, a mention) adds nothing.
    if (!DecodeObject(part, kPartFields, [&](int field, JsonElement member) {
          return DecodeText(member, field == 0 ? part_type : part_text);
        })) {
      continue;
    }
    if (part_text.empty() || IsInjectedContext(part_text)) continue;
    if (!text.empty()) text.append("\n\n");
    text.append(part_text);
  }
  if (TrimSpace(text).empty()) return std::nullopt;
  return NewImportedMessage("user", text, ParseEntryTime(timestamp));
}

std::optional<db::Message> AssistantMessageOf(const RawJson& payload, std::string_view timestamp) {
  std::string_view type, role;
  std::string text;
  if (!payload || !DecodeObject(*payload, kResponseFields, [&](int field, JsonElement member) {
        if (field != 2) return DecodeText(member, field == 0 ? type : role);
        auto joined = JoinContentParts(member);
        if (!joined) return false;
        text = std::move(*joined);
        return true;
      })) {
    return std::nullopt;
  }
  if (role != "assistant" || text.empty()) return std::nullopt;
  return NewImportedMessage("assistant", text, ParseEntryTime(timestamp));
}

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

// The file name without ".zst" and then its extension: a compressed rollout
// has the name of the plain one it replaced.
std::string RolloutStem(std::string_view path) {
  std::string name = BaseName(path);
  if (EndsWithFold(name, kZstdSuffix)) name.resize(name.size() - kZstdSuffix.size());
  return StemName(name);
}

bool IsUuid(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool SameCodexSession(std::string_view stored_path, std::string_view path) {
  return IsRolloutFile(std::string(stored_path)) && CodexSessionKey(stored_path) == CodexSessionKey(path);
}

std::string SessionIdOf(const CodexMeta& meta, const std::string& path) {
  return std::string(kCodexIdPrefix) + (meta.id.empty() ? RolloutStem(path) : meta.id);
}

// What became of the session: passed over, first import, grown or failed.
FileImport ImportCodexFile(db::Store& store, const std::string& file, const std::string& filter,
                           const std::string& provider_id) {
  // An unchanged file is passed over on one counting read.
  if (UnchangedSinceImport(store, file, kCodexLines)) return {};
  // Sessions run elsewhere are told apart by their metadata alone.
  CodexSession parsed = filter.empty() ? ParseCodexSession(file) : ReadCodexMetadata(file);
  if (!parsed.error && !filter.empty()) {
    if (!SamePath(parsed.meta.cwd, filter)) return {};
    parsed = ParseCodexSession(file);
  }
  if (parsed.error) {
    base::LogLine(
        fmt::format("Warning: failed to parse Codex session {}: {}", file, parsed.error->message));
    return FailedFile();
  }
  if (parsed.cut_short) {
    // Codex is still writing (compressing) the file: what is whole is
    // stored now, the rest when a later sync finds it finished.
    base::LogLine(fmt::format(
        "Warning: Codex session {} is cut short ({}); its {} whole lines are read, the rest "
        "waits for the next sync",
        file, parsed.cut_short->message, parsed.lines));
  }
  if (parsed.messages.empty()) return {};
  if (!filter.empty() && !SamePath(parsed.meta.cwd, filter)) return {};
  SessionFile session{SessionIdOf(parsed.meta, file),
                      RepoFromCwd(parsed.meta.cwd),
                      FirstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages),
                      SameCodexSession,
                      std::move(parsed.message_lines)};
  const WriteReport report = WriteSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport:
    case WriteOutcome::kGrown:
      return FileImportOf(report);
    case WriteOutcome::kConversationFailed:
      base::LogLine(fmt::format("Warning: failed to upsert Codex conversation {}: {}",
                          report.conversation_id, report.error.message));
      break;
    case WriteOutcome::kMessageFailed:
      base::LogLine(fmt::format("Warning: failed to insert Codex message: {}", report.error.message));
      break;
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      break;
  }
  return FileImportOf(report);
}

}  // namespace

namespace {

CodexTurn TurnOf(std::string_view timestamp, std::string_view type, const RawJson& payload) {
  if (type == "event_msg") {
    if (auto message = UserMessageOf(payload, timestamp)) {
      return {std::move(*message), TurnSource::kUserEvent};
    }
    if (auto message = UserItemOf(payload, timestamp)) {
      return {std::move(*message), TurnSource::kUserItem};
    }
  } else if (type == "response_item") {
    if (auto message = AssistantMessageOf(payload, timestamp)) {
      return {std::move(*message), TurnSource::kAssistant};
    }
  }
  return {};
}

// Lays a rollout's turns end to end. Legacy rollouts tell of a user turn by a
// "user_message" event, paginated ones by a "UserMessage" item; a rollout
// that holds both (a thread carried on under the other mode) gets each, but
// a turn told by both, one right after the other with the same words, is
// kept once. Every decision looks only at lines already read, so a file that
// grows keeps the messages it gave.
class TurnSequence {
 public:
  explicit TurnSequence(CodexSession& session) : session_(session) {}

  void Add(CodexTurn turn, int64_t line) {
    const bool user = turn.source == TurnSource::kUserEvent || turn.source == TurnSource::kUserItem;
    const bool retold = user && last_ != TurnSource::kNone && last_ != TurnSource::kAssistant &&
                        last_ != turn.source &&
                        session_.messages.back().content == turn.message.content;
    // A turn told twice is complete: the next one, whatever its words, is new.
    last_ = retold ? TurnSource::kNone : turn.source;
    if (retold) return;
    session_.messages.push_back(std::move(turn.message));
    session_.message_lines.push_back({line, line});
  }

 private:
  CodexSession& session_;
  TurnSource last_ = TurnSource::kNone;
};

}  // namespace

std::optional<db::Message> CodexMessageFromEntry(std::string_view timestamp, std::string_view type,
                                                 const RawJson& payload) {
  CodexTurn turn = TurnOf(timestamp, type, payload);
  if (turn.source == TurnSource::kNone) return std::nullopt;
  return std::move(turn.message);
}

namespace {

// The letters of "session_meta" can only come literally or from \u escapes.
bool MayBeSessionMeta(std::string_view line) {
  return line.find("session_meta") != std::string_view::npos ||
         line.find("\\u") != std::string_view::npos;
}

// Reads a rollout file; with `metadata_only`, lines that cannot be metadata
// are counted but not decoded, and no message is built.
CodexSession ReadCodexFile(const std::string& path, bool metadata_only) {
  CodexSession session;
  TurnSequence turns(session);
  const NumberedEntryHandler on_entry = [&](JsonElement root, int64_t line) {
    CodexEntry entry;
    if (!DecodeEntry(root, entry)) return;
    if (entry.type == "session_meta") {
      DecodeMeta(entry.payload, session.meta);
    } else if (!metadata_only) {
      CodexTurn turn = TurnOf(entry.timestamp, entry.type, entry.payload);
      if (turn.source != TurnSource::kNone) turns.Add(std::move(turn), line);
    }
  };
  LinesRead read =
      ReadJsonLines(path, kCodexLines, on_entry, metadata_only ? MayBeSessionMeta : nullptr);
  session.lines = read.lines;
  session.error = std::move(read.error);
  session.cut_short = std::move(read.cut_short);
  return session;
}

}  // namespace

CodexSession ParseCodexSession(const std::string& path) {
  return ReadCodexFile(path, false);
}

CodexSession ReadCodexMetadata(const std::string& path) {
  return ReadCodexFile(path, true);
}

std::string DefaultCodexSessionRoot() {
  const auto home = HomeFolder();
  return home ? JoinPath(JoinPath(*home, ".codex"), "sessions") : ".codex/sessions";
}

bool IsRolloutFile(const std::string& path) {
  std::string name = ToLower(BaseName(path));
  if (name.ends_with(kZstdSuffix)) name.resize(name.size() - kZstdSuffix.size());
  return name.starts_with(kRolloutPrefix) && name.ends_with(kJsonlSuffix);
}

std::string CodexSessionKey(std::string_view path) {
  const std::string stem = RolloutStem(path);
  const std::string_view tail =
      std::string_view(stem).substr(stem.size() - std::min(stem.size(), kUuidLength));
  return IsUuid(tail) ? ToLower(tail) : stem;
}

std::vector<std::string> CodexRoots(const std::string& root) {
  std::vector<std::string> roots = {root};
  if (BaseName(root) == kSessionsFolder) {
    std::string archived = JoinPath(DirName(root), kArchivedSessionsFolder);
    if (IsDirectory(archived)) roots.push_back(std::move(archived));
  }
  return roots;
}

ImportPlan CodexPlan(const std::string& folder) {
  if (HasCodexSessions(folder)) return {ProviderKind::kCodex, folder, ""};
  return {ProviderKind::kCodex, DefaultCodexSessionRoot(), folder};
}

namespace {

bool HoldsRollouts(const std::string& folder) {
  for (std::string_view pattern : {kRolloutPattern, kCompressedRolloutPattern}) {
    if (GlobAny(folder, {"*", "*", "*", pattern}) || GlobAny(folder, {pattern})) return true;
  }
  return false;
}

}  // namespace

bool HasCodexSessions(const std::string& folder) {
  if (HoldsRollouts(folder)) return true;
  // A sessions folder whose threads have all been archived is still a root,
  // and so is a Codex home holding sessions/ and archived_sessions/ (the walk
  // below it finds both).
  const std::vector<std::string> roots = CodexRoots(folder);
  if (roots.size() > 1 && HoldsRollouts(roots[1])) return true;
  return HoldsRollouts(JoinPath(folder, kSessionsFolder)) ||
         HoldsRollouts(JoinPath(folder, kArchivedSessionsFolder));
}

base::Result<ImportCounts> ImportCodexPlan(db::Store& store, const ImportPlan& plan,
                                           const std::string& provider_id,
                                           const ImportObserver& observer) {
  std::vector<std::string> wanted;
  for (const std::string& root : CodexRoots(plan.root)) {
    auto files = FindFiles(root, IsRolloutFile);
    if (!files) return std::unexpected(base::Wrap("cannot scan Codex sessions", files.error()));
    for (std::string& file : *files) {
      if (PlanWants(plan, file)) wanted.push_back(std::move(file));
    }
  }
  ImportTally tally(observer);
  tally.Begin(static_cast<int64_t>(wanted.size()));
  for (const std::string& file : wanted) {
    tally.Count(ImportCodexFile(store, file, plan.filter, provider_id));
  }
  return tally.Counts();
}

}  // namespace tessera::importer
