// Kind detection and the dispatch of an import to one reader.

#include "importer/importer.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/text.h"

namespace tessera {
namespace {

constexpr std::string_view kAntigravity = "antigravity";
constexpr std::string_view kCodex = "codex";
constexpr std::string_view kClaude = "claude";
constexpr std::string_view kAuto = "auto";

bool Contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

bool HasCodexSessionsForCwd(const std::string& folder) {
  auto files = importer::FindFiles(importer::DefaultCodexSessionRoot(), importer::IsRolloutFile);
  if (!files) return false;
  for (const std::string& file : *files) {
    const importer::CodexSession session = importer::ReadCodexMetadata(file);
    if (!session.error && importer::SamePath(session.meta.cwd, folder)) return true;
  }
  return false;
}

std::string DetectProviderKind(const std::string& path, const db::Provider& provider) {
  const std::string words =
      importer::ToLower(path + " " + provider.display_name + " " + provider.provider_type);
  if (Contains(words, kAntigravity) || HasAntigravitySessions(path)) {
    return std::string(kAntigravity);
  }
  if (Contains(words, kCodex) || HasCodexSessions(path) || HasCodexSessionsForCwd(path)) {
    return std::string(kCodex);
  }
  if (Contains(words, kClaude) || HasClaudeSessions(path)) return std::string(kClaude);
  return std::string(kAuto);
}

base::Result<int64_t> ImportBestEffort(db::Store& store, const std::string& path,
                                 const std::string& provider_id) {
  if (HasAntigravitySessions(path)) return ImportAntigravityBrain(store, path, provider_id);
  if (HasCodexSessions(path)) return ImportCodexSessions(store, path, provider_id);
  if (HasClaudeSessions(path)) return ImportClaudeProjects(store, path, provider_id);
  return base::Fail("no supported chat store found at " + path);
}

void WriteJson(base::JsonWriter& writer, const ImportResult& result) {
  writer.BeginObject();
  writer.Field("provider_kind", result.provider_kind);
  writer.Field("imported", result.imported);
  writer.Field("path", result.path);
  writer.EndObject();
}

base::Result<ImportResult> ImportProvider(db::Store& store, std::string_view folder,
                                    const db::Provider& provider) {
  auto path = importer::ResolvePath(folder);
  if (!path) return std::unexpected(path.error());
  std::string kind = DetectProviderKind(*path, provider);
  base::Result<int64_t> imported = kind == kCodex    ? ImportCodexSessions(store, *path, provider.id)
                             : kind == kClaude ? ImportClaudeProjects(store, *path, provider.id)
                             : kind == kAntigravity
                                 ? ImportAntigravityBrain(store, *path, provider.id)
                                 : ImportBestEffort(store, *path, provider.id);
  if (!imported) return std::unexpected(imported.error());
  return ImportResult{std::move(kind), *imported, std::move(*path)};
}

}  // namespace tessera
