// Provider and import endpoints.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "api/handlers.h"
#include "api/json_request.h"
#include "api/json_response.h"
#include "common/json_writer.h"
#include "db/queries.h"
#include "db/records_json.h"
#include "importer/importer.h"
#include "importer/paths.h"

namespace tessera::api {
namespace {

constexpr std::string_view kDefaultProviderType = "auto";
constexpr std::string_view kDefaultModel = "auto";
constexpr std::string_view kDefaultColor = "#0ea5e9";

void WriteImportResult(JsonWriter& writer, const ImportResult& result) {
  writer.BeginObject();
  writer.Field("provider_kind", result.ProviderKind);
  writer.Field("imported", result.Imported);
  writer.Field("path", result.Path);
  writer.EndObject();
}

Status AnswerImport(Response& response, const Result<ImportResult>& imported) {
  if (!imported) return AnswerError(response, 500, imported.error().message);
  JsonWriter writer;
  WriteImportResult(writer, *imported);
  return AnswerJson(response, 200, std::move(writer));
}

// "~/rest" and "~\rest" become the home folder joined with the rest, cleaned;
// any other text is kept exactly as typed.
std::string ExpandConfigDir(const std::string& folder) {
  if (!folder.starts_with("~/") && !folder.starts_with("~\\")) return folder;
  std::string home = importer::homeFolder().value_or("");
  std::string rest = folder.substr(2);
  if (home.empty() && rest.empty()) return "";
  return importer::joinPath(home, rest);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FillDefaults(Provider& provider) {
  if (provider.ProviderType.empty()) provider.ProviderType = kDefaultProviderType;
  if (provider.Model.empty()) provider.Model = kDefaultModel;
  if (provider.Color.empty()) provider.Color = kDefaultColor;
}

Status DecodeProvider(const Request& request, Provider& p) {
  JsonTextParser created_at = [&p](std::string_view text) -> Status {
    auto instant = ParseRfc3339(text);
    if (!instant) return std::unexpected(instant.error());
    p.CreatedAt = *instant;
    return {};
  };
  return DecodeJsonBody(request, {{"id", &p.ID},
                                  {"display_name", &p.DisplayName},
                                  {"provider_type", &p.ProviderType},
                                  {"api_key_encrypted", &p.APIKeyEncrypted},
                                  {"model", &p.Model},
                                  {"color", &p.Color},
                                  {"config_dir", &p.ConfigDir},
                                  {"session_glob", &p.SessionGlob},
                                  {"is_active", &p.IsActive},
                                  {"created_at", created_at}});
}

}  // namespace

Status handleGetProviders(db::Store& store, const Request& request, Response& response) {
  auto stats = db::GetProviderStats(store);
  if (!stats) return AnswerError(response, 500, stats.error().message);
  JsonWriter writer;
  WriteJson(writer, *stats);
  return AnswerJson(response, 200, std::move(writer));
}

Status handleAddProvider(db::Store& store, const Request& request, Response& response) {
  Provider provider;
  if (!DecodeProvider(request, provider)) return AnswerError(response, 400, "Invalid request body");
  if (provider.DisplayName.empty()) return AnswerError(response, 400, "Display name is required");
  if (!provider.ConfigDir.empty()) {
    std::string folder = ExpandConfigDir(provider.ConfigDir);
    if (!IsFolder(folder)) {
      return AnswerError(response, 400, "Config directory does not exist: " + folder);
    }
    provider.ConfigDir = folder;
  }
  FillDefaults(provider);
  if (auto added = db::AddProvider(store, provider); !added) {
    return AnswerError(response, 500, added.error().message);
  }

  std::optional<ImportResult> imported;
  std::string import_error;
  if (!provider.ConfigDir.empty()) {
    auto result = ImportProvider(store, provider.ConfigDir, provider);
    if (result) {
      imported = std::move(*result);
    } else {
      import_error = result.error().message;
    }
  }

  provider.APIKeyEncrypted.clear();  // the key never goes back out, not even sealed
  JsonWriter writer;
  writer.BeginObject();
  writer.Key("import");
  if (imported) {
    WriteImportResult(writer, *imported);
  } else {
    writer.Null();
  }
  writer.Field("import_error", import_error);
  writer.Key("provider");
  WriteJson(writer, provider);
  writer.EndObject();
  return AnswerJson(response, 201, std::move(writer));
}

Status handleDeleteProvider(db::Store& store, const Request& request, Response& response) {
  if (auto deleted = db::DeleteProvider(store, request.Param("id")); !deleted) {
    return AnswerError(response, 500, deleted.error().message);
  }
  response.status = 204;
  response.body.clear();
  return {};
}

Status handleSyncProvider(db::Store& store, const Request& request, Response& response) {
  auto provider = db::GetProvider(store, request.Param("id"));
  if (!provider) return AnswerError(response, 404, "provider not found");
  if (provider->ConfigDir.empty()) {
    return AnswerError(response, 400, "provider has no config directory to sync");
  }
  return AnswerImport(response, ImportProvider(store, provider->ConfigDir, *provider));
}

Status handleImport(db::Store& store, const Request& request, Response& response) {
  std::string path;
  std::string provider_id;
  if (!DecodeJsonBody(request, {{"path", &path}, {"provider_id", &provider_id}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  if (path.empty() || provider_id.empty()) {
    return AnswerError(response, 400, "path and provider_id are required");
  }
  auto provider = db::GetProvider(store, provider_id);
  if (!provider) return AnswerError(response, 404, "provider not found");
  return AnswerImport(response, ImportProvider(store, path, *provider));
}

}  // namespace tessera::api
