// The service: opens tessera.db in the working directory and serves the API
// and the dashboard on 127.0.0.1:3000 until the process is stopped, watching
// the providers' folders meanwhile.

#include <cstdlib>
#include <string>
#include <thread>

#include "api/file_tree.h"
#include "api/server.h"
#include "base/log.h"
#include "cli/command_line.h"
#include "compression/tokenizer.h"
#include "db/store.h"
#include "watch/event_hub.h"
#include "watch/folder_watcher.h"
#include "watch/provider_imports.h"

namespace tessera::cli {
namespace {

constexpr const char* kDatabaseFile = "tessera.db";
constexpr const char* kListenAddress = "127.0.0.1:3000";
constexpr const char* kDashboardFolder = "dashboard/dist";

[[noreturn]] void Fatal(const std::string& line) {
  base::LogLine(line);
  std::exit(1);
}

}  // namespace

int Serve() {
  compression::Init();
  base::LogLine("Initializing Tessera...");

  auto store = db::Connect(kDatabaseFile);
  if (!store) Fatal("Failed to connect to database: " + store.error().message);

  auto files = api::CompiledDashboardFiles();
  if (!files) Fatal("Failed to load dashboard files: " + files.error().message);

  // The first search would otherwise read every message's length and facts
  // while the user waits.
  std::thread prepare_search([&store] { (*store)->PrepareSearch(); });

  watch::EventHub events;
  watch::ProviderImports imports(**store, events);
  watch::FolderWatcher watcher(imports);
  api::Server server(**store, files->Sub(kDashboardFolder), &imports, [&watcher] { watcher.Refresh(); });
  if (auto watching = watcher.Start(); !watching) {
    base::LogLine("Warning: folders are not watched: " + watching.error().message);
  }
  base::LogLine(std::string("Starting Tessera local API on http://") + kListenAddress);
  auto served = server.Start(kListenAddress);
  if (!served) Fatal("Error starting server: " + served.error().message);

  watcher.Stop();
  prepare_search.join();
  (void)(*store)->Close();
  return 0;
}

}  // namespace tessera::cli
