#pragma once
// The store: the one door to the SQLite database file. A Store is a pool of
// connections; every operation borrows a connection for its duration and
// gives it back, and up to 64 idle connections are kept for reuse, so a
// request opens a connection only when every idle one is in use.
//
// Store is safe for concurrent use from any number of threads without outside
// locking: each operation runs on a connection of its own, and operations meet
// only in the engine's file locks (a lock held elsewhere is waited for up to
// five seconds, then the busy error comes back). A Conn and the Statements
// prepared on it belong to one thread at a time and must not outlive it.
//
// Failure texts are the engine's own, passed through unchanged:
//   "<general text>: <specific message> (<extended code>)" and, for busy,
//   "database is locked (5) (SQLITE_BUSY)" (ErrorKind::kBusy);
//   "sql: no rows in result set" (ErrorKind::kNoRows) from a single-row read;
//   "sql: Scan error on column index N, name \"col\": <reason>" when a value
//   cannot be read into its field;
//   "sql: database is closed" (ErrorKind::kClosed) after Close.
//
// Queries live beside this file (providers.cpp, conversations.cpp, totals.cpp)
// as free functions over Store, built from the primitives below.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/instant.h"
#include "base/result.h"
#include "db/message_ranking.h"

namespace tessera::db {

class ConnectionPool;
class PooledConnection;
class SpaceReclaimer;

// A statement a connection keeps prepared between its users.
struct StatementSlot {
  sqlite3_stmt* statement = nullptr;
  bool in_use = false;
};

// The engine's error for result code `rc` on `connection`, in the text form
// above; kind kBusy when the primary code is SQLITE_BUSY.
[[nodiscard]] base::Error EngineError(sqlite3* connection, int rc);

// A prepared statement on a borrowed connection. Parameters are numbered from
// 1, columns from 0. Move-only; finalized when destroyed.
class Statement {
 public:
  // With a slot, the statement is the connection's kept one: it is reset and
  // handed back when done instead of finalized.
  Statement(sqlite3* connection, sqlite3_stmt* statement, StatementSlot* slot = nullptr);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding never fails on the spot: the first bind failure is kept and
  // returned by the next Step/Exec. Text is bound as TEXT even when empty
  // (never NULL); a truth value as 1 or 0; an instant in the stored text form.
  Statement& BindText(int index, std::string_view text);
  Statement& BindInt(int index, int64_t value);
  Statement& BindDouble(int index, double value);
  Statement& BindBool(int index, bool value);
  Statement& BindInstant(int index, const base::Instant& instant);
  // Binds every argument in order from parameter 1, each by its type:
  // strings as text, bool as a truth value, other integers as integers,
  // floating point as REAL, Instant as its stored text.
  template <typename... Args>
  Statement& BindAll(const Args&... args);

  // Advances to the next row: true when a row is ready, false when done.
  [[nodiscard]] base::Result<bool> Step();
  // Runs the statement to its end, ignoring any rows.
  [[nodiscard]] base::Status Exec();
  // Makes the statement ready to run again; the bindings are cleared.
  void Reset();

  // Column readers for the current row, by the store's reading rules; each
  // fails with the Scan error text. A NULL fails every reader except the one
  // into std::optional<std::string>. Instants are read only from TEXT in a
  // column declared DATE, DATETIME or TIMESTAMP. Truth values accept 1/0 and
  // the texts 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False. Text
  // gives the stored bytes (an INTEGER or REAL as its decimal text).
  [[nodiscard]] base::Status Read(int column, std::string& out) const;
  [[nodiscard]] base::Status Read(int column, int64_t& out) const;
  [[nodiscard]] base::Status Read(int column, double& out) const;
  [[nodiscard]] base::Status Read(int column, bool& out) const;
  [[nodiscard]] base::Status Read(int column, base::Instant& out) const;
  // NULL gives nullopt.
  [[nodiscard]] base::Status Read(int column, std::optional<std::string>& out) const;

  // Reads columns 0, 1, 2, ... into the given fields in order.
  template <typename... Fields>
  [[nodiscard]] base::Status Scan(Fields&... fields) const;

  std::string_view ColumnName(int column) const;

 private:
  template <typename T>
  void BindOne(int index, const T& value);
  base::Error ScanError(int column, std::string_view reason) const;
  void Finish();

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  StatementSlot* slot_ = nullptr;
  std::optional<base::Error> bind_error_;
};

// The outcome of a statement that writes.
struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

// A row reader fills `out` from the current row, usually with row.Scan(...).
template <typename T>
using RowReader = std::function<base::Status(const Statement& row, T& out)>;

// A connection borrowed from the store's pool; given back when destroyed.
// A connection given back inside an open transaction is closed, not reused.
class Conn {
 public:
  Conn(std::shared_ptr<ConnectionPool> pool, PooledConnection* pooled);
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Prepares the first statement of `sql`; any text after it is ignored.
  // The connection keeps what it prepared (up to 64 texts) for the next user
  // of the same text.
  [[nodiscard]] base::Result<Statement> Prepare(std::string_view sql);

  // Runs one statement with `args` bound in order (see BindAll).
  template <typename... Args>
  [[nodiscard]] base::Result<ExecResult> Exec(std::string_view sql, const Args&... args);

  // The first row read by `read`; fails with kNoRows when there is none.
  template <typename T, typename... Args>
  [[nodiscard]] base::Result<T> QueryRow(std::string_view sql, const RowReader<T>& read,
                                         const Args&... args);

  // Every row, read whole into memory; any failing row fails the whole list.
  // No rows give an empty list.
  template <typename T, typename... Args>
  [[nodiscard]] base::Result<std::vector<T>> QueryAll(std::string_view sql,
                                                      const RowReader<T>& read,
                                                      const Args&... args);

  // Runs statements separated by ";" one after another; the first failure
  // stops the rest (those before it stay done).
  [[nodiscard]] base::Status ExecScript(std::string_view script);

  sqlite3* Handle() const { return connection_; }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  PooledConnection* pooled_ = nullptr;
  sqlite3* connection_ = nullptr;
};

class Store {
 public:
  explicit Store(std::shared_ptr<ConnectionPool> pool);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Closes the pool: idle connections at once, borrowed ones when given back.
  // Every later operation fails with "sql: database is closed". Closing twice
  // is not an error.
  [[nodiscard]] base::Status Close();

  // A connection of its own for one operation; fails once the store is closed
  // or when a new connection cannot be opened.
  [[nodiscard]] base::Result<Conn> Borrow();

  // One-statement shortcuts that borrow a connection for the call.
  template <typename... Args>
  [[nodiscard]] base::Result<ExecResult> Exec(std::string_view sql, const Args&... args);
  template <typename T, typename... Args>
  [[nodiscard]] base::Result<T> QueryRow(std::string_view sql, const RowReader<T>& read,
                                         const Args&... args);
  template <typename T, typename... Args>
  [[nodiscard]] base::Result<std::vector<T>> QueryAll(std::string_view sql,
                                                      const RowReader<T>& read,
                                                      const Args&... args);

  // Runs `body` in one transaction on one borrowed connection. The
  // process's writers take turns first, then the write lock is taken at the
  // start (BEGIN IMMEDIATE), so a transaction never fails half-way for want
  // of it nor meets another of this process in the engine's lock. Commits
  // when `body` succeeds; rolls back and returns body's failure otherwise
  // (or the commit's failure). Every write of the store goes through here.
  [[nodiscard]] base::Status Transaction(const std::function<base::Status(Conn&)>& body);

  // Connections opened since the store was made (idle ones reused are not
  // counted).
  int64_t ConnectionsOpened() const;

  // What search filters and groups messages by (db/message_ranking.h),
  // caught up with every message `conn` sees; nothing when it cannot be read.
  [[nodiscard]] std::shared_ptr<const MessageFacts::Snapshot> MessageFactsOn(Conn& conn);
  // The same as last caught up: it may lack the newest messages.
  [[nodiscard]] std::shared_ptr<const MessageFacts::Snapshot> MessageFactsSoFar();

  // Reads what search keeps in memory of every message now rather than at
  // the first search (a second or so for a million messages). Blocks; meant
  // for a thread of its own at start.
  void PrepareSearch();

  // Asks a background thread to give free pages back to the file system
  // when at least a quarter of the file is free (after a large delete);
  // returns at once. It works in short steps between other writes.
  void ReclaimSpaceSoon();

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<SpaceReclaimer> reclaimer_;
};

// Opens (creating if need be) the database file at `path`, pings it with
// "select 1", runs the schema script and logs "Database connection
// established and schema initialized". Fails with "failed to open database:
// ...", "failed to ping database: ..." or "failed to execute schema: ...";
// no Store exists then. Every connection is opened read-write-create in
// serialized mode with extended result codes, foreign keys off, a busy
// timeout of five seconds and synchronous=NORMAL. The file is switched to the
// write-ahead log (a property of the file that every SQLite reader handles;
// a warning is logged and the rollback journal kept where it is refused), and
// a new file to incremental vacuuming.
// `announce` false leaves out the line saying the store is ready, for
// commands whose standard error carries only their own answer.
[[nodiscard]] base::Result<std::unique_ptr<Store>> Connect(const std::string& path,
                                                          bool announce = true);

// A reader for a single-column row: reads column 0 into `out`.
template <typename T>
[[nodiscard]] base::Status ReadSingleColumn(const Statement& row, T& out) {
  return row.Read(0, out);
}

// ---- Template definitions ------------------------------------------------

template <typename T>
void Statement::BindOne(int index, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    BindBool(index, value);
  } else if constexpr (std::is_same_v<T, base::Instant>) {
    BindInstant(index, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    BindText(index, std::string_view(value));
  } else if constexpr (std::is_integral_v<T>) {
    BindInt(index, static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    BindDouble(index, static_cast<double>(value));
  } else {
    static_assert(sizeof(T) == 0, "no binding for this type");
  }
}

template <typename... Args>
Statement& Statement::BindAll(const Args&... args) {
  int index = 1;
  (BindOne(index++, args), ...);
  return *this;
}

template <typename... Fields>
base::Status Statement::Scan(Fields&... fields) const {
  base::Status status;
  int column = 0;
  ((status = status ? Read(column++, fields) : status), ...);
  return status;
}

template <typename... Args>
base::Result<ExecResult> Conn::Exec(std::string_view sql, const Args&... args) {
  auto statement = Prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->BindAll(args...);
  if (auto done = statement->Exec(); !done) return std::unexpected(done.error());
  return ExecResult{sqlite3_changes64(connection_), sqlite3_last_insert_rowid(connection_)};
}

template <typename T, typename... Args>
base::Result<T> Conn::QueryRow(std::string_view sql, const RowReader<T>& read,
                               const Args&... args) {
  auto statement = Prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->BindAll(args...);
  auto has_row = statement->Step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return base::Fail("sql: no rows in result set", base::ErrorKind::kNoRows);
  T value{};
  if (auto status = read(*statement, value); !status) return std::unexpected(status.error());
  return value;
}

template <typename T, typename... Args>
base::Result<std::vector<T>> Conn::QueryAll(std::string_view sql, const RowReader<T>& read,
                                            const Args&... args) {
  auto statement = Prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->BindAll(args...);
  std::vector<T> rows;
  while (true) {
    auto has_row = statement->Step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return rows;
    T value{};
    if (auto status = read(*statement, value); !status) return std::unexpected(status.error());
    rows.push_back(std::move(value));
  }
}

template <typename... Args>
base::Result<ExecResult> Store::Exec(std::string_view sql, const Args&... args) {
  auto conn = Borrow();
  if (!conn) return std::unexpected(conn.error());
  return conn->Exec(sql, args...);
}

template <typename T, typename... Args>
base::Result<T> Store::QueryRow(std::string_view sql, const RowReader<T>& read,
                                const Args&... args) {
  auto conn = Borrow();
  if (!conn) return std::unexpected(conn.error());
  return conn->QueryRow<T>(sql, read, args...);
}

template <typename T, typename... Args>
base::Result<std::vector<T>> Store::QueryAll(std::string_view sql, const RowReader<T>& read,
                                             const Args&... args) {
  auto conn = Borrow();
  if (!conn) return std::unexpected(conn.error());
  return conn->QueryAll<T>(sql, read, args...);
}

}  // namespace tessera::db
