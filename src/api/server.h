#pragma once
// The API server: one route table over the store and the dashboard's files.
// main makes one Server for the life of the process; the store (and the
// imports, when given) are owned by main and must outlive the server.

#include <functional>
#include <memory>
#include <string_view>

#include "api/file_tree.h"
#include "api/http_server.h"
#include "api/router.h"
#include "api/handlers.h"
#include "db/store.h"
#include "watch/event_hub.h"
#include "watch/provider_imports.h"

namespace tessera::api {

class Server {
 public:
  // Without `imports` the server keeps an event hub and imports of its own.
  // `providers_changed` is called after a provider is added, changed or
  // deleted (the folder watcher follows).
  Server(db::Store& store, FileTree dashboard_files, watch::ProviderImports* imports = nullptr,
         std::function<void()> providers_changed = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `address` and serves until Stop(); returns the failure that
  // ended serving ("failed to listen: ..." when the address cannot be bound).
  [[nodiscard]] base::Status Start(std::string_view address) { return http_.Start(address); }
  // The bound port once listening (0 when Start failed); for tests.
  uint16_t WaitUntilListening() { return http_.WaitUntilListening(); }
  void Stop() { http_.Stop(); }

  // Answers one request without a socket (tests).
  Response Handle(Request request) const { return router_.Route(std::move(request)); }

 private:
  void SetupRoutes(db::Store& store, FileTree dashboard_files);

  std::unique_ptr<watch::EventHub> own_events_;
  std::unique_ptr<watch::ProviderImports> own_imports_;
  ProviderContext providers_;
  Router router_;
  HttpServer http_{router_};
};

}  // namespace tessera::api
