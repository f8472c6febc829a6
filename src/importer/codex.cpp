// The Codex CLI reader: rollout-*.jsonl files, one session each.

#include <fmt/format.h>

#include <array>

#include "common/log.h"
#include "importer/importer.h"
#include "importer/line_reader.h"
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

bool decodeEntry(JsonElement value, CodexEntry& entry) {
  return decodeObject(value, kEntryFields, [&](int field, JsonElement member) {
    if (field == 2) {
      entry.payload = member;
      return true;
    }
    return decodeText(member, field == 0 ? entry.timestamp : entry.type);
  });
}

// Members that fit stay decoded even when another does not (sub-agent
// sessions carry `source` as an object).
void decodeMeta(const RawJson& payload, CodexMeta& meta) {
  if (!payload) return;
  std::string* fields[] = {&meta.id, &meta.timestamp, &meta.cwd, &meta.source};
  decodeObject(*payload, kMetaFields,
               [&](int field, JsonElement member) { return decodeText(member, *fields[field]); });
}

std::optional<Message> userMessageOf(const RawJson& payload, std::string_view timestamp) {
  std::string_view type, message;
  if (!payload || !decodeObject(*payload, kEventFields, [&](int field, JsonElement member) {
        return decodeText(member, field == 0 ? type : message);
      })) {
    return std::nullopt;
  }
  if (type != "user_message" || message.empty()) return std::nullopt;
  return newImportedMessage("user", message, parseEntryTime(timestamp));
}

std::optional<Message> assistantMessageOf(const RawJson& payload, std::string_view timestamp) {
  std::string_view type, role;
  std::string text;
  if (!payload || !decodeObject(*payload, kResponseFields, [&](int field, JsonElement member) {
        if (field != 2) return decodeText(member, field == 0 ? type : role);
        auto joined = joinContentParts(member);
        if (!joined) return false;
        text = std::move(*joined);
        return true;
      })) {
    return std::nullopt;
  }
  if (role != "assistant" || text.empty()) return std::nullopt;
  return newImportedMessage("assistant", text, parseEntryTime(timestamp));
}

std::string sessionIdOf(const CodexMeta& meta, const std::string& path) {
  return std::string(kCodexIdPrefix) + (meta.id.empty() ? stemName(path) : meta.id);
}

// Whether the session was written: first import or grown.
bool importCodexFile(db::Store& store, const std::string& file, const std::string& filter,
                     const std::string& provider_id) {
  // An unchanged file is passed over on one counting read, without decoding.
  if (unchangedSinceImport(store, file, kMaxJsonlLine, false)) return false;
  // Sessions run elsewhere are told apart by their metadata alone.
  CodexSession parsed = filter.empty() ? parseCodexSession(file) : readCodexMetadata(file);
  if (!parsed.error && !filter.empty()) {
    if (!samePath(parsed.meta.cwd, filter)) return false;
    parsed = parseCodexSession(file);
  }
  if (parsed.error) {
    LogLine(
        fmt::format("Warning: failed to parse Codex session {}: {}", file, parsed.error->message));
    return false;
  }
  if (parsed.messages.empty()) return false;
  if (!filter.empty() && !samePath(parsed.meta.cwd, filter)) return false;
  SessionFile session{sessionIdOf(parsed.meta, file),
                      repoFromCWD(parsed.meta.cwd),
                      firstMessageTitle(parsed.messages),
                      file,
                      parsed.lines,
                      std::move(parsed.messages)};
  const WriteReport report = writeSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport:
    case WriteOutcome::kGrown:
      return true;
    case WriteOutcome::kConversationFailed:
      LogLine(fmt::format("Warning: failed to upsert Codex conversation {}: {}",
                          report.conversation_id, report.error.message));
      break;
    case WriteOutcome::kMessageFailed:
      LogLine(fmt::format("Warning: failed to insert Codex message: {}", report.error.message));
      break;
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      break;
  }
  return false;
}

}  // namespace

std::optional<Message> codexMessageFromEntry(std::string_view timestamp, std::string_view type,
                                             const RawJson& payload) {
  if (type == "event_msg") return userMessageOf(payload, timestamp);
  if (type == "response_item") return assistantMessageOf(payload, timestamp);
  return std::nullopt;
}

namespace {

// The letters of "session_meta" can only come literally or from \u escapes.
bool mayBeSessionMeta(std::string_view line) {
  return line.find("session_meta") != std::string_view::npos ||
         line.find("\\u") != std::string_view::npos;
}

// Reads a rollout file; with `metadata_only`, lines that cannot be metadata
// are counted but not decoded, and no message is built.
CodexSession readCodexFile(const std::string& path, bool metadata_only) {
  CodexSession session;
  auto reader = LineReader::Open(path, kMaxJsonlLine);
  if (!reader) {
    session.error = reader.error();
    return session;
  }
  JsonLineParser parser;
  while (const auto line = reader->Next()) {
    ++session.lines;
    const std::string_view text = trimSpace(*line);
    if (text.empty() || (metadata_only && !mayBeSessionMeta(text))) continue;
    const auto root = parser.Parse(text);
    CodexEntry entry;
    if (!root || !decodeEntry(*root, entry)) continue;
    if (entry.type == "session_meta") {
      decodeMeta(entry.payload, session.meta);
    } else if (!metadata_only) {
      if (auto message = codexMessageFromEntry(entry.timestamp, entry.type, entry.payload)) {
        session.messages.push_back(std::move(*message));
      }
    }
  }
  session.error = reader->error();
  return session;
}

}  // namespace

CodexSession parseCodexSession(const std::string& path) {
  return readCodexFile(path, false);
}

CodexSession readCodexMetadata(const std::string& path) {
  return readCodexFile(path, true);
}

std::string defaultCodexSessionRoot() {
  const auto home = homeFolder();
  return home ? joinPath(joinPath(*home, ".codex"), "sessions") : ".codex/sessions";
}

bool isRolloutFile(const std::string& path) {
  const std::string name = toLower(baseName(path));
  return name.starts_with(kRolloutPrefix) && name.ends_with(kJsonlSuffix);
}

CodexRoot codexSessionRootAndFilter(const std::string& folder) {
  if (hasCodexSessions(folder)) return {folder, ""};
  return {defaultCodexSessionRoot(), folder};
}

}  // namespace tessera::importer

namespace tessera {

bool hasCodexSessions(const std::string& folder) {
  using importer::kRolloutPattern;
  return importer::globAny(folder, {"*", "*", "*", kRolloutPattern}) ||
         importer::globAny(folder, {kRolloutPattern});
}

Result<int64_t> ImportCodexSessions(db::Store& store, const std::string& folder,
                                    const std::string& provider_id) {
  const auto [root, filter] = importer::codexSessionRootAndFilter(folder);
  auto files = importer::findFiles(root, importer::isRolloutFile);
  if (!files) return std::unexpected(Wrap("cannot scan Codex sessions", files.error()));
  int64_t imported = 0;
  for (const std::string& file : *files) {
    if (importer::importCodexFile(store, file, filter, provider_id)) ++imported;
  }
  return imported;
}

}  // namespace tessera
