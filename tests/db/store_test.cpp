/*
 * Exercises the SQLite store against real database files in a scratch folder: schema creation and
 * upgrade, typed reads, transactions, connection reuse, closing, and the return of disk space
 * after deletes. StoreFileTest supplies a path and opens nothing, for tests that prepare or reopen
 * the file themselves, while StoreTest connects a store before the test body runs. Tests act
 * through the store and then read the effect back with plain SQL; a bare SQLite handle is used
 * where something must happen outside the store. Many error texts are compared word for word, so
 * rewording one in the store breaks a test here.
 */
#include "db/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/queries.h"
#include "db/totals.h"
#include "scratch.h"

namespace tessera::db {
namespace {

namespace fs = std::filesystem;

// A private folder per test; `path_` names a database file not yet created.
class StoreFileTest : public ::testing::Test {
 protected:
  // Returns null after recording the failure, so callers assert on the pointer before using it.
  std::unique_ptr<Store> Open() {
    auto store = Connect(path_);
    // The message is built only when the check fails, so error() is not touched on a result that
    // holds a store. The same pattern is used throughout these tests.
    EXPECT_TRUE(store.has_value()) << store.error().message;
    return store ? std::move(*store) : nullptr;
  }

  // Writes the file as an older build left it: `sql` run on a bare
  // connection, without the store's start-up.
  void WriteOlderFile(const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the test connects, so that no second handle holds the file while the store
    // upgrades it.
    sqlite3_close(raw);
  }

  // The order of these three matters: members are initialised from top to bottom, and folder_
  // reads scratch_ while path_ reads folder_.
  tessera::testing::ScratchFolder scratch_{"store"};
  fs::path folder_ = scratch_.Path();
  std::string path_ = (folder_ / "tessera.db").string();
};

// A connected store over a fresh file.
class StoreTest : public StoreFileTest {
 protected:
  void SetUp() override {
    StoreFileTest::SetUp();
    store_ = Open();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use store_
    // without a null check.
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    // The store is released before the base fixture is torn down, while the folder that holds its
    // file still exists.
    store_.reset();
    StoreFileTest::TearDown();
  }

  // Reads one value from one row. A failed read is recorded together with its SQL and then yields
  // T{}, so a test that expects 0 cannot pass unnoticed on an error.
  template <typename T>
  T Value(const std::string& sql) {
    auto value = store_->QueryRow<T>(sql, ReadSingleColumn<T>);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error().message;
    return value ? *value : T{};
  }

  // Adds a conversation with no messages, under provider 'p', which need not exist. `source_file`
  // is unique in the table, so two calls in one test need different names. `tokens` is stored as
  // given and is not derived from messages.
  void AddConversation(const std::string& id, const std::string& source_file, int64_t tokens) {
    auto done = store_->Exec(
        "INSERT INTO conversations (id, provider_id, repo, title, started_at, last_message_at, "
        "status, token_count, message_count, source_file, source_lines) "
        "VALUES (?, 'p', '', '', ?, ?, 'active', ?, 0, ?, 0)",
        id, base::ZeroInstant(), base::ZeroInstant(), tokens, source_file);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  std::unique_ptr<Store> store_;
};

// Lists the schema as "type name; " entries in a fixed order. Names beginning with sqlite_ are the
// engine's own. The second pattern hides the helper tables of the full-text indexes: `_` in LIKE
// needs one more character, so messages_fts_data is dropped while messages_fts stays.
std::string SchemaObjects(Store& store) {
  auto rows = store.QueryAll<std::string>(
      "SELECT type || ' ' || name FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts_%' ORDER BY type, name",
      ReadSingleColumn<std::string>);
  EXPECT_TRUE(rows.has_value());
  std::string joined;
  for (const auto& row : rows.value_or(std::vector<std::string>{})) joined += row + "; ";
  return joined;
}

TEST_F(StoreFileTest, ConnectCreatesTheSchemaOnceAndLogs) {
  ::testing::internal::CaptureStderr();
  auto store = Open();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(store, nullptr);
  EXPECT_NE(log.find(" Database connection established and schema initialized\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(SchemaObjects(*store),
            "index conversations_by_provider; index handoffs_by_conversation; "
            "index handoffs_by_provider; index messages_by_conversation; "
            "table conversations; table conversations_fts; table handoffs; table messages; "
            "table messages_fts; "
            "table preferences; table preferences_fts; table providers; table settings; "
            "table usage; trigger messages_ad; trigger messages_ai; trigger messages_au; ");

  // Automatic indexes have NULL in `sql`, and joining NULL to text gives NULL, which could not be
  // read as a string; coalesce prevents that.
  const auto schema_text = [](Store& s) {
    return s.QueryAll<std::string>("SELECT type || name || coalesce(sql, '') FROM sqlite_master",
                                   ReadSingleColumn<std::string>);
  };
  auto before = schema_text(*store);
  ASSERT_TRUE(before.has_value());
  // Closed first so that the second start meets the file as a later run of the program would.
  ASSERT_TRUE(store->Close().has_value());
  store = Open();  // the script runs again on an existing file
  ASSERT_NE(store, nullptr);
  // Equal text means the second start neither added, dropped nor rewrote an object. If this read
  // failed, the empty list would differ from the first one and the test would still fail.
  EXPECT_EQ(schema_text(*store).value_or(std::vector<std::string>{}), *before);
}

// Compares the columns of six tables with what SQLite itself reports, so a changed type, default
// or position shows up. The two unique indexes counted on conversations are the one SQLite makes
// for its text primary key and the one for source_file.
TEST_F(StoreTest, TablesHaveTheirColumnsInOrder) {
  struct Row {
    std::string table;
    std::string columns;  // name type notnull default pk, one per column
  };
  const Row rows[] = {
      {"providers",
       "id TEXT 0 - 1|display_name TEXT 1 - 0|provider_type TEXT 1 - 0|"
       "api_key_encrypted TEXT 0 - 0|model TEXT 1 - 0|color TEXT 0 '#8B5CF6' 0|"
       "config_dir TEXT 0 - 0|session_glob TEXT 0 - 0|is_active BOOLEAN 0 1 0|"
       "created_at DATETIME 0 CURRENT_TIMESTAMP 0|watch INTEGER 0 - 0|"},
      {"conversations",
       "id TEXT 0 - 1|provider_id TEXT 0 - 0|repo TEXT 0 - 0|title TEXT 0 - 0|"
       "started_at DATETIME 0 - 0|last_message_at DATETIME 0 - 0|status TEXT 0 'active' 0|"
       "token_count INTEGER 0 0 0|message_count INTEGER 0 0 0|source_file TEXT 0 - 0|"
       "source_lines INTEGER 0 0 0|parent_conversation_id TEXT 0 - 0|"},
      {"messages",
       "id INTEGER 0 - 1|conversation_id TEXT 0 - 0|role TEXT 1 - 0|content TEXT 0 - 0|"
       "msg_type TEXT 0 'text' 0|timestamp DATETIME 0 - 0|token_count INTEGER 0 0 0|"},
      {"handoffs",
       "id INTEGER 0 - 1|from_conversation_id TEXT 0 - 0|to_conversation_id TEXT 0 - 0|"
       "to_provider_id TEXT 0 - 0|summary TEXT 0 - 0|git_diff TEXT 0 - 0|"
       "original_tokens INTEGER 0 - 0|stage1_tokens INTEGER 0 - 0|final_tokens INTEGER 0 - 0|"
       "compression_ratio REAL 0 - 0|created_at DATETIME 0 CURRENT_TIMESTAMP 0|"
       "status TEXT 0 'pending' 0|redacted_count INTEGER 0 - 0|"},
      {"preferences",
       "id INTEGER 0 - 1|category TEXT 0 - 0|content TEXT 0 - 0|repo TEXT 0 - 0|"
       "created_at DATETIME 0 CURRENT_TIMESTAMP 0|superseded_by INTEGER 0 - 0|"},
      {"usage",
       "id INTEGER 0 - 1|action TEXT 1 - 0|conversation_id TEXT 0 - 0|"
       "created_at DATETIME 0 CURRENT_TIMESTAMP 0|"},
  };
  for (const auto& row : rows) {
    // Joins each column into one string, with '-' for no default: "id TEXT 0 - 1" is a nullable
    // text column without a default that is first in the primary key. "notnull" is quoted because
    // it is also an SQL keyword. Ordering by cid gives the order of declaration.
    auto columns = store_->QueryAll<std::string>(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || coalesce(dflt_value, '-') || "
        "' ' || pk FROM pragma_table_info(?) ORDER BY cid",
        ReadSingleColumn<std::string>, row.table);
    ASSERT_TRUE(columns.has_value()) << columns.error().message;
    std::string joined;
    for (const auto& column : *columns) joined += column + "|";
    EXPECT_EQ(joined, row.columns) << row.table;
  }
  // The one index beyond the primary keys: conversations.source_file is unique.
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM pragma_index_list('conversations') "
                           "WHERE \"unique\" = 1"),
            2);
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                           "name = 'messages' AND sql LIKE '%AUTOINCREMENT%'"),
            1);
}

// A file written before a column was added gains it at start-up; its rows
// keep their values and read the new column as NULL.
TEST_F(StoreFileTest, AnOlderFileGainsTheAddedColumns) {
  // The conversations table here lacks parent_conversation_id and the handoffs table lacks
  // redacted_count. The remaining tables do not exist yet, so the same start also has to create
  // them.
  WriteOlderFile(
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, provider_id TEXT, repo TEXT, "
      "title TEXT, started_at DATETIME, last_message_at DATETIME, status TEXT DEFAULT "
      "'active', token_count INTEGER DEFAULT 0, message_count INTEGER DEFAULT 0, "
      "source_file TEXT UNIQUE, source_lines INTEGER DEFAULT 0);"
      "INSERT INTO conversations (id, title, source_file, source_lines) "
      "VALUES ('c1', 'kept', '/logs/a.jsonl', 7);"
      "CREATE TABLE handoffs (id INTEGER PRIMARY KEY AUTOINCREMENT, from_conversation_id TEXT, "
      "to_conversation_id TEXT, to_provider_id TEXT, summary TEXT, git_diff TEXT, "
      "original_tokens INTEGER, stage1_tokens INTEGER, final_tokens INTEGER, "
      "compression_ratio REAL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
      "status TEXT DEFAULT 'pending');"
      "INSERT INTO handoffs (from_conversation_id, to_conversation_id, to_provider_id, summary, "
      "git_diff, original_tokens, stage1_tokens, final_tokens, compression_ratio, status) "
      "VALUES ('c1', '', 'p', 'old summary', '', 9, 9, 9, 0, 'completed');");
  for (int start = 0; start < 2; ++start) {  // the second start finds it there
    auto store = Open();
    ASSERT_NE(store, nullptr);
    // coalesce makes the NULL visible as a word; without it the whole joined text would be NULL
    // and the read would fail.
    auto row = store->QueryRow<std::string>(
        "SELECT title || ' ' || source_lines || ' ' || coalesce(parent_conversation_id, 'null') "
        "FROM conversations WHERE id = 'c1'",
        ReadSingleColumn<std::string>);
    ASSERT_TRUE(row.has_value()) << row.error().message;
    EXPECT_EQ(*row, "kept 7 null");
    auto added = store->QueryRow<int64_t>(
        "SELECT count(*) FROM pragma_table_info('conversations') "
        "WHERE name = 'parent_conversation_id'",
        ReadSingleColumn<int64_t>);
    // A count of 1 after both starts shows that the column was added once and not again. The
    // fallback of -1 keeps a failed read from looking like a count.
    EXPECT_EQ(added.value_or(-1), 1);
    // A handoff made before redaction existed reads as having none redacted.
    auto handoff = GetHandoff(*store, 1);
    // The inserted handoff gave no id, so as the first row of its table it has id 1.
    ASSERT_TRUE(handoff.has_value()) << handoff.error().message;
    EXPECT_EQ(handoff->summary, "old summary");
    EXPECT_EQ(handoff->redacted_count, 0);
  }
}

TEST_F(StoreFileTest, ConnectFailuresCarryTheirContext) {
  {
    // The surrounding block closes the stream, so all 512 copies of the 43-byte text are on disk
    // before Connect looks at the file.
    std::ofstream junk(path_, std::ios::binary);
    for (int i = 0; i < 512; ++i) junk << "this is not an SQLite database, only text. ";
  }
  auto not_sqlite = Connect(path_);
  ASSERT_FALSE(not_sqlite.has_value());
  // SQLite opens a file without reading its header, so a foreign file is noticed at the first real
  // statement. That is why the message speaks of the schema and not of opening.
  EXPECT_EQ(not_sqlite.error().message, "failed to execute schema: file is not a database (26)");
  EXPECT_EQ(fs::file_size(path_), 512u * 43u);  // the foreign file is left as it was

  // SQLite creates a missing file but not a missing folder, so this attempt fails at the earlier
  // step and carries a different prefix.
  auto no_folder = Connect((folder_ / "missing" / "tessera.db").string());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message,
            "failed to ping database: unable to open database file (14)");
}

TEST_F(StoreTest, EngineErrorsKeepTheEngineText) {
  AddConversation("c1", "/logs/a.jsonl", 1);
  auto duplicate =
      store_->Exec("INSERT INTO conversations (id, source_file) VALUES ('c2', '/logs/a.jsonl')");
  // The ids differ, so the shared source_file is the one constraint broken. The number at the end
  // is SQLite's extended code, which tells a unique violation from other constraint failures.
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message,
            "constraint failed: UNIQUE constraint failed: conversations.source_file (2067)");
  EXPECT_EQ(duplicate.error().kind, base::ErrorKind::kOther);

  auto syntax = store_->Exec("SELEC 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().message, "SQL logic error: near \"SELEC\": syntax error (1)");

  // A connection that does not wait meets the store's write lock.
  auto holder = store_->Borrow();
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->Exec("BEGIN IMMEDIATE").has_value());
  // A bare handle has no busy timeout, so it reports the lock at once, where a connection from the
  // store would wait.
  sqlite3* impatient = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &impatient), SQLITE_OK);
  sqlite3_extended_result_codes(impatient, 1);
  const int rc = sqlite3_exec(impatient, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  // The error is built before the handle is closed, because a closed handle can no longer be asked
  // about its last error.
  const base::Error busy = EngineError(impatient, rc);
  sqlite3_close(impatient);
  EXPECT_EQ(busy.message, "database is locked (5) (SQLITE_BUSY)");
  EXPECT_EQ(busy.kind, base::ErrorKind::kBusy);
  // Ends the transaction so that the connection does not go back to the store still holding the
  // write lock.
  ASSERT_TRUE(holder->Exec("ROLLBACK").has_value());
}

TEST_F(StoreTest, WritesWaitForAnotherWritersLock) {
  std::atomic<bool> locked = false;
  std::thread writer([&] {
    auto conn = store_->Borrow();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->Exec("BEGIN IMMEDIATE").has_value());
    // Set after BEGIN IMMEDIATE has succeeded, so the main thread starts its insert once the lock
    // is really held.
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(conn->Exec("COMMIT").has_value());
  });
  while (!locked) std::this_thread::yield();
  // This arrives while the lock is held for 300 ms. It should wait for the COMMIT and then
  // succeed, not return a busy error.
  auto inserted = store_->Exec("INSERT INTO usage (action) VALUES ('waited')");
  writer.join();
  EXPECT_TRUE(inserted.has_value()) << inserted.error().message;
}

TEST_F(StoreTest, ConcurrentTransactionsLoseNoRows) {
  constexpr int kThreads = 4;
  constexpr int kSessionsPerThread = 10;
  constexpr int kRowsPerSession = 10;
  // The threads count failures here and the main thread checks the total after the joins, so one
  // check covers all sessions.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < kSessionsPerThread; ++s) {
        // A session is ten inserts in one transaction. The first insert that fails ends the body
        // with its error, so a session stores either ten rows or none.
        auto done = store_->Transaction([&](Conn& conn) -> base::Status {
          for (int r = 0; r < kRowsPerSession; ++r) {
            auto row = conn.Exec(
                "INSERT INTO messages (conversation_id, role, content, msg_type, timestamp, "
                "token_count) VALUES (?, 'user', 'text', 'text', ?, 1)",
                "c" + std::to_string(t), base::ZeroInstant());
            if (!row) return std::unexpected(row.error());
          }
          return {};
        });
        if (!done) ++failures;
        // Readers run beside the writers.
        (void)CountConversations(*store_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // 4 threads with 10 sessions of 10 rows make 400. A smaller count would mean that a transaction
  // was reported as done but its rows were lost.
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM messages"),
            kThreads * kSessionsPerThread * kRowsPerSession);
}

TEST_F(StoreTest, TransactionCommitsOrRollsBack) {
  // The insert works and the body itself then returns an error. That alone must undo the row, and
  // the caller gets the body's error text unchanged.
  auto failed = store_->Transaction([](Conn& conn) -> base::Status {
    if (auto row = conn.Exec("INSERT INTO usage (action) VALUES ('lost')"); !row) {
      return std::unexpected(row.error());
    }
    return base::Fail("import stopped");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "import stopped");
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 0);

  // A failing statement inside stops the transaction; its error comes back.
  auto broken = store_->Transaction([](Conn& conn) -> base::Status {
    (void)conn.Exec("INSERT INTO usage (action) VALUES ('lost too')");
    // `action` is NOT NULL, so this statement fails after the one before it succeeded; the earlier
    // row has to go as well.
    auto row = conn.Exec("INSERT INTO usage (action) VALUES (NULL)");
    return row ? base::Status{} : std::unexpected(row.error());
  });
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message,
            "constraint failed: NOT NULL constraint failed: usage.action (1299)");
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 0);

  // Success of the body is the signal to commit, so both rows must still be there when read
  // afterwards.
  auto kept = store_->Transaction([](Conn& conn) -> base::Status {
    for (const char* action : {"one", "two"}) {
      if (auto row = conn.Exec("INSERT INTO usage (action) VALUES (?)", action); !row) {
        return std::unexpected(row.error());
      }
    }
    return {};
  });
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 2);
}

TEST_F(StoreTest, ConnectionLeftInATransactionIsNotReused) {
  {
    // The block ends with the transaction still open, which returns the connection to the store in
    // that state.
    auto conn = store_->Borrow();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->Exec("BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(conn->Exec("INSERT INTO usage (action) VALUES ('dangling')").has_value());
  }
  auto conn = store_->Borrow();
  ASSERT_TRUE(conn.has_value());
  // SQLite reports autocommit as non-zero outside a transaction, so the newly borrowed connection
  // carries nothing over from the last one.
  EXPECT_NE(sqlite3_get_autocommit(conn->Handle()), 0);
  // The uncommitted row is gone, and the insert below succeeds because the write lock went with
  // it.
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 0);
  EXPECT_TRUE(store_->Exec("INSERT INTO usage (action) VALUES ('free')").has_value());
}

TEST_F(StoreTest, ExecReportsChangesAndRowIds) {
  auto first = store_->Exec("INSERT INTO handoffs (summary) VALUES ('a')");
  auto second = store_->Exec("INSERT INTO handoffs (summary) VALUES ('b')");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->last_insert_id, 1);
  EXPECT_EQ(second->last_insert_id, 2);
  // Removing the highest id is the case that matters: without AUTOINCREMENT, SQLite would hand out
  // 2 again.
  ASSERT_TRUE(store_->Exec("DELETE FROM handoffs WHERE id = 2").has_value());
  auto third = store_->Exec("INSERT INTO handoffs (summary) VALUES ('c')");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->last_insert_id, 3);  // never reused
  auto updated = store_->Exec("UPDATE handoffs SET status = 'completed'");
  ASSERT_TRUE(updated.has_value());
  // The update has no WHERE clause and reaches the two rows that remain, ids 1 and 3.
  EXPECT_EQ(updated->rows_affected, 2);
}

TEST_F(StoreTest, SingleRowReadsAndEmptyLists) {
  auto none = store_->QueryRow<std::string>("SELECT id FROM providers WHERE id = ?",
                                            ReadSingleColumn<std::string>, "nobody");
  // Asking for one row and finding none is an error with its own kind, so callers can tell "not
  // found" from a real failure. An empty list, below, is a success.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "sql: no rows in result set");
  EXPECT_EQ(none.error().kind, base::ErrorKind::kNoRows);

  auto empty =
      store_->QueryAll<std::string>("SELECT id FROM providers", ReadSingleColumn<std::string>);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(StoreTest, ValuesAreStoredAsBound) {
  ASSERT_TRUE(store_
                  ->Exec("INSERT INTO providers (id, display_name, provider_type, model, color, "
                         "config_dir, session_glob, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         "p1", "<b>Tom & Jerry</b>", std::string(), std::string_view(), "", "", "",
                         true)
                  .has_value());
  // An empty std::string and a default string_view, whose data pointer is null, must both be
  // stored as empty text. If either were bound as NULL, the NOT NULL columns provider_type and
  // model would refuse the row. The bool is stored as an integer.
  EXPECT_EQ(Value<std::string>("SELECT typeof(provider_type) || typeof(model) || typeof(color) || "
                               "typeof(is_active) FROM providers"),
            "texttexttextinteger");
  EXPECT_EQ(Value<std::string>("SELECT display_name FROM providers"), "<b>Tom & Jerry</b>");
  EXPECT_EQ(Value<int64_t>("SELECT is_active FROM providers"), 1);
  EXPECT_TRUE(Value<bool>("SELECT is_active FROM providers"));

  // The row default for created_at reads back as a whole-second UTC instant.
  const base::Instant created = Value<base::Instant>("SELECT created_at FROM providers");
  EXPECT_EQ(created.zone, base::ZoneKind::kUtc);
  EXPECT_EQ(created.nanos, 0);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A minute of slack allows for a slow machine between the insert and this reading of the clock,
  // and still catches a time zone slip of half an hour or more.
  EXPECT_LE(std::abs(now - created.unix_seconds), 60);
}

TEST_F(StoreTest, InstantsRoundTripThroughTheDatabase) {
  // The cases cover the year 1 zero value, a fraction, a whole second, a fixed offset without a
  // name, and a negative offset with a name and nanoseconds.
  const base::Instant instants[] = {
      base::ZeroInstant(),
      base::UtcInstant(1736937000, 123'000'000),
      base::UtcInstant(1736937000),
      base::FixedInstant(1740904509, 0, 5 * 3600 + 30 * 60),
      base::FixedInstant(1740904509, 7, -3600, "XYZ"),
  };
  for (const base::Instant& instant : instants) {
    SCOPED_TRACE(base::FormatStored(instant));
    ASSERT_TRUE(store_
                    ->Exec("INSERT INTO messages (conversation_id, role, timestamp) "
                           "VALUES ('c', 'user', ?)",
                           instant)
                    .has_value());
    // last_insert_rowid() belongs to a connection, so these reads depend on the store handing back
    // the connection that made the insert.
    const std::string where = " FROM messages WHERE id = last_insert_rowid()";
    // The value is checked twice, first as raw text and then as an instant, so a mistake made
    // alike in writing and reading would still show in the stored form.
    EXPECT_EQ(Value<std::string>("SELECT timestamp" + where), base::FormatStored(instant));
    EXPECT_EQ(Value<base::Instant>("SELECT timestamp" + where), instant);
  }
  EXPECT_EQ(Value<std::string>("SELECT timestamp FROM messages WHERE id = 1"),
            "0001-01-01 00:00:00 +0000 UTC");
}

TEST_F(StoreTest, ReadingRulesAndScanErrors) {
  // One row holds all the awkward values: a DATETIME column with text that is no time, another
  // with an integer, a NULL count, and a well-formed time in a plain text column. `repo` is not
  // named, so it is NULL too.
  ASSERT_TRUE(store_
                  ->Exec("INSERT INTO conversations (id, started_at, last_message_at, token_count, "
                         "source_file) VALUES ('c1', 'last tuesday', 1736937000, NULL, ?)",
                         "2025-01-15 10:30:00 +0000 UTC")
                  .has_value());
  struct Row {
    std::string sql;
    std::string error;  // empty when the read succeeds
  };
  const std::string tail = " FROM conversations";
  auto read_instant = [&](const std::string& sql) {
    return store_->QueryRow<base::Instant>(sql + tail, ReadSingleColumn<base::Instant>);
  };
  // A stored instant text in a column without a time type stays text.
  EXPECT_FALSE(read_instant("SELECT source_file").has_value());
  // SQLite gives an expression no declared type, so MAX over a DATETIME column counts as plain
  // text. The message names the column by its SQL text.
  EXPECT_EQ(read_instant("SELECT MAX(started_at)").error().message,
            "sql: Scan error on column index 0, name \"MAX(started_at)\": unsupported Scan, "
            "storing driver.Value type string into type *time.Time");
  // The reader takes the first column, so `id` is refused before started_at is looked at.
  EXPECT_EQ(read_instant("SELECT id, started_at").error().message,
            "sql: Scan error on column index 0, name \"id\": unsupported Scan, storing "
            "driver.Value type string into type *time.Time");
  // The integer is refused even though the column is declared DATETIME; it is not taken as seconds
  // since 1970.
  EXPECT_EQ(read_instant("SELECT last_message_at").error().message,
            "sql: Scan error on column index 0, name \"last_message_at\": unsupported Scan, "
            "storing driver.Value type int64 into type *time.Time");
  EXPECT_EQ(read_instant("SELECT started_at").error().message,
            "sql: Scan error on column index 0, name \"started_at\": unsupported Scan, storing "
            "driver.Value type string into type *time.Time");

  // NULL is an error for a plain integer or string and does not turn into 0 or "". A caller that
  // expects NULL asks for an optional, as the last of these three reads does.
  auto null_count =
      store_->QueryRow<int64_t>("SELECT token_count" + tail, ReadSingleColumn<int64_t>);
  EXPECT_EQ(null_count.error().message,
            "sql: Scan error on column index 0, name \"token_count\": converting NULL to int64 "
            "is unsupported");
  auto null_text =
      store_->QueryRow<std::string>("SELECT repo" + tail, ReadSingleColumn<std::string>);
  EXPECT_EQ(null_text.error().message,
            "sql: Scan error on column index 0, name \"repo\": converting NULL to string is "
            "unsupported");
  auto absent = store_->QueryRow<std::optional<std::string>>(
      "SELECT repo" + tail, ReadSingleColumn<std::optional<std::string>>);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // Scan reads columns in order and names the first one that fails.
  struct Pair {
    std::string id;
    int64_t tokens = 0;
  };
  // The lambda is the row reader: it fills a Pair from the current row, and the Scan error it
  // returns becomes the result of the query. `id` is read without trouble, so the error names
  // index 1.
  auto pair = store_->QueryRow<Pair>(
      "SELECT id, token_count" + tail,
      [](const Statement& row, Pair& out) { return row.Scan(out.id, out.tokens); });
  EXPECT_EQ(pair.error().message,
            "sql: Scan error on column index 1, name \"token_count\": converting NULL to int64 "
            "is unsupported");
}

TEST_F(StoreTest, TruthValuesAcceptTheUsualWords) {
  // Quoted entries are read as text and bare ones as integers, so both kinds of stored value are
  // covered.
  const std::pair<std::string, bool> accepted[] = {
      {"1", true},        {"'1'", true},      {"'t'", true},    {"'T'", true},
      {"'TRUE'", true},   {"'true'", true},   {"'True'", true}, {"0", false},
      {"'0'", false},     {"'f'", false},     {"'F'", false},   {"'FALSE'", false},
      {"'false'", false}, {"'False'", false},
  };
  for (const auto& [value, expected] : accepted) {
    // The literal is pasted into the SQL so that SQLite decides its type, as it would for a stored
    // value.
    auto read = store_->QueryRow<bool>("SELECT " + value, ReadSingleColumn<bool>);
    ASSERT_TRUE(read.has_value()) << value << ": " << read.error().message;
    EXPECT_EQ(*read, expected) << value;
  }
  // Case matters: 'True' is accepted above, but 'tRUE' is not. 1.0 is refused although the integer
  // 1 is accepted, because it arrives as a floating-point value.
  const std::pair<std::string, std::string> refused[] = {
      {"2", "sql/driver: couldn't convert 2 into type bool"},
      {"'yes'", "sql/driver: couldn't convert \"yes\" into type bool"},
      {"'tRUE'", "sql/driver: couldn't convert \"tRUE\" into type bool"},
      {"1.0", "sql/driver: couldn't convert 1 (float64) into type bool"},
      {"NULL", "sql/driver: couldn't convert <nil> (<nil>) into type bool"},
  };
  for (const auto& [value, reason] : refused) {
    // The alias gives every case the same column name, so one expected prefix fits all the
    // messages.
    auto read = store_->QueryRow<bool>("SELECT " + value + " AS v", ReadSingleColumn<bool>);
    ASSERT_FALSE(read.has_value()) << value;
    EXPECT_EQ(read.error().message, "sql: Scan error on column index 0, name \"v\": " + reason);
  }
}

TEST_F(StoreTest, FullTextIndexFollowsMessages) {
  // Searches the index itself and not the messages table. The word is pasted into the MATCH
  // expression, so it has to be a simple one without quotes or operators.
  const auto matches = [&](const std::string& word) {
    return Value<int64_t>("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '" + word +
                          "'");
  };
  ASSERT_TRUE(store_
                  ->Exec("INSERT INTO messages (conversation_id, role, content) VALUES (?, ?, ?)",
                         "c1", "user", "refactor the parser")
                  .has_value());
  EXPECT_EQ(matches("parser"), 1);
  ASSERT_TRUE(store_->Exec("UPDATE messages SET content = 'rewrite the lexer'").has_value());
  // After an update the old word must be gone as well as the new one found; an index that merely
  // added the new text would fail here.
  EXPECT_EQ(matches("parser"), 0);
  EXPECT_EQ(matches("lexer"), 1);
  ASSERT_TRUE(store_->Exec("DELETE FROM messages").has_value());
  EXPECT_EQ(matches("lexer"), 0);
}

TEST_F(StoreTest, TotalsCountAndSum) {
  // The fallback of -1 separates an error from a true 0. The token total must also be 0 here,
  // although SUM over no rows is NULL in SQL.
  EXPECT_EQ(CountProviders(*store_).value_or(-1), 0);
  EXPECT_EQ(CountConversations(*store_).value_or(-1), 0);
  EXPECT_EQ(TotalTokens(*store_).value_or(-1), 0);

  ASSERT_TRUE(store_
                  ->Exec("INSERT INTO providers (id, display_name, provider_type, model) "
                         "VALUES ('p', 'Codex', 'codex', '')")
                  .has_value());
  AddConversation("c1", "/a.jsonl", 1250);
  AddConversation("c2", "/b.jsonl", 7);
  EXPECT_EQ(CountProviders(*store_).value_or(-1), 1);
  EXPECT_EQ(CountConversations(*store_).value_or(-1), 2);
  // The total comes from the conversations' stored counts, 1250 + 7; no messages exist in this
  // test.
  EXPECT_EQ(TotalTokens(*store_).value_or(-1), 1257);

  // A sum beyond 64 bits is an engine error, not a figure.
  AddConversation("c3", "/c.jsonl", std::numeric_limits<int64_t>::max());
  auto overflow = TotalTokens(*store_);
  ASSERT_FALSE(overflow);
  EXPECT_NE(overflow.error().message.find("integer overflow"), std::string::npos)
      << overflow.error().message;
  // The count does not add up tokens, so it still works when the total cannot be given.
  EXPECT_EQ(CountConversations(*store_).value_or(-1), 3);
}

TEST_F(StoreTest, ClosedStoreRefusesEverything) {
  AddConversation("c1", "/a.jsonl", 10);
  auto borrowed = store_->Borrow();  // still in use while the store closes
  ASSERT_TRUE(borrowed.has_value());
  ASSERT_TRUE(store_->Close().has_value());
  // Closing a second time is accepted and changes nothing.
  EXPECT_TRUE(store_->Close().has_value());

  // The borrowed connection finishes its operation.
  EXPECT_TRUE(borrowed->Exec("SELECT count(*) FROM conversations").has_value());

  auto exec = store_->Exec("SELECT 1");
  ASSERT_FALSE(exec.has_value());
  // New work is refused with an error kind of its own, which lets callers tell a shutdown from a
  // failing database.
  EXPECT_EQ(exec.error().message, "sql: database is closed");
  EXPECT_EQ(exec.error().kind, base::ErrorKind::kClosed);
  auto transaction = store_->Transaction([](Conn&) -> base::Status { return {}; });
  ASSERT_FALSE(transaction.has_value());
  EXPECT_EQ(transaction.error().message, "sql: database is closed");
  for (auto figure : {CountProviders(*store_), CountConversations(*store_), TotalTokens(*store_)}) {
    ASSERT_FALSE(figure);
    EXPECT_EQ(figure.error().kind, base::ErrorKind::kClosed);
  }
}

TEST_F(StoreTest, BindFailuresSurfaceAtStep) {
  // Three values for two parameters: the third bind is out of range.
  auto exec =
      store_->Exec("INSERT INTO usage (action, conversation_id) VALUES (?, ?)", "a", "b", "c");
  // The first two values fit, but the statement must not run with them alone, so the count below
  // stays at 0.
  ASSERT_FALSE(exec.has_value());
  EXPECT_EQ(exec.error().message, "column index out of range (25)");
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 0);
}

// Drops the change count and row id and keeps the error, so that a transaction body can return the
// outcome of an Exec directly.
base::Status AsStatus(const base::Result<ExecResult>& done) {
  if (!done) return std::unexpected(done.error());
  return {};
}

// A write transaction of this process waits for the one before it however
// long that takes (past the engine's five-second busy wait), and reads that
// come first inside it never turn into a failed upgrade.
TEST_F(StoreTest, WritersTakeTurnsBeyondTheBusyWait) {
  std::atomic<bool> holding = false;
  std::thread long_writer([&] {
    auto done = store_->Transaction([&](Conn& conn) -> base::Status {
      // Set inside the body, so the other writers start after this transaction has taken its turn.
      holding = true;
      // 5.6 seconds is longer than the engine's wait, so writers that relied on that wait alone
      // would fail as busy.
      std::this_thread::sleep_for(std::chrono::milliseconds(5600));
      return AsStatus(conn.Exec("INSERT INTO usage (action) VALUES ('long')"));
    });
    EXPECT_TRUE(done.has_value()) << done.error().message;
  });
  while (!holding) std::this_thread::yield();
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      auto done = store_->Transaction([](Conn& conn) -> base::Status {
        // Reading before writing is the risky order: in SQLite, a transaction that starts as a
        // reader can be refused the write lock if another writer has committed since.
        auto seen = conn.QueryRow<int64_t>("SELECT count(*) FROM usage", ReadSingleColumn<int64_t>);
        if (!seen) return std::unexpected(seen.error());
        return AsStatus(conn.Exec("INSERT INTO usage (action) VALUES ('after')"));
      });
      if (!done) ++failures;
    });
  }
  long_writer.join();
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  // One row from the long writer and four from the others.
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM usage"), 5);
}

TEST_F(StoreTest, IdleConnectionsAreReusedUnderConcurrency) {
  constexpr int kAtOnce = 16;
  // Holds 16 connections at the same time, so none can be served by reusing another. They go back
  // together when the vector is destroyed at the end.
  const auto borrow_all_at_once = [&] {
    std::vector<Conn> held;
    for (int i = 0; i < kAtOnce; ++i) {
      auto conn = store_->Borrow();
      ASSERT_TRUE(conn.has_value());
      held.push_back(std::move(*conn));
    }
  };
  borrow_all_at_once();
  const int64_t opened = store_->ConnectionsOpened();
  // The figure may be higher than 16, since the store can have opened connections before this
  // point; what counts is that it does not grow afterwards.
  EXPECT_GE(opened, kAtOnce);
  for (int round = 0; round < 3; ++round) borrow_all_at_once();
  std::vector<std::thread> readers;
  // A reader needs one connection at a time, so 16 readers can be served by the 16 already idle.
  for (int i = 0; i < kAtOnce; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 20; ++j) (void)CountConversations(*store_);
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(store_->ConnectionsOpened(), opened);
}

// A file written by an older build: rollback journal, no indexes, no
// incremental vacuuming. Opening it adds the indexes and the log mode and
// changes nothing else; a large delete later gives its space back.
TEST_F(StoreFileTest, OlderFileGainsIndexesAndGivesSpaceBack) {
  // The providers table has no watch column, and the file keeps SQLite's default settings. The
  // recursive query gives provider 'drop' 3000 messages of 2000 random hex digits, about 6 MB,
  // against one short message for 'keep'. Nearly the whole file therefore belongs to the provider
  // deleted later.
  WriteOlderFile(
      "CREATE TABLE providers (id TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
      "provider_type TEXT NOT NULL, api_key_encrypted TEXT, model TEXT NOT NULL, "
      "color TEXT DEFAULT '#8B5CF6', config_dir TEXT, session_glob TEXT, "
      "is_active BOOLEAN DEFAULT 1, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, provider_id TEXT, repo TEXT, "
      "title TEXT, started_at DATETIME, last_message_at DATETIME, status TEXT DEFAULT "
      "'active', token_count INTEGER DEFAULT 0, message_count INTEGER DEFAULT 0, "
      "source_file TEXT UNIQUE, source_lines INTEGER DEFAULT 0);"
      "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, conversation_id TEXT, "
      "role TEXT NOT NULL, content TEXT, msg_type TEXT DEFAULT 'text', timestamp DATETIME, "
      "token_count INTEGER DEFAULT 0);"
      "CREATE VIRTUAL TABLE messages_fts USING fts5(content, content=messages, "
      "content_rowid=id);"
      "CREATE TRIGGER messages_ai AFTER INSERT ON messages BEGIN "
      "INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content); END;"
      "CREATE TRIGGER messages_ad AFTER DELETE ON messages BEGIN "
      "INSERT INTO messages_fts(messages_fts, rowid, content) "
      "VALUES('delete', old.id, old.content); END;"
      "INSERT INTO providers (id, display_name, provider_type, model, config_dir, session_glob) "
      "VALUES ('keep', 'Keep', 'claude', 'm', '/logs', ''), ('drop', 'Drop', 'codex', 'm', '', '');"
      "INSERT INTO conversations (id, provider_id) VALUES ('k1', 'keep'), ('d1', 'drop');"
      "INSERT INTO messages (conversation_id, role, content) VALUES ('k1', 'user', 'kept');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO messages (conversation_id, role, content) "
      "SELECT 'd1', 'user', hex(randomblob(1000)) FROM n;");
  auto store = Open();
  ASSERT_NE(store, nullptr);
  // Reads any value as text, numbers included, and gives "?" on an error, which matches none of
  // the expected values.
  const auto value = [&](const std::string& sql) {
    return store->QueryRow<std::string>(sql, ReadSingleColumn<std::string>).value_or("?");
  };
  EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                  "WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "conversations_by_provider handoffs_by_conversation handoffs_by_provider "
            "messages_by_conversation");
  EXPECT_EQ(value("SELECT content FROM messages WHERE conversation_id = 'k1'"), "kept");
  // SQLite cannot switch an existing file to incremental vacuuming without rebuilding it. Opening
  // leaves that undone, so a start does not pay for a rebuild.
  EXPECT_EQ(value("PRAGMA auto_vacuum"), "0");
  // A provider stored before the watch setting existed is watched.
  auto kept = GetProvider(*store, "keep");
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_TRUE(kept->watch);

  const auto pages = [&] { return std::stoll(value("PRAGMA page_count")); };
  // Taken after opening, so the pages of the new indexes are already included.
  const int64_t before = pages();
  ASSERT_TRUE(DeleteProvider(*store, "drop").has_value());
  // The space comes back on a background thread; give it a generous while.
  for (int i = 0; i < 200 && pages() > before / 4; ++i) {
    // At most 200 waits of 50 ms, so ten seconds; the loop ends as soon as the file is down to a
    // quarter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(pages(), before / 4);
  EXPECT_EQ(value("PRAGMA auto_vacuum"), "2");  // later deletes go in steps
  EXPECT_EQ(value("SELECT content FROM messages"), "kept");
}

TEST_F(StoreTest, LargeDeleteGivesSpaceBackInSteps) {
  // A new file has incremental vacuuming from the start, unlike the older file in the test above.
  EXPECT_EQ(Value<int64_t>("PRAGMA auto_vacuum"), 2);
  AddConversation("big", "big.jsonl", 0);
  // The helper files the conversation under 'p', so it is moved to 'gone' here. No providers row
  // has that id; the delete has to find its data through provider_id alone.
  ASSERT_TRUE(store_
                  ->Exec("UPDATE conversations SET provider_id = 'gone' WHERE id = 'big'")
                  .has_value());
  // 6000 messages of 2000 characters come to about 12 MB, so the shrinking is easy to tell from
  // small changes in the page count.
  ASSERT_TRUE(store_
                  ->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 6000) INSERT INTO messages (conversation_id, role, content) "
                         "SELECT 'big', 'user', hex(randomblob(1000)) FROM n")
                  .has_value());
  const int64_t before = Value<int64_t>("PRAGMA page_count");
  // A delete that removes no messages leaves the file as it is.
  ASSERT_TRUE(DeleteProvider(*store_, "nobody").has_value());
  // Gives a background pass time to act; without the pause the next check could pass before one
  // had run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Value<int64_t>("PRAGMA page_count"), before);

  ASSERT_TRUE(DeleteProvider(*store_, "gone").has_value());
  for (int i = 0; i < 200 && Value<int64_t>("PRAGMA page_count") > before / 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(Value<int64_t>("PRAGMA page_count"), before / 4);
  // The conversation row has to go along with its messages.
  EXPECT_EQ(Value<int64_t>("SELECT count(*) FROM conversations"), 0);
}

}  // namespace
}  // namespace tessera::db
