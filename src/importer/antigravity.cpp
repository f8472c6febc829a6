// The Antigravity reader: one session per sub-folder of the brain folder, its
// log in .system_generated/logs/overview.txt, one JSON object per line (so a
// half-written last line is told apart as in the other logs).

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

constexpr std::string_view kUserSource = "USER_EXPLICIT";
constexpr std::string_view kRequestOpen = "<USER_REQUEST>";
constexpr std::string_view kRequestClose = "</USER_REQUEST>";
constexpr std::string_view kRepo = "antigravity";
constexpr size_t kLoggedTitleBytes = 50;

constexpr std::array<std::string_view, 6> kEntryFields = {"step_index", "source",     "type",
                                                          "status",     "created_at", "content"};

struct LogEntry {
  int64_t step_index = 0;
  std::string_view source, type, status, created_at, content;
};

bool DecodeEntry(JsonElement value, LogEntry& entry) {
  std::string_view* texts[] = {nullptr,       &entry.source,     &entry.type,
                               &entry.status, &entry.created_at, &entry.content};
  return DecodeObject(value, kEntryFields, [&](int field, JsonElement member) {
    return field == 0 ? DecodeInt64(member, entry.step_index) : DecodeText(member, *texts[field]);
  });
}

std::optional<db::Message> MessageOf(const LogEntry& entry) {
  if (entry.content.empty()) return std::nullopt;
  const bool from_user = entry.source == kUserSource;
  const std::string_view text = from_user ? UserRequestOf(entry.content) : entry.content;
  if (text.empty()) return std::nullopt;
  return MakeMessage(from_user ? "user" : "assistant",
                     CapContent(text, kMaxAntigravityContentBytes),
                     ParseEntryTime(entry.created_at));
}

std::string LogPathOf(const std::string& brain_folder, const std::string& session) {
  return JoinPath(JoinPath(brain_folder, session), ".system_generated/logs/overview.txt");
}

// Whether the session was imported for the first time.
bool ImportSession(db::Store& store, const std::string& brain_folder, const std::string& name,
                   const std::string& provider_id) {
  const std::string log_path = LogPathOf(brain_folder, name);
  if (!MayExist(log_path)) return false;
  // A log that cannot be opened goes on to be reported below.
  if (UnchangedSinceImport(store, log_path, kAntigravityLines)) return false;
  ParsedFile parsed = ParseAntigravityLog(log_path);
  if (parsed.error) {
    base::LogLine(fmt::format("Warning: failed to parse {}: {}", log_path, parsed.error->message));
    return false;
  }
  SessionFile session{name,     std::string(kRepo), AntigravityTitle(parsed.messages),
                      log_path, parsed.lines,       std::move(parsed.messages)};
  const WriteReport report = WriteSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport: {
      int64_t tokens = 0;
      for (const db::Message& message : session.messages) tokens += message.token_count;
      base::LogLine(fmt::format("Imported conversation: {} ({} messages, {} tokens)",
                          BytePrefix(session.title, kLoggedTitleBytes), session.messages.size(),
                          tokens));
      return true;
    }
    case WriteOutcome::kConversationFailed:
      base::LogLine(
          fmt::format("Warning: failed to upsert conversation {}: {}", name, report.error.message));
      return false;
    case WriteOutcome::kMessageFailed:
      base::LogLine(fmt::format("Warning: failed to insert message: {}", report.error.message));
      return false;
    case WriteOutcome::kGrown:
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      return false;
  }
  return false;
}

}  // namespace

std::string_view UserRequestOf(std::string_view content) {
  std::string_view request = content;
  if (const size_t open = content.find(kRequestOpen); open != std::string_view::npos) {
    request = content.substr(open + kRequestOpen.size());
    if (const size_t close = request.find(kRequestClose); close != std::string_view::npos) {
      request = request.substr(0, close);
    }
  }
  return TrimSpace(request);
}

std::string AntigravityTitle(const std::vector<db::Message>& messages) {
  for (const db::Message& message : messages) {
    if (message.role == "user" && !message.content.empty()) return ShortTitle(message.content);
  }
  return std::string(kUntitled);
}

ParsedFile ParseAntigravityLog(const std::string& path) {
  ParsedFile parsed;
  LinesRead read = ReadJsonLines(path, kAntigravityLines, [&](JsonElement root) {
    LogEntry entry;
    if (!DecodeEntry(root, entry)) return;
    if (auto message = MessageOf(entry)) parsed.messages.push_back(std::move(*message));
  });
  parsed.lines = read.lines;
  parsed.error = std::move(read.error);
  return parsed;
}


bool HasAntigravitySessions(const std::string& folder) {
  return GlobAny(folder, {"*", ".system_generated", "logs", "overview.txt"});
}

base::Result<int64_t> ImportAntigravityPlan(db::Store& store, const ImportPlan& plan,
                                            const std::string& provider_id) {
  auto entries = ListFolder(plan.root);
  if (!entries) return std::unexpected(base::Wrap("cannot read brain directory", entries.error()));
  int64_t imported = 0;
  for (const auto& entry : *entries) {
    if (entry.is_folder && ImportSession(store, plan.root, entry.name, provider_id)) {
      ++imported;
    }
  }
  return imported;
}

}  // namespace tessera::importer
