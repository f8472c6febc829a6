#pragma once
// The session importers: reading the log folders of AI coding agents (Codex
// CLI rollouts, Claude Code project logs and other role-tagged JSONL,
// Antigravity brain folders) into conversations and messages in the store.
//
// Every import runs synchronously on the caller's thread and may run beside
// other imports over the same store: each session is written in one
// transaction that takes the write lock before it reads how far the session
// is stored, so a message is never stored twice, and a session whose write
// fails leaves nothing behind and is tried again by the next import. A session
// file that grew since its last import gets exactly its new messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "base/result.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera {

// The outcome of one import run.
struct ImportResult {
  std::string provider_kind;  // "antigravity", "codex", "claude" or "auto"
  int64_t imported = 0;       // sessions written in this run (see each reader)
  std::string path;           // absolute folder that was imported
};

// The JSON form: {"provider_kind":...,"imported":...,"path":...}, in this order.
void WriteJson(base::JsonWriter& writer, const ImportResult& result);

// Resolves the folder text, detects its kind and runs that reader. Fails,
// with no result, with the error of resolvePath ("path is required", "path is
// not a directory: <path>", or the platform's error), or of the reader
// ("cannot scan Codex sessions: ...", "cannot scan Claude projects: ...",
// "cannot read brain directory: ...", "no supported chat store found at
// <path>"). A folder of the detected kind that yields nothing is not an error.
base::Result<ImportResult> ImportProvider(db::Store& store, std::string_view folder,
                                    const db::Provider& provider);

// The kind of an absolute folder: words in the path, the provider's name and
// type ("antigravity", then "codex", then "claude", any letter case, also
// inside longer words), else the folder's layout; "auto" when nothing fits.
std::string DetectProviderKind(const std::string& path, const db::Provider& provider);

// Runs the first reader whose layout test the folder passes; fails with "no
// supported chat store found at <path>" when none does.
base::Result<int64_t> ImportBestEffort(db::Store& store, const std::string& path,
                                 const std::string& provider_id);

// Codex rollouts: `folder` is a sessions root when it holds rollout-*.jsonl
// files directly or three levels down; otherwise the sessions under
// ~/.codex/sessions that were run in `folder` are imported. Returns the
// number of sessions written (grown files included). Fails only with "cannot
// scan Codex sessions: ..."; per-file problems are logged as warnings.
base::Result<int64_t> ImportCodexSessions(db::Store& store, const std::string& folder,
                                    const std::string& provider_id);

// Every *.jsonl file below `folder`, each one conversation. Logs nothing.
// Fails only with "cannot scan Claude projects: ...".
base::Result<int64_t> ImportClaudeProjects(db::Store& store, const std::string& folder,
                                     const std::string& provider_id);

// One session per sub-folder of the brain folder holding
// .system_generated/logs/overview.txt. Counts first imports only. Fails only
// with "cannot read brain directory: ...".
base::Result<int64_t> ImportAntigravityBrain(db::Store& store, const std::string& brain_folder,
                                       const std::string& provider_id);

// Layout tests of an absolute folder.
bool HasAntigravitySessions(const std::string& folder);
bool HasCodexSessions(const std::string& folder);
bool HasCodexSessionsForCwd(const std::string& folder);
bool HasClaudeSessions(const std::string& folder);

}  // namespace tessera
