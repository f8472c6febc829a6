#include "api/server.h"

#include <utility>

#include "api/handlers.h"

namespace tessera::api {

Server::Server(db::Store& store, FileTree dashboard_files) {
  SetupRoutes(store, std::move(dashboard_files));
}

// The order of this table decides which route answers and what 405 answers
// list in Allow; later routes are added in their place, never appended
// after the files.
void Server::SetupRoutes(db::Store& store, FileTree dashboard_files) {
  using StoreHandler = base::Status (*)(db::Store&, const Request&, Response&);
  auto add = [&](std::string_view method, std::string_view path, StoreHandler handler) {
    router_.Add(method, path, [&store, handler](const Request& request, Response& response) {
      return handler(store, request, response);
    });
  };
  add("GET", "/api/status", HandleStatus);
  add("GET", "/api/providers", HandleGetProviders);
  add("POST", "/api/providers", HandleAddProvider);
  add("POST", "/api/providers/:id/sync", HandleSyncProvider);
  add("DELETE", "/api/providers/:id", HandleDeleteProvider);
  add("GET", "/api/conversations", HandleGetConversations);
  add("GET", "/api/conversations/:id", HandleGetConversation);
  add("GET", "/api/conversations/:id/messages", HandleGetMessages);
  add("GET", "/api/handoffs", HandleGetHandoffs);
  add("GET", "/api/handoffs/:id/download", HandleDownloadHandoff);
  add("POST", "/api/handoffs/generate", HandleGenerateHandoff);
  add("POST", "/api/import", HandleImport);
  add("GET", "/api/preferences", HandleGetPreferences);
  add("POST", "/api/preferences", HandleAddPreference);
  add("PATCH", "/api/preferences/:id", HandleUpdatePreference);
  add("DELETE", "/api/preferences/:id", HandleDeletePreference);
  add("GET", "/api/settings", HandleGetSettings);
  add("PATCH", "/api/settings", HandleUpdateSettings);
  add("GET", "/api/search", HandleSearch);
  router_.ServeFiles(std::move(dashboard_files));
}

}  // namespace tessera::api
