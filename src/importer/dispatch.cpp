// Kind detection, the import plan and the dispatch of an import to one reader.

#include <chrono>

#include "importer/importer.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

// These words do two jobs: KindName hands them out, and DetectImportPlan looks for them in
// lower-cased text, so one with a capital letter would no longer be found there.
constexpr std::string_view kAntigravity = "antigravity";
constexpr std::string_view kCodex = "codex";
constexpr std::string_view kClaude = "claude";
constexpr std::string_view kGemini = "gemini";
constexpr std::string_view kAuto = "auto";

// Plain substring search with no word boundaries: "codex" is also found in "/home/me/codex-notes".
bool Contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

// Progress more often than this only costs the listeners.
constexpr int64_t kProgressEveryMs = 100;

// Steady clock, so only differences between two readings mean anything, and a change of the system
// time can't stretch or cut the progress interval.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// `inner` is `outer` or below it.
bool AtOrBelow(std::string_view inner, std::string_view outer) {
  // The character after the prefix must be a slash, or "/a/bc" would count as below "/a/b". The
  // size comparison comes first so that the index stays inside `inner` when both are equal; an
  // `outer` such as "/" already ends in its slash.
  return inner.starts_with(outer) &&
         (inner.size() == outer.size() || inner[outer.size()] == '/' || outer.ends_with('/'));
}

// The legacy entry points count what they always counted: every session
// written, or only the new ones for Antigravity.
base::Result<int64_t> Written(const base::Result<ImportCounts>& counts) {
  if (!counts) return std::unexpected(counts.error());
  // Files that failed are left out of the sum, so a caller of these entry points can't tell them
  // from files passed over.
  return counts->imported + counts->updated;
}

}  // namespace

std::string_view KindName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::kCodex:
      return kCodex;
    case ProviderKind::kClaude:
      return kClaude;
    case ProviderKind::kAntigravity:
      return kAntigravity;
    case ProviderKind::kGemini:
      return kGemini;
    case ProviderKind::kAuto:
      break;
  }
  return kAuto;
}

base::Result<ImportFolder> ResolveImportFolder(std::string_view text) {
  auto path = ResolvePath(text);
  if (!path) return std::unexpected(path.error());
  return ImportFolder{std::move(*path)};
}

ConfigFolder ResolveConfigFolder(std::string_view config_dir) {
  ConfigFolder config{ExpandHome(config_dir)};
  // A path that is no directory is not an error here: is_folder turns false and `folder` keeps its
  // initial value. `folder` holds an error only when a directory exists but its absolute path
  // can't be had.
  config.is_folder = IsDirectory(config.expanded);
  if (config.is_folder) {
    auto absolute = AbsolutePath(config.expanded);
    if (absolute) {
      config.folder = ImportFolder{std::move(*absolute)};
    } else {
      config.folder = std::unexpected(absolute.error());
    }
  }
  return config;
}

// Looks through the default Codex session store, not through `folder`, for a session whose
// recorded working folder is `folder`. It stops at the first match, but without one it reads the
// metadata of each rollout file.
bool HasCodexSessionsForCwd(const std::string& folder) {
  for (const std::string& root : CodexRoots(DefaultCodexSessionRoot())) {
    auto files = FindFiles(root, IsRolloutFile);
    if (!files) return false;
    for (const std::string& file : *files) {
      const CodexSession session = ReadCodexMetadata(file);
      if (!session.error && SamePath(session.meta.cwd, folder)) return true;
    }
  }
  return false;
}

// The first kind that matches wins, in the order Antigravity, Codex, Claude, Gemini, and a word in
// the path or the provider's names counts as much as session files on disk. So "/home/me/.claude"
// with the display name "Codex" gets the Codex plan, unless Antigravity sessions are found there.
ImportPlan DetectImportPlan(const std::string& path, const db::Provider& provider) {
  const std::string words =
      ToLower(path + " " + provider.display_name + " " + provider.provider_type);
  if (Contains(words, kAntigravity) || HasAntigravitySessions(path)) {
    return {ProviderKind::kAntigravity, path, ""};
  }
  // Probing the folder for rollouts also decides the Codex root.
  ImportPlan codex = CodexPlan(path);
  // The session search stands last because it opens files; the two cheaper tests often spare it.
  if (codex.filter.empty() || Contains(words, kCodex) || HasCodexSessionsForCwd(path)) {
    return codex;
  }
  if (Contains(words, kClaude) || HasClaudeSessions(path)) return {ProviderKind::kClaude, path, ""};
  if (Contains(words, kGemini) || HasGeminiSessions(path)) return {ProviderKind::kGemini, path, ""};
  // Not a failure yet: RunImport turns a kAuto plan into the error.
  return {ProviderKind::kAuto, path, ""};
}

std::vector<std::string> WalkedFolders(const ImportPlan& plan) {
  if (plan.kind == ProviderKind::kCodex) return CodexRoots(plan.root);
  return {plan.root};
}

bool PlanWants(const ImportPlan& plan, std::string_view path) {
  if (plan.only.empty()) return true;
  for (const std::string& wanted : plan.only) {
    // Tested both ways so that folders on the way to a wanted path pass too. With "/s/a" wanted,
    // "/s/a/x.jsonl" passes as below it and "/s" as above it, while "/s/b" does not.
    if (AtOrBelow(path, wanted) || AtOrBelow(wanted, path)) return true;
  }
  return false;
}

FileImport FileImportOf(const WriteReport& report) {
  switch (report.outcome) {
    case WriteOutcome::kFirstImport:
      return {FileOutcome::kNew, report.conversation_id};
    case WriteOutcome::kGrown:
      return {FileOutcome::kUpdated, report.conversation_id};
    case WriteOutcome::kConversationFailed:
    case WriteOutcome::kMessageFailed:
      return FailedFile();
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      break;
  }
  // The default value, the same one a reader such as ImportGeminiFile returns for a file it skips.
  return {};
}

// Call before the first Count, which compares against this total. The forced report reaches the
// listener even when there are no files.
void ImportTally::Begin(int64_t files_total) {
  files_total_ = files_total;
  Report(true);
}

// Expects one call per file, passed over and failed ones included; otherwise files_done_ never
// meets the total and the closing report is not forced.
void ImportTally::Count(const FileImport& file) {
  ++files_done_;
  switch (file.outcome) {
    case FileOutcome::kNew:
      ++counts_.imported;
      break;
    case FileOutcome::kUpdated:
      ++counts_.updated;
      break;
    case FileOutcome::kFailed:
      ++counts_.failed;
      break;
    case FileOutcome::kPassed:
      break;
  }
  if (!file.conversation_id.empty() && observer_.written) observer_.written(file.conversation_id);
  // The last file is reported whatever the interval: with three files done within 20 ms, the
  // listener hears 0 and 3, not 1 and 2.
  Report(files_done_ == files_total_);
}

void ImportTally::Report(bool force) {
  if (!observer_.progress) return;
  const int64_t now = NowMs();
  if (!force && now - last_reported_at_ms_ < kProgressEveryMs) return;
  // Forced reports restart the interval as well.
  last_reported_at_ms_ = now;
  observer_.progress(files_done_, files_total_, counts_.imported + counts_.updated);
}

base::Result<ImportCounts> RunImport(db::Store& store, const ImportPlan& plan,
                                     const std::string& provider_id,
                                     const ImportObserver& observer) {
  switch (plan.kind) {
    case ProviderKind::kCodex:
      return ImportCodexPlan(store, plan, provider_id, observer);
    case ProviderKind::kClaude:
      return ImportClaudePlan(store, plan, provider_id, observer);
    case ProviderKind::kAntigravity:
      return ImportAntigravityPlan(store, plan, provider_id, observer);
    case ProviderKind::kGemini:
      return ImportGeminiPlan(store, plan, provider_id, observer);
    case ProviderKind::kAuto:
      break;
  }
  return base::Fail("no supported chat store found at " + plan.root);
}

void WriteJson(base::JsonWriter& writer, const ImportResult& result) {
  writer.BeginObject();
  writer.Field("provider_kind", KindName(result.kind));
  writer.Field("imported", result.imported);
  writer.Field("path", result.path);
  writer.Field("updated", result.updated);
  writer.Field("failed", result.failed);
  writer.EndObject();
}

base::Result<ImportResult> ImportProvider(db::Store& store, const ImportFolder& folder,
                                          const db::Provider& provider,
                                          const ImportObserver& observer) {
  const ImportPlan plan = DetectImportPlan(folder.path, provider);
  auto counts = RunImport(store, plan, provider.id, observer);
  if (!counts) return std::unexpected(counts.error());
  // The path is the folder asked for, not plan.root, which CodexPlan may have set elsewhere.
  // Single failed files show up in `failed` while the import itself still succeeds.
  return ImportResult{plan.kind, counts->imported, folder.path, counts->updated, counts->failed};
}

base::Result<ImportResult> ImportProvider(db::Store& store, std::string_view text,
                                          const db::Provider& provider) {
  auto folder = ResolveImportFolder(text);
  if (!folder) return std::unexpected(folder.error());
  return ImportProvider(store, *folder, provider);
}

base::Result<int64_t> ImportCodexSessions(db::Store& store, const std::string& folder,
                                          const std::string& provider_id) {
  // No kind detection here, but CodexPlan still picks the root and the filter from the folder.
  return Written(ImportCodexPlan(store, CodexPlan(folder), provider_id, {}));
}

base::Result<int64_t> ImportClaudeProjects(db::Store& store, const std::string& folder,
                                           const std::string& provider_id) {
  return Written(ImportClaudePlan(store, {ProviderKind::kClaude, folder, ""}, provider_id, {}));
}

base::Result<int64_t> ImportGeminiSessions(db::Store& store, const std::string& folder,
                                           const std::string& provider_id) {
  return Written(ImportGeminiPlan(store, {ProviderKind::kGemini, folder, ""}, provider_id, {}));
}

base::Result<int64_t> ImportAntigravityBrain(db::Store& store, const std::string& brain_folder,
                                             const std::string& provider_id) {
  auto counts =
      ImportAntigravityPlan(store, {ProviderKind::kAntigravity, brain_folder, ""}, provider_id, {});
  if (!counts) return std::unexpected(counts.error());
  // With 3 new and 2 updated sessions this gives 3, where the other legacy entry points give 5.
  return counts->imported;
}

}  // namespace tessera::importer
