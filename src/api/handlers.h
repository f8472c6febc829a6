#pragma once
// The JSON endpoints: status, providers, imports, conversations, handoffs and search. Each
// handler answers one request over the shared store and keeps no state, so
// any number may run at once. A handled failure is answered with the object
// {"error": text} and its status; a handler returns an error only when its
// answer cannot be encoded as JSON (the router then answers 500 in plain text).
//
// The generation handler also replaces ./handoff_export.md (relative to the
// working directory) with the new handoff's text, whole, through a temporary
// file and a rename; a failure to write it is ignored.

#include <functional>

#include "api/http.h"
#include "base/result.h"
#include "db/store.h"
#include "watch/event_hub.h"
#include "watch/provider_imports.h"

namespace tessera::api {

// What the provider endpoints need besides the store: the imports, which
// tell the event stream what they do, and whom to tell that the providers
// changed (the folder watcher; may be empty).
struct ProviderContext {
  watch::ProviderImports& imports;
  std::function<void()> providers_changed;
};

// GET /api/status: 200 {"conversation_count","provider_count","total_tokens"};
// a count whose query fails reads 0.
[[nodiscard]] base::Status HandleStatus(db::Store& store, const Request& request,
                                        Response& response);
// GET /api/providers: 200 with the providers and their figures; 500.
[[nodiscard]] base::Status HandleGetProviders(db::Store& store, const Request& request,
                                              Response& response);
// POST /api/providers: 201 {"import","import_error","provider"}; 400; 409
// when another provider's folder resolves to the same absolute path; 500.
[[nodiscard]] base::Status HandleAddProvider(ProviderContext& context, const Request& request,
                                             Response& response);
// POST /api/providers/:id/sync: 200 with the import's result; 404; 400; 500.
[[nodiscard]] base::Status HandleSyncProvider(ProviderContext& context, const Request& request,
                                              Response& response);
// PATCH /api/providers/:id with {"name", "path", "watch"}, each optional:
// 200 with the provider record; 400 (the folder checked as adding does, watch
// not true/false); 404; 409 when another provider reads the new folder; 500.
[[nodiscard]] base::Status HandleEditProvider(ProviderContext& context, const Request& request,
                                              Response& response);
// DELETE /api/providers/:id: 204 with no body, also for an unknown id; 500.
[[nodiscard]] base::Status HandleDeleteProvider(ProviderContext& context, const Request& request,
                                                Response& response);
// GET /api/events: a text/event-stream of the hub's events (see
// handlers_events.cpp); Last-Event-ID resumes after that event.
[[nodiscard]] base::Status HandleEvents(watch::EventHub& hub, const Request& request,
                                        Response& response);
// GET /api/conversations[?provider_id=]: 200 with the list; 500.
[[nodiscard]] base::Status HandleGetConversations(db::Store& store, const Request& request,
                                                  Response& response);
// GET /api/conversations/:id: 200 with the conversation; 404 on any failure.
[[nodiscard]] base::Status HandleGetConversation(db::Store& store, const Request& request,
                                                 Response& response);
// GET /api/conversations/:id/messages: 200 with the list ([] for an unknown id); 500.
[[nodiscard]] base::Status HandleGetMessages(db::Store& store, const Request& request,
                                             Response& response);
// GET /api/handoffs: 200 with the list, newest first; 500.
[[nodiscard]] base::Status HandleGetHandoffs(db::Store& store, const Request& request,
                                             Response& response);
// GET /api/handoffs/:id/download: 200 chunked Markdown with a byte order
// mark, named handoff_<id>.md; 400 for an id that is not a 64-bit decimal; 404.
[[nodiscard]] base::Status HandleDownloadHandoff(db::Store& store, const Request& request,
                                                 Response& response);
// POST /api/handoffs/generate {"conversation_id","target_provider_id","redact"}:
// 200 {"download_url","handoff","markdown"}; 400; 500.
[[nodiscard]] base::Status HandleGenerateHandoff(db::Store& store, const Request& request,
                                                 Response& response);
// GET /api/search?q=...[&provider_id=&repo=&role=&since=&until=&limit=&offset=
// &group=conversation]: 200 {"total","hits"} ranked best first (search/search.h);
// 400 {"error"} with a sentence naming the parameter or query to fix; 500.
[[nodiscard]] base::Status HandleSearch(db::Store& store, const Request& request,
                                        Response& response);
// GET /api/preferences: 200 with the memory bank's current entries; 500.
[[nodiscard]] base::Status HandleGetPreferences(db::Store& store, const Request& request,
                                                Response& response);
// POST /api/preferences {"category","content","repo"}: 201 with the new entry;
// 400 for a category other than "preference"/"rule" or empty content; 500.
[[nodiscard]] base::Status HandleAddPreference(db::Store& store, const Request& request,
                                               Response& response);
// PATCH /api/preferences/:id {"content"}: 200 with the new version, which
// supersedes the entry; 400; 404 for an unknown or superseded id; 500.
[[nodiscard]] base::Status HandleUpdatePreference(db::Store& store, const Request& request,
                                                  Response& response);
// DELETE /api/preferences/:id: 204, also for an unknown id; 400; 500.
[[nodiscard]] base::Status HandleDeletePreference(db::Store& store, const Request& request,
                                                  Response& response);
// GET /api/settings: 200 {"redact_handoffs"}.
[[nodiscard]] base::Status HandleGetSettings(db::Store& store, const Request& request,
                                             Response& response);
// PATCH /api/settings {"redact_handoffs"}: 200 with the settings; 400; 500.
[[nodiscard]] base::Status HandleUpdateSettings(db::Store& store, const Request& request,
                                                Response& response);
// POST /api/import: 200 with the import's result; 400; 404; 500.
[[nodiscard]] base::Status HandleImport(ProviderContext& context, const Request& request,
                                        Response& response);

}  // namespace tessera::api
