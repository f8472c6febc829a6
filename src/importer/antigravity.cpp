// The Antigravity reader: one session per sub-folder of the brain folder, its
// log in .system_generated/logs/, one JSON object per line (so a half-written
// last line is told apart as in the other logs). Newer builds write
// transcript.jsonl there, older ones overview.txt; a folder is one session
// whichever it holds. Titles and working folders, when the agent keeps them,
// are in conversation_summaries.db beside the brain folder.

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <memory>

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
constexpr std::string_view kModelSource = "MODEL";
constexpr std::string_view kOverviewLog = ".system_generated/logs/overview.txt";
constexpr std::string_view kTranscriptLog = ".system_generated/logs/transcript.jsonl";
constexpr std::string_view kBrainFolder = "brain";
constexpr std::string_view kSummariesDb = "conversation_summaries.db";
constexpr std::string_view kSummariesSql =
    "SELECT conversation_id, title, workspace_uris FROM conversation_summaries";
constexpr std::string_view kFileScheme = "file://";
// Blocks the agent adds around a request in a transcript; none is the user's.
constexpr std::array<std::string_view, 2> kInjectedBlocks = {"ADDITIONAL_METADATA",
                                                             "USER_SETTINGS_CHANGE"};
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

// A transcript's user text: the request when it is tagged, else the content
// without the blocks the agent adds, trimmed.
std::string TranscriptRequestOf(std::string_view content) {
  if (content.find(kRequestOpen) != std::string_view::npos) {
    return std::string(UserRequestOf(content));
  }
  std::string text(content);
  for (const std::string_view tag : kInjectedBlocks) {
    const std::string open = fmt::format("<{}>", tag);
    const std::string close = fmt::format("</{}>", tag);
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
      const size_t end = text.find(close, at);
      text.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
  }
  return std::string(TrimSpace(text));
}

// In a transcript only the user's requests and the model's steps are turns;
// system steps (checkpoints, injected system messages) are the agent's own.
std::optional<db::Message> TranscriptMessageOf(const LogEntry& entry) {
  if (entry.content.empty()) return std::nullopt;
  if (entry.source == kUserSource) {
    std::string text = TranscriptRequestOf(entry.content);
    if (text.empty()) return std::nullopt;
    return MakeMessage("user", CapContent(text, kMaxAntigravityContentBytes),
                       ParseEntryTime(entry.created_at));
  }
  if (entry.source != kModelSource) return std::nullopt;
  return MakeMessage("assistant", CapContent(entry.content, kMaxAntigravityContentBytes),
                     ParseEntryTime(entry.created_at));
}

// A log: which file, and how its entries become messages.
struct SessionLog {
  std::string path;
  bool transcript = false;
};

ParsedFile ParseLog(const SessionLog& log) {
  return log.transcript ? ParseAntigravityTranscript(log.path) : ParseAntigravityLog(log.path);
}

// What became of the session: passed over, first import, grown or failed.
FileImport ImportSession(db::Store& store, const std::string& brain_folder, const std::string& name,
                   const std::string& provider_id, const AntigravitySummaries& summaries) {
  const std::string folder = JoinPath(brain_folder, name);
  const std::string overview = JoinPath(folder, kOverviewLog);
  // The transcript is the newer and fuller log of the same steps: when both
  // are there it is the one read.
  SessionLog log{JoinPath(folder, kTranscriptLog), true};
  if (!MayExist(log.path)) log = {overview, false};
  if (!MayExist(log.path)) return {};
  // A log that cannot be opened goes on to be reported below.
  if (UnchangedSinceImport(store, log.path, kAntigravityLines)) return {};
  ParsedFile parsed = ParseLog(log);
  if (parsed.error) {
    base::LogLine(fmt::format("Warning: failed to parse {}: {}", log.path, parsed.error->message));
    return FailedFile();
  }
  SessionFile session{name,     std::string(kRepo), AntigravityTitle(parsed.messages),
                      log.path, parsed.lines,       std::move(parsed.messages)};
  if (log.transcript) {
    // A session first stored from its overview stays that conversation; its
    // messages are replaced by the transcript's unless they start it.
    session.earlier_source_files.push_back(overview);
    session.may_rewrite = true;
  }
  if (const auto found = summaries.find(name); found != summaries.end()) {
    const AntigravitySummary& summary = found->second;
    if (!summary.title.empty()) session.title = ShortTitle(summary.title);
    if (!summary.folder.empty()) session.repo = RepoFromCwd(summary.folder);
    session.refresh_labels = true;
  }
  const WriteReport report = WriteSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport: {
      int64_t tokens = 0;
      for (const db::Message& message : session.messages) tokens += message.token_count;
      base::LogLine(fmt::format("Imported conversation: {} ({} messages, {} tokens)",
                          BytePrefix(session.title, kLoggedTitleBytes), session.messages.size(),
                          tokens));
      return FileImportOf(report);
    }
    case WriteOutcome::kConversationFailed:
      base::LogLine(
          fmt::format("Warning: failed to upsert conversation {}: {}", name, report.error.message));
      return FailedFile();
    case WriteOutcome::kMessageFailed:
      base::LogLine(fmt::format("Warning: failed to insert message: {}", report.error.message));
      return FailedFile();
    case WriteOutcome::kGrown:
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      break;
  }
  return FileImportOf(report);
}

// Where the brain folder and the summaries database of an import root are:
// the root may be the agent's folder (holding brain/) or the brain folder.
struct BrainLayout {
  std::string brain;
  std::string summaries_db;
};

BrainLayout LayoutOf(const std::string& root) {
  const std::string brain = JoinPath(root, kBrainFolder);
  if (IsDirectory(brain)) return {brain, JoinPath(root, kSummariesDb)};
  return {root, JoinPath(DirName(root), kSummariesDb)};
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string FolderOfWorkspaceUris(std::string_view uris) {
  const size_t start = uris.find(kFileScheme);
  if (start == std::string_view::npos) return {};
  std::string_view uri = uris.substr(start + kFileScheme.size());
  // Whatever the list is written as (JSON, commas, lines), a URI ends at
  // the first character that cannot be part of it unescaped.
  const size_t end = uri.find_first_of("\"',]\n\r\t ");
  uri = uri.substr(0, end);
  // file://host/path: only a local host names a folder here.
  if (!uri.starts_with('/')) {
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return {};
    uri = uri.substr(slash);
  }
  std::string folder = PercentDecoded(uri);
  // file:///C:/x names C:/x.
  if (folder.size() >= 3 && folder[0] == '/' && folder[2] == ':') folder.erase(0, 1);
  return folder;
}

base::Result<AntigravitySummaries> ReadAntigravitySummaries(const std::string& db_path) {
  sqlite3* raw = nullptr;
  // Read-only and never created: the file is the agent's.
  const int opened =
      sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK) {
    return base::Fail(raw == nullptr ? sqlite3_errstr(opened) : sqlite3_errmsg(raw));
  }
  sqlite3_busy_timeout(db.get(), 1000);
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), kSummariesSql.data(), static_cast<int>(kSummariesSql.size()),
                         &raw_statement, nullptr) != SQLITE_OK) {
    return base::Fail(sqlite3_errmsg(db.get()));
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement,
                                                                         sqlite3_finalize);
  AntigravitySummaries summaries;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string id = ColumnText(statement.get(), 0);
    if (id.empty()) continue;
    summaries[std::move(id)] = {std::string(TrimSpace(ColumnText(statement.get(), 1))),
                                FolderOfWorkspaceUris(ColumnText(statement.get(), 2))};
  }
  if (step != SQLITE_DONE) return base::Fail(sqlite3_errmsg(db.get()));
  return summaries;
}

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

ParsedFile ParseAntigravityTranscript(const std::string& path) {
  ParsedFile parsed;
  LinesRead read = ReadJsonLines(path, kAntigravityLines, [&](JsonElement root) {
    LogEntry entry;
    if (!DecodeEntry(root, entry)) return;
    if (auto message = TranscriptMessageOf(entry)) parsed.messages.push_back(std::move(*message));
  });
  parsed.lines = read.lines;
  parsed.error = std::move(read.error);
  return parsed;
}

bool HasAntigravitySessions(const std::string& folder) {
  // The brain folder, or the agent's folder holding it.
  for (const std::string_view log : {"overview.txt", "transcript.jsonl"}) {
    if (GlobAny(folder, {"*", ".system_generated", "logs", log}) ||
        GlobAny(folder, {kBrainFolder, "*", ".system_generated", "logs", log})) {
      return true;
    }
  }
  return false;
}

base::Result<ImportCounts> ImportAntigravityPlan(db::Store& store, const ImportPlan& plan,
                                                 const std::string& provider_id,
                                                 const ImportObserver& observer) {
  const BrainLayout layout = LayoutOf(plan.root);
  auto entries = ListFolder(layout.brain);
  if (!entries) return std::unexpected(base::Wrap("cannot read brain directory", entries.error()));
  AntigravitySummaries summaries;
  if (MayExist(layout.summaries_db)) {
    auto read = ReadAntigravitySummaries(layout.summaries_db);
    if (read) {
      summaries = std::move(*read);
    } else {
      // The sessions still import, titled and placed as without the file.
      base::LogLine(fmt::format("Warning: failed to read {}: {}", layout.summaries_db,
                                read.error().message));
    }
  }
  std::erase_if(*entries, [&](const auto& entry) {
    return !entry.is_folder || !PlanWants(plan, JoinPath(layout.brain, entry.name));
  });
  ImportTally tally(observer);
  tally.Begin(static_cast<int64_t>(entries->size()));
  for (const auto& entry : *entries) {
    tally.Count(ImportSession(store, layout.brain, entry.name, provider_id, summaries));
  }
  return tally.Counts();
}

}  // namespace tessera::importer
