#include "api/server.h"

#include <utility>

#include "api/handlers.h"

namespace tessera::api {

Server::Server(db::Store& store, FileTree dashboard_files) {
  setupRoutes(store, std::move(dashboard_files));
}

// The order of this table decides which route answers and what 405 answers
// list in Allow; later routes are added in their place, never appended
// after the files.
void Server::setupRoutes(db::Store& store, FileTree dashboard_files) {
  using StoreHandler = Status (*)(db::Store&, const Request&, Response&);
  auto add = [&](std::string_view method, std::string_view path, StoreHandler handler) {
    router_.Add(method, path, [&store, handler](const Request& request, Response& response) {
      return handler(store, request, response);
    });
  };
  add("GET", "/api/status", handleStatus);
  add("GET", "/api/providers", handleGetProviders);
  add("POST", "/api/providers", handleAddProvider);
  add("POST", "/api/providers/:id/sync", handleSyncProvider);
  add("DELETE", "/api/providers/:id", handleDeleteProvider);
  add("GET", "/api/conversations", handleGetConversations);
  add("GET", "/api/conversations/:id", handleGetConversation);
  add("GET", "/api/conversations/:id/messages", handleGetMessages);
  add("GET", "/api/handoffs", handleGetHandoffs);
  add("GET", "/api/handoffs/:id/download", handleDownloadHandoff);
  add("POST", "/api/handoffs/generate", handleGenerateHandoff);
  add("POST", "/api/import", handleImport);
  router_.ServeFiles(std::move(dashboard_files));
}

}  // namespace tessera::api
