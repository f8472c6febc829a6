#pragma once
// The readers' file parsers and helpers, shared by the import functions of
// importer.h and by detection. Each parser reads one whole file; none keeps
// state between calls. Safe to call from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "importer/importer.h"
#include "importer/json_line.h"
#include "importer/json_lines.h"

namespace tessera::importer {

constexpr size_t kMaxJsonlLine = 8 << 20;        // Codex and role-tagged JSONL
constexpr size_t kMaxAntigravityLine = 1 << 20;  // Antigravity logs

// How each reader reads its lines. The role-tagged reader hands lines to the
// decoder untrimmed; an Antigravity log ends quietly at a line it cannot read.
constexpr JsonLinesFormat kCodexLines{kMaxJsonlLine, true, false};
constexpr JsonLinesFormat kRoleTaggedLines{kMaxJsonlLine, false, false};
constexpr JsonLinesFormat kAntigravityLines{kMaxAntigravityLine, true, true};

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

// The readers' walks over a plan's root (see RunImport).
[[nodiscard]] base::Result<int64_t> ImportCodexPlan(db::Store& store, const ImportPlan& plan,
                                                    const std::string& provider_id);
[[nodiscard]] base::Result<int64_t> ImportClaudePlan(db::Store& store, const ImportPlan& plan,
                                                     const std::string& provider_id);
[[nodiscard]] base::Result<int64_t> ImportAntigravityPlan(db::Store& store, const ImportPlan& plan,
                                                          const std::string& provider_id);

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
  // The line each message came from (1 for the first), in step with messages.
  std::vector<int64_t> message_lines;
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

}  // namespace tessera::importer
