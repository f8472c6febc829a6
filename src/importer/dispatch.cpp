// Kind detection, the import plan and the dispatch of an import to one reader.

#include "importer/importer.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kAntigravity = "antigravity";
constexpr std::string_view kCodex = "codex";
constexpr std::string_view kClaude = "claude";
constexpr std::string_view kGemini = "gemini";
constexpr std::string_view kAuto = "auto";

bool Contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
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

ImportPlan DetectImportPlan(const std::string& path, const db::Provider& provider) {
  const std::string words =
      ToLower(path + " " + provider.display_name + " " + provider.provider_type);
  if (Contains(words, kAntigravity) || HasAntigravitySessions(path)) {
    return {ProviderKind::kAntigravity, path, ""};
  }
  // Probing the folder for rollouts also decides the Codex root.
  ImportPlan codex = CodexPlan(path);
  if (codex.filter.empty() || Contains(words, kCodex) || HasCodexSessionsForCwd(path)) {
    return codex;
  }
  if (Contains(words, kClaude) || HasClaudeSessions(path)) return {ProviderKind::kClaude, path, ""};
  if (Contains(words, kGemini) || HasGeminiSessions(path)) return {ProviderKind::kGemini, path, ""};
  return {ProviderKind::kAuto, path, ""};
}

base::Result<int64_t> RunImport(db::Store& store, const ImportPlan& plan,
                                const std::string& provider_id) {
  switch (plan.kind) {
    case ProviderKind::kCodex:
      return ImportCodexPlan(store, plan, provider_id);
    case ProviderKind::kClaude:
      return ImportClaudePlan(store, plan, provider_id);
    case ProviderKind::kAntigravity:
      return ImportAntigravityPlan(store, plan, provider_id);
    case ProviderKind::kGemini:
      return ImportGeminiPlan(store, plan, provider_id);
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
  writer.EndObject();
}

base::Result<ImportResult> ImportProvider(db::Store& store, const ImportFolder& folder,
                                          const db::Provider& provider) {
  const ImportPlan plan = DetectImportPlan(folder.path, provider);
  auto imported = RunImport(store, plan, provider.id);
  if (!imported) return std::unexpected(imported.error());
  return ImportResult{plan.kind, *imported, folder.path};
}

base::Result<ImportResult> ImportProvider(db::Store& store, std::string_view text,
                                          const db::Provider& provider) {
  auto folder = ResolveImportFolder(text);
  if (!folder) return std::unexpected(folder.error());
  return ImportProvider(store, *folder, provider);
}

base::Result<int64_t> ImportCodexSessions(db::Store& store, const std::string& folder,
                                          const std::string& provider_id) {
  return ImportCodexPlan(store, CodexPlan(folder), provider_id);
}

base::Result<int64_t> ImportClaudeProjects(db::Store& store, const std::string& folder,
                                           const std::string& provider_id) {
  return ImportClaudePlan(store, {ProviderKind::kClaude, folder, ""}, provider_id);
}

base::Result<int64_t> ImportGeminiSessions(db::Store& store, const std::string& folder,
                                           const std::string& provider_id) {
  return ImportGeminiPlan(store, {ProviderKind::kGemini, folder, ""}, provider_id);
}

base::Result<int64_t> ImportAntigravityBrain(db::Store& store, const std::string& brain_folder,
                                             const std::string& provider_id) {
  return ImportAntigravityPlan(store, {ProviderKind::kAntigravity, brain_folder, ""}, provider_id);
}

}  // namespace tessera::importer
