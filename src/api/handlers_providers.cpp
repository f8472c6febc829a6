// Provider and import endpoints.

#include <simdjson.h>

#include <filesystem>
#include <optional>
#include <string>

#include "api/handlers.h"
#include "api/json_request.h"
#include "api/json_response.h"
#include "base/json_writer.h"
#include "db/queries.h"
#include "db/records_json.h"
#include "importer/importer.h"

namespace tessera::api {
namespace {

constexpr std::string_view kDefaultProviderType = "auto";
constexpr std::string_view kDefaultModel = "auto";
constexpr std::string_view kDefaultColor = "#0ea5e9";

// Fills only fields that are still empty, so values from the request win. The display name has no
// default; the caller has to refuse an empty one itself.
void FillDefaults(db::Provider& provider) {
  if (provider.provider_type.empty()) provider.provider_type = kDefaultProviderType;
  if (provider.model.empty()) provider.model = kDefaultModel;
  if (provider.color.empty()) provider.color = kDefaultColor;
}

base::Status DecodeProvider(const Request& request, db::Provider& p) {
  // Text members are copied straight into the record, but a time has to be parsed first. A
  // malformed time makes the whole decode fail, and the caller answers 400. The parser holds a
  // reference to p, so it must not outlive this call.
  JsonTextParser created_at = [&p](std::string_view text) -> base::Status {
    auto instant = base::ParseRfc3339(text);
    if (!instant) return std::unexpected(instant.error());
    p.created_at = *instant;
    return {};
  };
  return DecodeJsonBody(request, {{"id", &p.id},
                                  {"display_name", &p.display_name},
                                  {"provider_type", &p.provider_type},
                                  {"api_key_encrypted", &p.api_key_encrypted},
                                  {"model", &p.model},
                                  {"color", &p.color},
                                  {"config_dir", &p.config_dir},
                                  {"session_glob", &p.session_glob},
                                  {"is_active", &p.is_active},
                                  {"watch", &p.watch},
                                  {"created_at", created_at}});
}

// The one path a folder is known by when two providers are compared: its
// absolute form with links resolved, so "~/x", "/home/me/x/" and a link to
// it are one folder. Empty when the folder cannot be resolved.
std::string FolderIdentity(const std::string& config_dir) {
  importer::ConfigFolder config = importer::ResolveConfigFolder(config_dir);
  // An empty identity means "unknown", and callers must not treat two empty identities as the same
  // folder.
  if (!config.folder) return {};
  std::error_code ec;
  // weakly_canonical follows links in the part of the path that exists and tidies the rest. If it
  // fails, the absolute path still serves for comparison, though links in it stay unresolved.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(config.folder->path, ec);
  return ec ? config.folder->path : resolved.string();
}

// The folder another provider already reads, when `config_dir` resolves to
// it; empty otherwise. Re-pointing is rare and done by hand, so this check
// reads the providers before the update rather than inside its transaction.
std::string FolderTakenByAnother(db::Store& store, std::string_view id,
                                 const std::string& config_dir) {
  const std::string wanted = FolderIdentity(config_dir);
  // Without an identity there is nothing to compare, so no conflict is reported.
  if (wanted.empty()) return {};
  auto providers = db::GetProviders(store);
  if (!providers) return {};
  for (const db::Provider& other : *providers) {
    // The provider being edited is left out, so saving its own folder again is no conflict. Each
    // remaining folder goes through the same resolution as the wanted one, because the stored text
    // may spell one folder in several ways.
    if (other.id != id && !other.config_dir.empty() && FolderIdentity(other.config_dir) == wanted) {
      return wanted;
    }
  }
  return {};
}

// Call this only after the store holds the change, since those who are told may read the providers
// again. The callback is tested first because calling an empty std::function throws.
void ProvidersChanged(ProviderContext& context, std::string_view id) {
  context.imports.ProviderChanged(id);
  if (context.providers_changed) context.providers_changed();
}

// What an edit may change; an absent (or null) member leaves its field as
// stored. Members are read through parsers so that presence is known.
struct ProviderEdit {
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::optional<bool> watch;
};

// The returned parser writes through a reference, so the field must outlive the decode. An empty
// string still sets the field: {"path": ""} gives a present, empty path, while leaving "path" out
// gives no value at all.
JsonTextParser SetText(std::optional<std::string>& field) {
  return [&field](std::string_view text) -> base::Status {
    field = std::string(text);
    return {};
  };
}

base::Status DecodeProviderEdit(const Request& request, ProviderEdit& edit) {
  return DecodeJsonBody(request, {{"name", SetText(edit.name)},
                                  {"path", SetText(edit.path)},
                                  {"watch", &edit.watch}});
}

}  // namespace

base::Status HandleGetProviders(db::Store& store, const Request& /*request*/, Response& response) {
  return AnswerRecords(response, db::GetProviderStats(store));
}

base::Status HandleAddProvider(ProviderContext& context, const Request& request,
                               Response& response) {
  db::Store& store = context.imports.Store();
  db::Provider provider;
  if (!DecodeProvider(request, provider)) return AnswerError(response, 400, "Invalid request body");
  if (provider.display_name.empty()) return AnswerError(response, 400, "Display name is required");
  // The folder is resolved once: the provider stores its expanded form and
  // the import takes its absolute form.
  std::optional<importer::ConfigFolder> config;
  // A provider may be added without a folder. Then config stays empty, no import is run, and the
  // answer carries a null "import" with an empty "import_error".
  if (!provider.config_dir.empty()) {
    config = importer::ResolveConfigFolder(provider.config_dir);
    if (!config->is_folder) {
      return AnswerError(response, 400, "Config directory does not exist: " + config->expanded);
    }
    // From here on the record holds the expanded form, which is what gets stored and what the
    // answer shows.
    provider.config_dir = config->expanded;
  }
  FillDefaults(provider);
  // The identity is left empty when there is no folder or its absolute form could not be found.
  // FolderIdentity is also handed to the store call, so that the folders of existing providers are
  // put in the same form before they are compared.
  const std::string identity = config && config->folder ? FolderIdentity(config->folder->path) : "";
  auto added = db::AddProviderForFolder(store, provider, identity, FolderIdentity);
  if (!added) return AnswerError(response, 500, added.error().message);
  // Two layers are checked: the outer one says whether the store call worked, the inner one holds
  // a value when another provider already has the folder. Only an empty inner value means that the
  // provider was added.
  if (added->has_value()) {
    return AnswerError(response, 409,
                       "Another provider already reads this folder: " + config->folder->path);
  }
  // The dashboard lists the provider while its first import runs.
  context.imports.ProviderChanged(provider.id);

  std::optional<importer::ImportResult> imported;
  std::string import_error;
  // The provider is already stored at this point, so neither an unresolved folder nor a failed
  // import undoes it. The answer is still 201, and the reason travels in "import_error".
  if (config && !config->folder) {
    import_error = config->folder.error().message;
  } else if (config) {
    auto result = context.imports.Import(*config->folder, provider);
    if (result) {
      imported = std::move(*result);
    } else {
      import_error = result.error().message;
    }
  }

  // Watching starts once the first import has ended, so that import's answer
  // counts every session the folder held.
  if (context.providers_changed) context.providers_changed();
  provider.api_key_encrypted.clear();  // the key never goes back out, not even sealed
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Key("import");
  // "import" is written in either case, as null when no import succeeded, so clients can rely on
  // the member being there.
  if (imported) {
    WriteJson(writer, *imported);
  } else {
    writer.Null();
  }
  writer.Field("import_error", import_error);
  writer.Key("provider");
  WriteJson(writer, provider);
  writer.EndObject();
  return AnswerJson(response, 201, std::move(writer));
}

base::Status HandleEditProvider(ProviderContext& context, const Request& request,
                                Response& response) {
  db::Store& store = context.imports.Store();
  const std::string id(request.Param("id"));
  // The stored record is loaded first and the edits are laid over it, so fields that an edit
  // cannot name keep their values. Nothing is saved until every check has passed; a refused path
  // also discards a new name sent with it.
  auto provider = db::GetProvider(store, id);
  if (!provider) {
    if (provider.error().kind == base::ErrorKind::kNoRows) {
      return AnswerError(response, 404, "provider not found");
    }
    return AnswerError(response, 500, provider.error().message);
  }
  ProviderEdit edit;
  if (!DecodeProviderEdit(request, edit)) return AnswerError(response, 400, "Invalid request body");
  // The same checks, in the same words, as adding a provider.
  if (edit.name) {
    if (edit.name->empty()) return AnswerError(response, 400, "Display name is required");
    provider->display_name = std::move(*edit.name);
  }
  if (edit.path) {
    // An empty path is a valid edit: it skips the folder checks and detaches the provider from its
    // folder.
    if (!edit.path->empty()) {
      importer::ConfigFolder config = importer::ResolveConfigFolder(*edit.path);
      if (!config.is_folder) {
        return AnswerError(response, 400, "Config directory does not exist: " + config.expanded);
      }
      if (auto taken = FolderTakenByAnother(store, id, *edit.path); !taken.empty()) {
        return AnswerError(response, 409, "Another provider already reads this folder: " + taken);
      }
      *edit.path = config.expanded;
    }
    provider->config_dir = std::move(*edit.path);
  }
  // The optional is tested for presence, not for its value, so "watch": false does turn watching
  // off.
  if (edit.watch) provider->watch = *edit.watch;
  if (auto updated = db::UpdateProvider(store, *provider); !updated) {
    // The provider can be deleted by another request between the read above and this update, so
    // "not found" has to be handled a second time.
    if (updated.error().kind == base::ErrorKind::kNoRows) {
      return AnswerError(response, 404, "provider not found");
    }
    return AnswerError(response, 500, updated.error().message);
  }
  ProvidersChanged(context, id);
  // The key is cleared only after the update because the same record was just handed to the store;
  // clearing it earlier would pass an empty key there.
  provider->api_key_encrypted.clear();
  return AnswerRecord(response, *provider);
}

base::Status HandleDeleteProvider(ProviderContext& context, const Request& request,
                                  Response& response) {
  if (auto deleted = db::DeleteProvider(context.imports.Store(), request.Param("id")); !deleted) {
    return AnswerError(response, 500, deleted.error().message);
  }
  // The notice follows the delete, so anyone who reads the providers in response no longer finds
  // this one.
  ProvidersChanged(context, request.Param("id"));
  response.status = 204;
  return {};
}

base::Status HandleSyncProvider(ProviderContext& context, const Request& request,
                                Response& response) {
  db::Store& store = context.imports.Store();
  auto provider = db::GetProvider(store, request.Param("id"));
  if (!provider) return AnswerError(response, 404, "provider not found");
  // Checked before the folder is resolved, so a provider without a folder gets a clear 400 instead
  // of a path error.
  if (provider->config_dir.empty()) {
    return AnswerError(response, 400, "provider has no config directory to sync");
  }
  auto folder = importer::ResolveImportFolder(provider->config_dir);
  if (!folder) return AnswerError(response, 500, folder.error().message);
  // The import runs within the request, so the client waits for it and receives its result.
  return AnswerRecords(response, context.imports.Import(*folder, *provider));
}

base::Status HandleImport(ProviderContext& context, const Request& request, Response& response) {
  db::Store& store = context.imports.Store();
  std::string path;
  std::string provider_id;
  if (!DecodeJsonBody(request, {{"path", &path}, {"provider_id", &provider_id}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  // Members missing from the body leave their strings empty, so this one test covers both absent
  // and empty values.
  if (path.empty() || provider_id.empty()) {
    return AnswerError(response, 400, "path and provider_id are required");
  }
  auto provider = db::GetProvider(store, provider_id);
  if (!provider) return AnswerError(response, 404, "provider not found");
  // The folder comes from the request, not from the provider's own config_dir. Sessions from any
  // folder can thus be imported for a provider, and this handler leaves the provider's stored
  // folder as it is.
  auto folder = importer::ResolveImportFolder(path);
  if (!folder) return AnswerError(response, 500, folder.error().message);
  return AnswerRecords(response, context.imports.Import(*folder, *provider));
}

}  // namespace tessera::api
