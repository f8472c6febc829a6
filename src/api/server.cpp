/*
 * Binds each API path to its handler function and hands the finished table to the HTTP server.
 * Handlers come in two kinds: those that need just the store, and those that also work on the
 * provider imports and get the server's ProviderContext. The constructor first settles which
 * imports to use, then fills the table, so everything the routes refer to exists before the first
 * request.
 */
#include "api/server.h"

#include <utility>

#include "api/handlers.h"

namespace tessera::api {

namespace {

// Runs while `providers_` is being initialised and writes to `own_events_` and `own_imports_`, so
// both must stay declared before `providers_` in the class. The hub is made first because the
// imports are built on a reference to it.
watch::ProviderImports& ImportsOf(db::Store& store, watch::ProviderImports* given,
                                  std::unique_ptr<watch::EventHub>& own_events,
                                  std::unique_ptr<watch::ProviderImports>& own_imports) {
  if (given != nullptr) return *given;
  own_events = std::make_unique<watch::EventHub>();
  own_imports = std::make_unique<watch::ProviderImports>(store, *own_events);
  return *own_imports;
}

}  // namespace

Server::Server(db::Store& store, FileTree dashboard_files, watch::ProviderImports* imports,
               std::function<void()> providers_changed)
    : providers_{ImportsOf(store, imports, own_events_, own_imports_),
                 std::move(providers_changed)} {
  SetupRoutes(store, std::move(dashboard_files));
}

// The order of this table decides which route answers and what 405 answers
// list in Allow; later routes are added in their place, never appended
// after the files.
void Server::SetupRoutes(db::Store& store, FileTree dashboard_files) {
  using StoreHandler = base::Status (*)(db::Store&, const Request&, Response&);
  auto add = [&](std::string_view method, std::string_view path, StoreHandler handler) {
    // The route outlives this call: it refers to the caller's store itself and holds the function
    // pointer by value.
    router_.Add(method, path, [&store, handler](const Request& request, Response& response) {
      return handler(store, request, response);
    });
  };
  using ProviderHandler = base::Status (*)(ProviderContext&, const Request&, Response&);
  auto add_provider_route = [&](std::string_view method, std::string_view path,
                                ProviderHandler handler) {
    // Reaches `providers_` through `this`, so the Server must stay at its address; with its
    // copying deleted, it cannot be moved away either.
    router_.Add(method, path, [this, handler](const Request& request, Response& response) {
      return handler(providers_, request, response);
    });
  };
  add("GET", "/api/status", HandleStatus);
  add("GET", "/api/providers", HandleGetProviders);
  add_provider_route("POST", "/api/providers", HandleAddProvider);
  add_provider_route("POST", "/api/providers/:id/sync", HandleSyncProvider);
  add_provider_route("DELETE", "/api/providers/:id", HandleDeleteProvider);
  add_provider_route("PATCH", "/api/providers/:id", HandleEditProvider);
  add("GET", "/api/conversations", HandleGetConversations);
  add("GET", "/api/conversations/:id", HandleGetConversation);
  add("GET", "/api/conversations/:id/messages", HandleGetMessages);
  add("GET", "/api/handoffs", HandleGetHandoffs);
  add("GET", "/api/handoffs/:id/download", HandleDownloadHandoff);
  add("POST", "/api/handoffs/generate", HandleGenerateHandoff);
  add_provider_route("POST", "/api/import", HandleImport);
  add("GET", "/api/preferences", HandleGetPreferences);
  add("POST", "/api/preferences", HandleAddPreference);
  add("PATCH", "/api/preferences/:id", HandleUpdatePreference);
  add("DELETE", "/api/preferences/:id", HandleDeletePreference);
  add("GET", "/api/settings", HandleGetSettings);
  add("PATCH", "/api/settings", HandleUpdateSettings);
  add("GET", "/api/search", HandleSearch);
  router_.Add("GET", "/api/events", [this](const Request& request, Response& response) {
    // The hub is taken from the imports in use, so events come from the right one whether the
    // imports were given or are the server's own.
    return HandleEvents(providers_.imports.Hub(), request, response);
  });
  router_.ServeFiles(std::move(dashboard_files));
}

}  // namespace tessera::api
