#pragma once
// The session importers: reading the log folders of AI coding agents (Codex
// CLI rollouts, Claude Code project logs and other role-tagged JSONL,
// Antigravity brain folders, Gemini CLI chats) into conversations and
// messages in the store.
//
// Every import runs synchronously on the caller's thread and may run beside
// other imports over the same store: each session is written in one
// transaction that takes the write lock before it reads how far the session
// is stored, so a message is never stored twice, and a session whose write
// fails leaves nothing behind and is tried again by the next import. A session
// file that grew since its last import gets exactly its new messages.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera::importer {

enum class ProviderKind { kAuto, kCodex, kClaude, kAntigravity, kGemini };

// "auto", "codex", "claude", "antigravity" or "gemini".
[[nodiscard]] std::string_view KindName(ProviderKind kind);

// A folder resolved for import by one of the resolvers below: absolute,
// cleaned, home expanded. An import takes it as it is.
struct ImportFolder {
  std::string path;
};

// The folder a user typed: an opening U+1F4C2 dropped, white space trimmed,
// "~/" expanded, made absolute. Fails with "path is required", the platform's
// error when its status cannot be read, or "path is not a directory: <path>".
[[nodiscard]] base::Result<ImportFolder> ResolveImportFolder(std::string_view text);

// A provider's configured folder, taken as typed but for "~/".
struct ConfigFolder {
  std::string expanded;  // "~/" expanded: the form a provider stores
  bool is_folder = false;
  // When it is a folder: its absolute form, or why there is none.
  base::Result<ImportFolder> folder = base::Fail("not a folder");
};
[[nodiscard]] ConfigFolder ResolveConfigFolder(std::string_view config_dir);

// What detection decided for a folder; the readers work from it.
struct ImportPlan {
  ProviderKind kind = ProviderKind::kAuto;
  std::string root;    // the folder the reader walks
  std::string filter;  // Codex: the working folder sessions must have run in; empty for all
  // Only the session files at or below these paths (a changed file, a new
  // folder) are looked at; empty for every file of the root. The reader's
  // rules are the same either way, so a run over a few files stores what a
  // run over all of them would for those files.
  std::vector<std::string> only = {};
};

// The folders a plan's run walks (a Codex plan: its root and the archive
// beside it); every session file it reads is at or below one of them.
[[nodiscard]] std::vector<std::string> WalkedFolders(const ImportPlan& plan);

// Whether a plan's run looks at `path` (a session file, or a folder holding
// one session's files): `only` is empty, or names it, a folder above it or a
// path below it.
[[nodiscard]] bool PlanWants(const ImportPlan& plan, std::string_view path);

// What a run tells while it works, on the thread that runs it; either may be
// empty. Progress comes when the run's files are known (0 done), then at
// most every tenth of a second, and once all are done.
struct ImportObserver {
  std::function<void(int64_t files_done, int64_t files_total, int64_t sessions_written)> progress;
  // A conversation was stored for the first time or gained messages.
  std::function<void(const std::string& conversation_id)> written;
};

// Sessions of one run by what became of them.
struct ImportCounts {
  int64_t imported = 0;  // stored for the first time
  int64_t updated = 0;   // stored before, and grown or rewritten since
  int64_t failed = 0;    // could not be read or written (each logged as a warning)
};

// The plan for an absolute folder. The kind comes from words in the path,
// the provider's name and type ("antigravity", then "codex", then "claude",
// then "gemini", any letter case, also inside longer words), else the
// folder's layout; kAuto when nothing fits. "gemini" comes last: the
// Antigravity roots live under ~/.gemini, and every folder the other kinds
// took before keeps its kind. Codex reads the folder itself when it holds rollouts
// (directly or three levels down), else the sessions under ~/.codex/sessions
// run in the folder. Each layout is probed at most once.
[[nodiscard]] ImportPlan DetectImportPlan(const std::string& path, const db::Provider& provider);

// Runs the plan's reader; a kAuto plan fails with "no supported chat store
// found at <root>". Other failures are those of the readers below.
[[nodiscard]] base::Result<ImportCounts> RunImport(db::Store& store, const ImportPlan& plan,
                                                   const std::string& provider_id,
                                                   const ImportObserver& observer = {});

// The outcome of one import run.
struct ImportResult {
  ProviderKind kind = ProviderKind::kAuto;
  int64_t imported = 0;  // sessions stored for the first time in this run
  std::string path;      // absolute folder that was imported
  int64_t updated = 0;   // sessions stored before that grew or were rewritten
  int64_t failed = 0;    // sessions that could not be read or written
};

// The JSON form: {"provider_kind","imported","path","updated","failed"}, in
// this order.
void WriteJson(base::JsonWriter& writer, const ImportResult& result);

// Detects the folder's plan and runs it. A folder of the detected kind that
// yields nothing is not an error.
[[nodiscard]] base::Result<ImportResult> ImportProvider(db::Store& store,
                                                        const ImportFolder& folder,
                                                        const db::Provider& provider,
                                                        const ImportObserver& observer = {});
// The same for a folder the user typed, resolved first (ResolveImportFolder).
[[nodiscard]] base::Result<ImportResult> ImportProvider(db::Store& store, std::string_view text,
                                                        const db::Provider& provider);

// Codex rollouts of the folder's Codex plan (see DetectImportPlan). Returns
// the number of sessions written (grown files included). Fails only with
// "cannot scan Codex sessions: ..."; per-file problems are logged as warnings.
[[nodiscard]] base::Result<int64_t> ImportCodexSessions(db::Store& store, const std::string& folder,
                                                        const std::string& provider_id);

// Every *.jsonl file below `folder`, each one conversation; Claude Code's
// sub-agent transcripts are linked to their sessions. Returns the number of
// sessions written (grown files included). Fails only with "cannot scan
// Claude projects: ..."; per-file problems are logged as warnings.
[[nodiscard]] base::Result<int64_t> ImportClaudeProjects(db::Store& store,
                                                         const std::string& folder,
                                                         const std::string& provider_id);

// One session per sub-folder of the brain folder holding
// .system_generated/logs/transcript.jsonl (read when present) or
// overview.txt; `brain_folder` may also be the agent's folder holding brain/.
// Titles and repos come from conversation_summaries.db beside brain/ when it
// has the session. Counts first imports only. Fails only with "cannot read
// brain directory: ...".
[[nodiscard]] base::Result<int64_t> ImportAntigravityBrain(db::Store& store,
                                                           const std::string& brain_folder,
                                                           const std::string& provider_id);

// Gemini CLI sessions below `folder`: ~/.gemini/tmp, one project folder in
// it, or that project's chats/ folder. Each session (legacy JSON or JSONL,
// sub-agent chats included) is one conversation; grown, rewritten and rewound
// files are brought up to date. Fails only with "cannot read Gemini chats:
// ..."; per-file problems are logged as warnings.
[[nodiscard]] base::Result<int64_t> ImportGeminiSessions(db::Store& store,
                                                         const std::string& folder,
                                                         const std::string& provider_id);

// Layout tests of an absolute folder.
[[nodiscard]] bool HasAntigravitySessions(const std::string& folder);
[[nodiscard]] bool HasCodexSessions(const std::string& folder);
[[nodiscard]] bool HasCodexSessionsForCwd(const std::string& folder);
[[nodiscard]] bool HasClaudeSessions(const std::string& folder);
[[nodiscard]] bool HasGeminiSessions(const std::string& folder);

}  // namespace tessera::importer
