// Provider queries.

#include <sodium.h>

#include <array>
#include <cstdio>

#include "db/queries.h"
#include "db/secret_box.h"

namespace tessera::db {
namespace {

// Stores, lists, edits and deletes providers and computes their usage figures. Adding goes through
// AddProviderForFolder, which settles the id and seals the key before its transaction checks for a
// folder clash and inserts. Reads share this column list and ReadProvider; the list leaves out
// api_key_encrypted, so a record read back has that field empty. Deleting removes dependent rows
// first and may then ask the store to reclaim space.
constexpr std::string_view kSelectProvider =
    "SELECT id, display_name, provider_type, model, color, config_dir, session_glob, is_active, "
    "created_at, COALESCE(watch, 1)";

// Scan fills the fields by position, so their order must match kSelectProvider.
base::Status ReadProvider(const Statement& row, Provider& p) {
  return row.Scan(p.id, p.display_name, p.provider_type, p.model, p.color, p.config_dir,
                  p.session_glob, p.is_active, p.created_at, p.watch);
}

// The key comes as a separate argument because provider.api_key_encrypted still holds what the
// caller passed in; api_key is the form to store. is_active is written as true whatever the record
// says, and created_at is not named, so the database supplies it.
base::Status InsertProvider(Conn& conn, const Provider& provider, const std::string& api_key) {
  auto inserted = conn.Exec(
      "INSERT INTO providers (id, display_name, provider_type, api_key_encrypted, model, "
      "color, config_dir, session_glob, is_active, watch) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      provider.id, provider.display_name, provider.provider_type, api_key, provider.model,
      provider.color, provider.config_dir, provider.session_glob, true, provider.watch);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// A random (version 4) UUID in its canonical lower-case form.
base::Result<std::string> NewUuid() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. It has to succeed before random bytes are drawn.
  if (sodium_init() < 0) return base::Fail("cannot initialise the random source");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  // Keeps the low six bits and sets the top two to binary 10, so this byte's first hex digit is 8,
  // 9, a or b: 0xFF becomes 0xBF.
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // Two digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text;
}

// The text stored for an API key: empty stays empty, anything else is sealed.
base::Result<std::string> StoredApiKey(const std::string& api_key) {
  // Returns before the key path is looked up, so a provider without an API key can be added even
  // where that lookup would fail.
  if (api_key.empty()) return std::string();
  auto key_path = DefaultSecretKeyPath();
  if (!key_path) return std::unexpected(key_path.error());
  return SealSecret(api_key, *key_path);
}

// Runs a query for one value bound to the provider's id. On failure the figure keeps the value it
// had, so callers start it at its default.
template <typename T>
void ReadFigure(Store& store, std::string_view sql, const std::string& provider_id, T& figure) {
  auto value = store.QueryRow<T>(sql, ReadSingleColumn<T>, provider_id);
  if (value) figure = std::move(*value);
}

}  // namespace

base::Status AddProvider(Store& store, Provider& provider) {
  // With an empty folder the clash check is skipped and the resolver is never called, which is why
  // nullptr can be passed.
  auto added = AddProviderForFolder(store, provider, "", nullptr);
  if (!added) return std::unexpected(added.error());
  return {};
}

base::Result<std::optional<std::string>> AddProviderForFolder(Store& store, Provider& provider,
                                                              const std::string& folder,
                                                              const FolderResolver& resolve) {
  // The new id goes into the caller's record before the transaction, so it stays there even when
  // the insert fails or the folder turns out to be taken.
  if (provider.id.empty()) {
    auto id = NewUuid();
    if (!id) return std::unexpected(id.error());
    provider.id = std::move(*id);
  }
  // Sealed before the transaction starts, so the write lock is not held meanwhile and a failure
  // here leaves the table untouched.
  auto api_key = StoredApiKey(provider.api_key_encrypted);
  if (!api_key) return std::unexpected(api_key.error());
  std::optional<std::string> taken_by;
  // An insert alone starts as a reader of the table and then wants the write
  // lock; beside another writer that can fail at once. A transaction takes
  // its turn and the lock first, and so sees every provider added before it.
  auto done = store.Transaction([&](Conn& conn) -> base::Status {
    if (!folder.empty()) {
      auto stored = conn.QueryAll<std::pair<std::string, std::string>>(
          "SELECT id, config_dir FROM providers WHERE config_dir != ''",
          [](const Statement& row, std::pair<std::string, std::string>& out) {
            return row.Scan(out.first, out.second);
          });
      if (!stored) return std::unexpected(stored.error());
      for (const auto& [id, config_dir] : *stored) {
        // A folder that resolves to empty cannot match, since folder is not empty here. The first
        // match ends the transaction as a success without an insert, and taken_by carries the
        // answer out.
        if (resolve(config_dir) == folder) {
          taken_by = id;
          return {};
        }
      }
    }
    return InsertProvider(conn, provider, *api_key);
  });
  if (!done) return std::unexpected(done.error());
  return taken_by;
}

base::Result<bool> SetProviderWatch(Store& store, std::string_view id, bool watch) {
  bool found = false;
  auto done = store.Transaction([&](Conn& conn) -> base::Status {
    auto updated = conn.Exec("UPDATE providers SET watch = ? WHERE id = ?", watch, id);
    if (!updated) return std::unexpected(updated.error());
    // SQLite counts the rows matched, not the values changed, so setting watch to what it already
    // was still reports true.
    found = updated->rows_affected > 0;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return found;
}

base::Result<std::vector<Provider>> GetProviders(Store& store) {
  // Providers made within one second tie on created_at; rowid keeps them in
  // the order they were added.
  return store.QueryAll<Provider>(
      std::string(kSelectProvider) + " FROM providers ORDER BY created_at, rowid", ReadProvider);
}

base::Result<Provider> GetProvider(Store& store, std::string_view id) {
  return store.QueryRow<Provider>(std::string(kSelectProvider) + " FROM providers WHERE id = ?",
                                  ReadProvider, id);
}

base::Status UpdateProvider(Store& store, const Provider& provider) {
  return store.Transaction([&](Conn& conn) -> base::Status {
    auto updated =
        conn.Exec("UPDATE providers SET display_name = ?, config_dir = ?, watch = ? WHERE id = ?",
                  provider.display_name, provider.config_dir, provider.watch, provider.id);
    if (!updated) return std::unexpected(updated.error());
    // No matching row is not an SQL error, so an unknown id has to be detected by the count.
    if (updated->rows_affected == 0) {
      return base::Fail("sql: no rows in result set", base::ErrorKind::kNoRows);
    }
    return {};
  });
}

base::Status DeleteProvider(Store& store, std::string_view id) {
  // Handoffs and messages find the provider's conversations through
  // `conversations`, so those rows are deleted after them.
  int64_t deleted_messages = 0;
  auto deleted = store.Transaction([&](Conn& conn) -> base::Status {
    // The later steps each run only if the one before succeeded, so done ends up holding the first
    // error, which the lambda then returns.
    base::Result<ExecResult> done = conn.Exec(
        "DELETE FROM handoffs WHERE to_provider_id = ? OR from_conversation_id IN ("
        "SELECT id FROM conversations WHERE provider_id = ?)",
        id, id);
    if (done) {
      done = conn.Exec(
          "DELETE FROM messages WHERE conversation_id IN ("
          "SELECT id FROM conversations WHERE provider_id = ?)",
          id);
    }
    // Taken here because the next statement overwrites done with its own row count.
    if (done) deleted_messages = done->rows_affected;
    if (done) done = conn.Exec("DELETE FROM conversations WHERE provider_id = ?", id);
    if (done) done = conn.Exec("DELETE FROM providers WHERE id = ?", id);
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (!deleted || deleted_messages == 0) return deleted;
  // Most of a file is messages and their index; when a good share of them
  // went, give the space back (off this request). Counted after the commit,
  // so the count never holds up other writers.
  auto kept = store.QueryRow<int64_t>("SELECT count(*) FROM messages", ReadSingleColumn<int64_t>);
  // True when the deleted messages were at least a quarter of the former total: 100 deleted with
  // 300 kept gives 400 >= 400, while 301 kept gives 400 >= 401 and does nothing. If the count
  // fails, reclaiming is skipped and the delete still reports success.
  if (kept && deleted_messages * 4 >= deleted_messages + *kept) store.ReclaimSpaceSoon();
  return deleted;
}

base::Result<std::vector<ProviderStats>> GetProviderStats(Store& store) {
  auto providers = GetProviders(store);
  if (!providers) return std::unexpected(providers.error());
  std::vector<ProviderStats> stats;
  stats.reserve(providers->size());
  for (Provider& provider : *providers) {
    ProviderStats entry;
    entry.provider = std::move(provider);
    // Refers to the id inside entry, because provider has been moved from; it is valid until entry
    // itself is moved into stats.
    const std::string& id = entry.provider.id;
    ReadFigure(store, "SELECT COUNT(*) FROM conversations WHERE provider_id = ?", id,
               entry.chat_count);
    // SUM over no rows is NULL, which COALESCE turns into 0.
    ReadFigure(store,
               "SELECT COALESCE(SUM(token_count), 0) FROM conversations WHERE provider_id = ?", id,
               entry.total_tokens);
    ReadFigure(
        store,
        "SELECT COUNT(DISTINCT repo) FROM conversations WHERE provider_id = ? AND repo != ''", id,
        entry.repo_count);
    // MAX over no rows is NULL, which leaves last_message_at absent for a provider without
    // conversations.
    ReadFigure(store, "SELECT MAX(last_message_at) FROM conversations WHERE provider_id = ?", id,
               entry.last_message_at);
    stats.push_back(std::move(entry));
  }
  return stats;
}

}  // namespace tessera::db
