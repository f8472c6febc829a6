/*
 * Runs a provider's imports on the calling thread and turns what the importer reports into JSON
 * events. Both ways in, with a plan still to detect or one already made, meet in Run, which takes
 * the provider's mutex, lets the importer call back while it works, and announces the end before
 * the next import of that provider can begin.
 */
#include "watch/provider_imports.h"

#include "base/json_writer.h"
#include "db/queries.h"

namespace tessera::watch {
namespace {

// An event whose JSON could not be written (text that is not UTF-8) still
// says that something happened.
std::string TextOf(base::JsonWriter& writer) {
  auto text = std::move(writer).Take();
  return text ? std::move(*text) : std::string("{}");
}

void PublishConversation(db::Store& store, EventHub& events, const std::string& id) {
  auto conversation = db::GetConversation(store, id);
  // The row is read back from the store, so the event carries the stored counts; an id that cannot
  // be read sends no event.
  if (!conversation) return;
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("id", conversation->id);
  writer.Field("provider_id", conversation->provider_id);
  writer.Field("message_count", conversation->message_count);
  writer.Field("last_message_at", conversation->last_message_at);
  writer.EndObject();
  events.Publish("conversation", TextOf(writer));
}

}  // namespace

std::mutex& ProviderImports::TurnOf(const std::string& provider_id) {
  // This lock covers only the lookup and is released on return, so waiting for one provider's turn
  // does not hold up another's. Entries are never erased and each mutex sits behind a unique_ptr,
  // so the reference stays valid.
  std::lock_guard lock(turns_mu_);
  std::unique_ptr<std::mutex>& turn = turns_[provider_id];
  if (!turn) turn = std::make_unique<std::mutex>();
  return *turn;
}

base::Result<importer::ImportResult> ProviderImports::Import(const importer::ImportFolder& folder,
                                                             const db::Provider& provider) {
  const importer::ImportPlan plan = importer::DetectImportPlan(folder.path, provider);
  auto counts = Run(plan, provider.id);
  // Run has already published "import-done" with this error.
  if (!counts) return std::unexpected(counts.error());
  return importer::ImportResult{plan.kind, counts->imported, folder.path, counts->updated,
                                counts->failed};
}

base::Result<importer::ImportCounts> ProviderImports::RunPlan(const importer::ImportPlan& plan,
                                                              const std::string& provider_id) {
  return Run(plan, provider_id);
}

base::Result<importer::ImportCounts> ProviderImports::Run(const importer::ImportPlan& plan,
                                                          const std::string& provider_id) {
  // Held until return, so "import-done" goes out before the next import of this provider starts.
  // std::mutex is not recursive: the callbacks below must not start an import of the same
  // provider.
  std::lock_guard turn(TurnOf(provider_id));
  importer::ImportObserver observer;
  observer.progress = [&](int64_t files_done, int64_t files_total, int64_t sessions_written) {
    base::JsonWriter writer;
    writer.BeginObject();
    writer.Field("provider_id", provider_id);
    writer.Field("files_done", files_done);
    writer.Field("files_total", files_total);
    writer.Field("sessions_written", sessions_written);
    writer.EndObject();
    events_.Publish("import-progress", TextOf(writer));
  };
  observer.written = [&](const std::string& conversation_id) {
    PublishConversation(store_, events_, conversation_id);
  };
  auto counts = importer::RunImport(store_, plan, provider_id, observer);
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("provider_id", provider_id);
  // A failed run reports zeros here and adds "error", a field that is absent on success.
  writer.Field("imported", counts ? counts->imported : 0);
  writer.Field("updated", counts ? counts->updated : 0);
  writer.Field("failed", counts ? counts->failed : 0);
  if (!counts) writer.Field("error", counts.error().message);
  writer.EndObject();
  events_.Publish("import-done", TextOf(writer));
  return counts;
}

void ProviderImports::ProviderChanged(std::string_view provider_id) {
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("id", provider_id);
  writer.EndObject();
  events_.Publish("provider", TextOf(writer));
}

}  // namespace tessera::watch
