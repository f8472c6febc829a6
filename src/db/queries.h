#pragma once
// The store's operations on providers, conversations, messages and handoffs.
// Each is one call on a connection borrowed from the store's pool for its
// duration; all may run from any thread beside any other. Engine errors come
// back unchanged, with the store's texts; a single-row read that finds
// nothing fails with "sql: no rows in result set" (ErrorKind::kNoRows).
//
// Lists come back whole, in the order given with each operation; a list that
// matches no row is empty (the API writes it as []). Where the stored text
// that a list is ordered by ties, the row id decides, so a list's order is
// the same on every call.

#include <functional>
#include <optional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera::db {

// --- Providers ---

// Stores the provider as active, with the database's creation time. Fills
// provider.ID with a new random version-4 UUID when it is empty; an ID the
// caller set is used unchanged, and one already stored fails with the
// engine's unique-constraint error. A non-empty APIKeyEncrypted is stored
// only sealed (see secret_box.h), never in clear text; the caller's record
// keeps its other fields as they were. No field is checked here.
[[nodiscard]] base::Status AddProvider(Store& store, Provider& provider);

// Gives a stored config_dir's resolved form (empty when it has none).
using FolderResolver = std::function<std::string(const std::string& config_dir)>;

// AddProvider, unless a stored provider's folder resolves (through
// `resolve`) to `folder`: then nothing is stored and the answer is that
// provider's id. The providers are read inside the insert's transaction, so
// two such adds at the same moment never both succeed. An empty `folder`
// clashes with nothing.
[[nodiscard]] base::Result<std::optional<std::string>> AddProviderForFolder(
    Store& store, Provider& provider, const std::string& folder, const FolderResolver& resolve);

// Turns watching of the provider's folder on or off; false when no provider
// has this id.
[[nodiscard]] base::Result<bool> SetProviderWatch(Store& store, std::string_view id, bool watch);

// Every provider, oldest first by stored creation time.
// APIKeyEncrypted is always empty: the stored key is never read back.
[[nodiscard]] base::Result<std::vector<Provider>> GetProviders(Store& store);

// The provider with exactly this ID (letter case counts); kNoRows when none.
[[nodiscard]] base::Result<Provider> GetProvider(Store& store, std::string_view id);

// Writes the provider's display name, folder and watch setting (the fields
// an edit can change) over the stored ones of the row with its ID; the other columns,
// the sealed key included, stay. kNoRows when no provider has that ID.
[[nodiscard]] base::Status UpdateProvider(Store& store, const Provider& provider);

// Removes, all or nothing, the provider, its conversations, their messages
// (and their full-text entries), the handoffs made from those conversations
// and the handoffs addressed to the provider. An ID that names no provider
// deletes nothing and is not an error. On failure the database is unchanged.
[[nodiscard]] base::Status DeleteProvider(Store& store, std::string_view id);

// One entry per provider, in GetProviders' order, with its conversation
// count, token total, count of distinct non-empty repositories and greatest
// stored last-message text (absent without conversations). A figure whose
// query fails keeps 0 / absent and is not reported; only a failure to list
// the providers fails the call.
[[nodiscard]] base::Result<std::vector<ProviderStats>> GetProviderStats(Store& store);

// --- Conversations ---

// All conversations, most recent stored last-message text first.
[[nodiscard]] base::Result<std::vector<Conversation>> GetConversations(Store& store);
// The provider's conversations in the same order; empty for an unknown ID.
[[nodiscard]] base::Result<std::vector<Conversation>> GetConversationsByProvider(
    Store& store, std::string_view provider_id);
// The conversation with exactly this ID; kNoRows when none.
[[nodiscard]] base::Result<Conversation> GetConversation(Store& store, std::string_view id);

// Conversations and their messages are written by an import's transaction
// only (db/conversation_writes.h).

// The source line count stored for the conversation read from this exact
// path; 0 when none holds it. A failed read is an error, never a count.
[[nodiscard]] base::Result<int64_t> GetSourceLines(Store& store, std::string_view source_file);

// --- Messages ---

// The conversation's messages, oldest stored timestamp text first (the zero
// instant first); empty for an unknown ID.
[[nodiscard]] base::Result<std::vector<Message>> GetMessages(Store& store,
                                                             std::string_view conversation_id);

// --- Handoffs ---

// All handoffs, newest stored creation time first.
[[nodiscard]] base::Result<std::vector<Handoff>> GetHandoffs(Store& store);
// The handoff with this ID; kNoRows when none.
[[nodiscard]] base::Result<Handoff> GetHandoff(Store& store, int64_t id);
// Stores the handoff with the database's creation time and, on success only,
// sets handoff.ID to the new row's ID. CreatedAt is left as the caller had it.
[[nodiscard]] base::Status InsertHandoff(Store& store, Handoff& handoff);

// --- The memory bank and settings ---

// The current entries (never superseded), oldest first.
[[nodiscard]] base::Result<std::vector<Preference>> GetPreferences(Store& store);
// The current entries of `category` for the repository `repo`: those whose
// repo is empty (every repository) and those whose repo equals it, oldest
// first.
[[nodiscard]] base::Result<std::vector<Preference>> GetPreferencesFor(Store& store,
                                                                       std::string_view category,
                                                                       std::string_view repo);
// Stores a new entry with the database's creation time and fills in its id
// and created_at. No field is checked here.
[[nodiscard]] base::Status AddPreference(Store& store, Preference& preference);
// Stores `content` as the new version of the current entry `id`, which then
// points at it; the new entry keeps the old one's category and repo. kNoRows
// when `id` is unknown or already superseded.
[[nodiscard]] base::Result<Preference> UpdatePreference(Store& store, int64_t id,
                                                        std::string_view content);
// Deletes the entry and the earlier versions it superseded. An unknown id
// deletes nothing and is not an error.
[[nodiscard]] base::Status DeletePreference(Store& store, int64_t id);

// The stored value of a setting; nullopt when it was never set.
[[nodiscard]] base::Result<std::optional<std::string>> GetSetting(Store& store,
                                                                  std::string_view key);
[[nodiscard]] base::Status SetSetting(Store& store, std::string_view key, std::string_view value);

}  // namespace tessera::db
