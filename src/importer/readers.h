#pragma once
// The readers' file parsers and helpers, shared by the import functions of
// importer.h and by detection. Each parser reads one whole file; none keeps
// state between calls. Safe to call from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "importer/importer.h"
#include "importer/json_line.h"
#include "importer/json_lines.h"
#include "importer/session_writer.h"

namespace tessera::importer {

constexpr size_t kMaxJsonlLine = 8 << 20;        // Codex and role-tagged JSONL
constexpr size_t kMaxAntigravityLine = 1 << 20;  // Antigravity logs

// How each reader reads its lines. The role-tagged reader hands lines to the
// decoder untrimmed; an Antigravity log ends quietly at a line it cannot read.
constexpr JsonLinesFormat kCodexLines{kMaxJsonlLine, true, false};
constexpr JsonLinesFormat kRoleTaggedLines{kMaxJsonlLine, false, false};
constexpr JsonLinesFormat kAntigravityLines{kMaxAntigravityLine, true, true};
constexpr JsonLinesFormat kGeminiLines{kMaxJsonlLine, true, false};
// A legacy Gemini session is one JSON document, read whole up to this size.
constexpr size_t kMaxGeminiJsonBytes = 64 << 20;

// What a parser gives for one file: the records in file order, the number of
// lines read and the error that ended the reading, if any (the records read
// before it are kept).
struct ParsedFile {
  std::vector<db::Message> messages;
  int64_t lines = 0;
  std::optional<base::Error> error;
  // The file ended inside a compressed frame (see LinesRead::cut_short).
  std::optional<base::Error> cut_short;
};

// What became of one session file in a run.
enum class FileOutcome { kPassed, kNew, kUpdated, kFailed };
struct FileImport {
  FileOutcome outcome = FileOutcome::kPassed;
  std::string conversation_id;  // for kNew and kUpdated
};
// kFirstImport is new, kGrown updated, a failed write failed, the rest passed.
[[nodiscard]] FileImport FileImportOf(const WriteReport& report);
inline FileImport FailedFile() { return {FileOutcome::kFailed, {}}; }

// Counts a run's files as the walk goes and tells the run's observer.
class ImportTally {
 public:
  explicit ImportTally(const ImportObserver& observer) : observer_(observer) {}
  // The walk knows its files.
  void Begin(int64_t files_total);
  void Count(const FileImport& file);
  [[nodiscard]] const ImportCounts& Counts() const { return counts_; }

 private:
  void Report(bool force);

  const ImportObserver& observer_;
  ImportCounts counts_;
  int64_t files_done_ = 0;
  int64_t files_total_ = 0;
  int64_t last_reported_at_ms_ = 0;
};

// The readers' walks over a plan's root (see RunImport).
[[nodiscard]] base::Result<ImportCounts> ImportCodexPlan(db::Store& store, const ImportPlan& plan,
                                                         const std::string& provider_id,
                                                         const ImportObserver& observer);
[[nodiscard]] base::Result<ImportCounts> ImportClaudePlan(db::Store& store, const ImportPlan& plan,
                                                          const std::string& provider_id,
                                                          const ImportObserver& observer);
[[nodiscard]] base::Result<ImportCounts> ImportAntigravityPlan(db::Store& store,
                                                               const ImportPlan& plan,
                                                               const std::string& provider_id,
                                                               const ImportObserver& observer);
[[nodiscard]] base::Result<ImportCounts> ImportGeminiPlan(db::Store& store, const ImportPlan& plan,
                                                          const std::string& provider_id,
                                                          const ImportObserver& observer);

// --- Codex ---

// A session's metadata: every session_meta line decodes into the same record,
// so a later one replaces the fields it carries.
struct CodexMeta {
  std::string id;
  std::string timestamp;
  std::string cwd;
  std::string source;
};

struct CodexSession : ParsedFile {
  CodexMeta meta;
  // The line each message came from (1 for the first), in step with messages;
  // a Codex message is one line, so each starts and ends on it.
  std::vector<MessageLines> message_lines;
};

[[nodiscard]] CodexSession ParseCodexSession(const std::string& path);

// The same reading for the metadata alone (no messages): the same line count,
// metadata and error, without decoding the lines that cannot be metadata.
[[nodiscard]] CodexSession ReadCodexMetadata(const std::string& path);

// The message of one entry, if it gives one: a "user_message" event with a
// non-empty message, an "item_completed" event whose item is a "UserMessage"
// with words of the user's own (not context Codex injected), or an assistant
// response item with text.
std::optional<db::Message> CodexMessageFromEntry(std::string_view timestamp, std::string_view type,
                                                 const RawJson& payload);

// The Codex plan of a folder: the folder itself when it holds rollout files
// directly or three levels down, else the default root filtered by the folder.
[[nodiscard]] ImportPlan CodexPlan(const std::string& folder);

// ~/.codex/sessions, or ".codex/sessions" when there is no home folder.
std::string DefaultCodexSessionRoot();

// The last path element, lower-cased, begins "rollout-" and ends ".jsonl" or
// ".jsonl.zst".
bool IsRolloutFile(const std::string& path);

// What makes two rollout files one session, from the path alone: the thread's
// uuid ending the file name (lower-cased), else the name without ".jsonl" and
// ".zst". Codex keeps the name when it compresses or archives a file.
std::string CodexSessionKey(std::string_view path);

// The folders a Codex plan walks: its root, and beside a root named
// "sessions" the "archived_sessions" folder when there is one.
std::vector<std::string> CodexRoots(const std::string& root);

// --- Claude and role-tagged JSONL ---

// The messages of a Claude Code or role-tagged JSONL file as the import
// stores them (see claude.cpp).
[[nodiscard]] ParsedFile ParseGenericRoleJsonl(const std::string& path);

// The full path, lower-cased, ends with ".jsonl".
bool IsJsonlFile(const std::string& path);

// --- Antigravity ---

// Never reports an error once the file is open: a too-long line or a read
// failure ends the reading with what was read.
[[nodiscard]] ParsedFile ParseAntigravityLog(const std::string& path);

// The user's request in a USER_EXPLICIT entry: the text between
// <USER_REQUEST> and </USER_REQUEST> (the whole content without an opening
// tag), trimmed.
std::string_view UserRequestOf(std::string_view content);

// Title of an Antigravity session: the first user message with content, cut
// to 80 bytes + "..." but otherwise unchanged.
std::string AntigravityTitle(const std::vector<db::Message>& messages);

// A transcript.jsonl: the same lines as an overview, read as turns: the
// user's requests without the blocks the agent wraps them in, the model's
// steps as assistant messages, system steps left out. Errors as
// ParseAntigravityLog.
[[nodiscard]] ParsedFile ParseAntigravityTranscript(const std::string& path);

// A conversation's row in conversation_summaries.db.
struct AntigravitySummary {
  std::string title;   // trimmed; empty when unknown
  std::string folder;  // the first workspace folder; empty when unknown
};
// By conversation id (the brain folder's name).
using AntigravitySummaries = std::unordered_map<std::string, AntigravitySummary>;

// Every row of the database, opened read-only (never created). Fails with
// SQLite's message when the file cannot be opened or read as that table.
[[nodiscard]] base::Result<AntigravitySummaries> ReadAntigravitySummaries(
    const std::string& db_path);

// The folder of the first file:// URI in a workspace_uris value, whatever
// list it is written as, percent-escapes decoded; empty when there is none.
std::string FolderOfWorkspaceUris(std::string_view uris);

// --- Gemini CLI ---

// A Gemini session as its file leaves it, with what was odd about the file.
struct GeminiSession : ParsedFile {
  std::string session_id;  // empty when the file names none
  std::string summary;     // the last one set; empty when none
  int64_t unknown = 0;     // lines and messages of kinds not known, skipped
  std::vector<std::string> missing_rewinds;  // $rewindTo targets naming no message
};

// session-*.jsonl: metadata, message records (a repeated id replaces the
// message), {"$set": {...}} (metadata; "messages" replaces the list) and
// {"$rewindTo": id} (that message and those after it are dropped).
[[nodiscard]] GeminiSession ParseGeminiJsonl(const std::string& path);

// session-*.json: one document {sessionId, summary?, messages: [...]}. A file
// that is not one whole JSON document (cut while being written) fails.
[[nodiscard]] GeminiSession ParseGeminiJson(const std::string& path);

// The working folder of a project folder below ~/.gemini/tmp: its
// .project_root, else the entry of ~/.gemini/projects.json naming the folder
// (by its slug or the SHA-256 of the path); empty when neither says.
std::string GeminiProjectFolder(const std::string& project);

}  // namespace tessera::importer
