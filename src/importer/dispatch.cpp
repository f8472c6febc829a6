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

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

bool hasCodexSessionsForCWD(const std::string& folder) {
  auto files = importer::findFiles(importer::defaultCodexSessionRoot(), importer::isRolloutFile);
  if (!files) return false;
  for (const std::string& file : *files) {
    const importer::CodexSession session = importer::readCodexMetadata(file);
    if (!session.error && importer::samePath(session.meta.cwd, folder)) return true;
  }
  return false;
}

std::string DetectProviderKind(const std::string& path, const Provider& provider) {
  const std::string words =
      importer::toLower(path + " " + provider.DisplayName + " " + provider.ProviderType);
  if (contains(words, kAntigravity) || hasAntigravitySessions(path)) {
    return std::string(kAntigravity);
  }
  if (contains(words, kCodex) || hasCodexSessions(path) || hasCodexSessionsForCWD(path)) {
    return std::string(kCodex);
  }
  if (contains(words, kClaude) || hasClaudeSessions(path)) return std::string(kClaude);
  return std::string(kAuto);
}

Result<int64_t> ImportBestEffort(db::Store& store, const std::string& path,
                                 const std::string& provider_id) {
  if (hasAntigravitySessions(path)) return ImportAntigravityBrain(store, path, provider_id);
  if (hasCodexSessions(path)) return ImportCodexSessions(store, path, provider_id);
  if (hasClaudeSessions(path)) return ImportClaudeProjects(store, path, provider_id);
  return Fail("no supported chat store found at " + path);
}

void WriteJson(JsonWriter& writer, const ImportResult& result) {
  writer.BeginObject();
  writer.Field("provider_kind", result.ProviderKind);
  writer.Field("imported", result.Imported);
  writer.Field("path", result.Path);
  writer.EndObject();
}

Result<ImportResult> ImportProvider(db::Store& store, std::string_view folder,
                                    const Provider& provider) {
  auto path = importer::resolvePath(folder);
  if (!path) return std::unexpected(path.error());
  std::string kind = DetectProviderKind(*path, provider);
  Result<int64_t> imported = kind == kCodex    ? ImportCodexSessions(store, *path, provider.ID)
                             : kind == kClaude ? ImportClaudeProjects(store, *path, provider.ID)
                             : kind == kAntigravity
                                 ? ImportAntigravityBrain(store, *path, provider.ID)
                                 : ImportBestEffort(store, *path, provider.ID);
  if (!imported) return std::unexpected(imported.error());
  return ImportResult{std::move(kind), *imported, std::move(*path)};
}

}  // namespace tessera
