// The Codex CLI reader: rollout-*.jsonl files, one session each.

#include <fmt/format.h>

#include <array>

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
constexpr std::string_view kRolloutPattern = "rollout-*.jsonl";
constexpr std::string_view kCodexIdPrefix = "codex-";

constexpr std::array<std::string_view, 3> kEntryFields = {"timestamp", "type", "payload"};
constexpr std::array<std::string_view, 4> kMetaFields = {"id", "timestamp", "cwd", "source"};
constexpr std::array<std::string_view, 2> kEventFields = {"type", "message"};
constexpr std::array<std::string_view, 3> kResponseFields = {"type", "role", "content"};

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

std::string SessionIdOf(const CodexMeta& meta, const std::string& path) {
  return std::string(kCodexIdPrefix) + (meta.id.empty() ? StemName(path) : meta.id);
}

// Whether the session was written: first import or grown.
bool ImportCodexFile(db::Store& store, const std::string& file, const std::string& filter,
                     const std::string& provider_id) {
  // An unchanged file is passed over on one counting read.
  if (UnchangedSinceImport(store, file, kCodexLines)) return false;
  // Sessions run elsewhere are told apart by their metadata alone.
  CodexSession parsed = filter.empty() ? ParseCodexSession(file) : ReadCodexMetadata(file);
  if (!parsed.error && !filter.empty()) {
    if (!SamePath(parsed.meta.cwd, filter)) return false;
    parsed = ParseCodexSession(file);
  }
  if (parsed.error) {
    base::LogLine(
        fmt::format("Warning: failed to parse Codex session {}: {}", file, parsed.error->message));
    return false;
  }
  if (parsed.messages.empty()) return false;
  if (!filter.empty() && !SamePath(parsed.meta.cwd, filter)) return false;
  SessionFile session{SessionIdOf(parsed.meta, file),
                      RepoFromCwd(parsed.meta.cwd),
                      FirstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages)};
  const WriteReport report = WriteSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport:
    case WriteOutcome::kGrown:
      return true;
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
  return false;
}

}  // namespace

std::optional<db::Message> CodexMessageFromEntry(std::string_view timestamp, std::string_view type,
                                             const RawJson& payload) {
  if (type == "event_msg") return UserMessageOf(payload, timestamp);
  if (type == "response_item") return AssistantMessageOf(payload, timestamp);
  return std::nullopt;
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
  const auto on_entry = [&](JsonElement root) {
    CodexEntry entry;
    if (!DecodeEntry(root, entry)) return;
    if (entry.type == "session_meta") {
      DecodeMeta(entry.payload, session.meta);
    } else if (!metadata_only) {
      if (auto message = CodexMessageFromEntry(entry.timestamp, entry.type, entry.payload)) {
        session.messages.push_back(std::move(*message));
      }
    }
  };
  LinesRead read =
      ReadJsonLines(path, kCodexLines, on_entry, metadata_only ? MayBeSessionMeta : nullptr);
  session.lines = read.lines;
  session.error = std::move(read.error);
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
  const std::string name = ToLower(BaseName(path));
  return name.starts_with(kRolloutPrefix) && name.ends_with(kJsonlSuffix);
}

ImportPlan CodexPlan(const std::string& folder) {
  if (HasCodexSessions(folder)) return {ProviderKind::kCodex, folder, ""};
  return {ProviderKind::kCodex, DefaultCodexSessionRoot(), folder};
}

bool HasCodexSessions(const std::string& folder) {
  return GlobAny(folder, {"*", "*", "*", kRolloutPattern}) || GlobAny(folder, {kRolloutPattern});
}

base::Result<int64_t> ImportCodexPlan(db::Store& store, const ImportPlan& plan,
                                      const std::string& provider_id) {
  auto files = FindFiles(plan.root, IsRolloutFile);
  if (!files) return std::unexpected(base::Wrap("cannot scan Codex sessions", files.error()));
  int64_t imported = 0;
  for (const std::string& file : *files) {
    if (ImportCodexFile(store, file, plan.filter, provider_id)) ++imported;
  }
  return imported;
}

}  // namespace tessera::importer
