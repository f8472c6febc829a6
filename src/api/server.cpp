#include "api/server.h"

#include <utility>

#include "api/handlers.h"

namespace tessera::api {

Server::Server(db::Store& store, FileTree dashboard_files)
    : store_(store), dashboard_files_(std::move(dashboard_files)) {
  setupRoutes();
}

// The order of this table decides which route answers and what 405 answers
// list in Allow; later routes are added in their place, never appended
// after the files.
void Server::setupRoutes() {
  db::Store& store = store_;
  router_.Add("GET", "/api/status", [&store](const Request& request, Response& response) {
    return handleStatus(store, request, response);
  });
  router_.ServeFiles(dashboard_files_);
}

}  // namespace tessera::api
