// The memory bank's entries and the service's settings.

#include "db/queries.h"

namespace tessera::db {
namespace {

// Reads and writes versioned memory entries and key/value settings through the store. The current
// version of an entry has a NULL superseded_by; an edit inserts a new row and links the old one to
// it, and a delete follows those links backwards. The single-row and list reads of entries share
// this column list and ReadPreference, so columns and fields must stay in step. COALESCE turns a
// NULL link into 0, which is what the record uses for a current entry.
constexpr std::string_view kSelectPreference =
    "SELECT id, COALESCE(category, ''), COALESCE(content, ''), COALESCE(repo, ''), created_at, "
    "COALESCE(superseded_by, 0) FROM preferences";

// Scan fills the fields by position, so their order here must match kSelectPreference.
base::Status ReadPreference(const Statement& row, Preference& p) {
  return row.Scan(p.id, p.category, p.content, p.repo, p.created_at, p.superseded_by);
}

base::Result<Preference> ReadOne(Conn& conn, int64_t id) {
  return conn.QueryRow<Preference>(std::string(kSelectPreference) + " WHERE id = ?",
                                   ReadPreference, id);
}

}  // namespace

// The filter tests the raw column for NULL; the 0 that stands for it exists only in the selected
// output.
base::Result<std::vector<Preference>> GetPreferences(Store& store) {
  return store.QueryAll<Preference>(
      std::string(kSelectPreference) + " WHERE superseded_by IS NULL ORDER BY id", ReadPreference);
}

base::Result<std::vector<Preference>> GetPreferencesFor(Store& store, std::string_view category,
                                                        std::string_view repo) {
  // An entry with a NULL or empty repo matches whatever repo is asked for; with an empty repo
  // argument, just those entries match.
  return store.QueryAll<Preference>(
      std::string(kSelectPreference) +
          " WHERE superseded_by IS NULL AND category = ? AND (COALESCE(repo, '') = '' OR repo = ?)"
          " ORDER BY id",
      ReadPreference, category, repo);
}

base::Status AddPreference(Store& store, Preference& preference) {
  return store.Transaction([&](Conn& conn) -> base::Status {
    auto written =
        conn.Exec("INSERT INTO preferences (category, content, repo) VALUES (?, ?, ?)",
                  preference.category, preference.content, preference.repo);
    if (!written) return std::unexpected(written.error());
    auto stored = ReadOne(conn, written->last_insert_id);
    if (!stored) return std::unexpected(stored.error());
    // Replaces the caller's whole record with the row read back, which brings in the id and
    // created_at.
    preference = std::move(*stored);
    return {};
  });
}

base::Result<Preference> UpdatePreference(Store& store, int64_t id, std::string_view content) {
  Preference updated;
  auto status = store.Transaction([&](Conn& conn) -> base::Status {
    auto old = ReadOne(conn, id);
    if (!old) return std::unexpected(old.error());
    // Refusing a superseded entry keeps the history a single line: a second edit of it would
    // overwrite its link to the newer version.
    if (old->superseded_by != 0) {
      return base::Fail("sql: no rows in result set", base::ErrorKind::kNoRows);
    }
    auto written =
        conn.Exec("INSERT INTO preferences (category, content, repo) VALUES (?, ?, ?)",
                  old->category, content, old->repo);
    if (!written) return std::unexpected(written.error());
    // The link needs the new row's id, so the insert has to come first.
    auto linked = conn.Exec("UPDATE preferences SET superseded_by = ? WHERE id = ?",
                            written->last_insert_id, id);
    if (!linked) return std::unexpected(linked.error());
    auto stored = ReadOne(conn, written->last_insert_id);
    if (!stored) return std::unexpected(stored.error());
    updated = std::move(*stored);
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return updated;
}

base::Status DeletePreference(Store& store, int64_t id) {
  return store.Transaction([&](Conn& conn) -> base::Status {
    // Walks from the given id to the rows that point at it, and on to theirs. With 1 superseded by
    // 2 and 2 by 3, deleting 3 collects 3, 2 and 1. UNION drops ids already collected, so the walk
    // ends even if links formed a loop.
    auto deleted = conn.Exec(
        "WITH RECURSIVE chain(id) AS (SELECT ? UNION SELECT p.id FROM preferences p "
        "JOIN chain c ON p.superseded_by = c.id) "
        "DELETE FROM preferences WHERE id IN (SELECT id FROM chain)",
        id);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
  });
}

base::Result<std::optional<std::string>> GetSetting(Store& store, std::string_view key) {
  auto value = store.QueryRow<std::string>(
      "SELECT value FROM settings WHERE key = ?",
      [](const Statement& row, std::string& out) { return row.Read(0, out); }, key);
  if (value) return std::optional<std::string>(std::move(*value));
  // A missing row is an answer, not a failure; other errors are passed on.
  if (value.error().kind == base::ErrorKind::kNoRows) return std::optional<std::string>();
  return std::unexpected(value.error());
}

base::Status SetSetting(Store& store, std::string_view key, std::string_view value) {
  return store.Transaction([&](Conn& conn) -> base::Status {
    // One statement covers both a first write and an overwrite of the key.
    auto written = conn.Exec(
        "INSERT INTO settings (key, value) VALUES (?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

}  // namespace tessera::db
