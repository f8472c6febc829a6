#pragma once
// Every import of a provider's folder, whoever asks for it (the add and sync
// endpoints, the folder watcher), runs through here, so that each one tells
// the event hub what it is doing: "import-progress" while it works,
// "conversation" for each conversation it creates or grows, "import-done"
// when it ends. Imports of one provider take turns: one asked for while
// another runs waits for it, so changes seen during a sync are read once it
// has ended, and never by two imports at once.
//
// Safe to use from any thread; runs each import on the caller's thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "importer/importer.h"
#include "watch/event_hub.h"

namespace tessera::watch {

class ProviderImports {
 public:
  ProviderImports(db::Store& store, EventHub& events) : store_(store), events_(events) {}
  ProviderImports(const ProviderImports&) = delete;
  ProviderImports& operator=(const ProviderImports&) = delete;

  // Detects the folder's plan and runs it (importer::ImportProvider).
  [[nodiscard]] base::Result<importer::ImportResult> Import(const importer::ImportFolder& folder,
                                                            const db::Provider& provider);

  // Runs a plan already detected (the watcher keeps its providers' plans).
  [[nodiscard]] base::Result<importer::ImportCounts> RunPlan(const importer::ImportPlan& plan,
                                                             const std::string& provider_id);

  // "provider" {"id"}: a provider was added, changed or deleted.
  void ProviderChanged(std::string_view provider_id);

  EventHub& Hub() { return events_; }
  db::Store& Store() { return store_; }

 private:
  std::mutex& TurnOf(const std::string& provider_id);
  [[nodiscard]] base::Result<importer::ImportCounts> Run(const importer::ImportPlan& plan,
                                                         const std::string& provider_id);

  db::Store& store_;
  EventHub& events_;
  std::mutex turns_mu_;
  std::map<std::string, std::unique_ptr<std::mutex>> turns_;
};

}  // namespace tessera::watch
