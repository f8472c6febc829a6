#include "db/store.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"
#include "db/message_ranking.h"

namespace tessera::db {
namespace {

// As many idle connections as the worker pool uses at once under heavy load,
// so a request borrows one instead of opening the file (that cost 20 ms per
// request at 64 clients); the bound keeps a burst from pinning memory.
constexpr size_t kMaxIdleConnections = 64;
// Without a busy wait, a write beside another write or a stepping read fails
// at once and an import loses rows; five seconds rides out ordinary overlap.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr std::string_view kClosedText = "sql: database is closed";

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    provider_type TEXT NOT NULL,
    api_key_encrypted TEXT,
    model TEXT NOT NULL,
    color TEXT DEFAULT '#8B5CF6',
    config_dir TEXT,
    session_glob TEXT,
    is_active BOOLEAN DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    provider_id TEXT REFERENCES providers(id),
    repo TEXT,
    title TEXT,
    started_at DATETIME,
    last_message_at DATETIME,
    status TEXT DEFAULT 'active',
    token_count INTEGER DEFAULT 0,
    message_count INTEGER DEFAULT 0,
    source_file TEXT UNIQUE,
    source_lines INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id TEXT REFERENCES conversations(id),
    role TEXT NOT NULL,
    content TEXT,
    msg_type TEXT DEFAULT 'text',
    timestamp DATETIME,
    token_count INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS handoffs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    from_conversation_id TEXT,
    to_conversation_id TEXT,
    to_provider_id TEXT,
    summary TEXT,
    git_diff TEXT,
    original_tokens INTEGER,
    stage1_tokens INTEGER,
    final_tokens INTEGER,
    compression_ratio REAL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    status TEXT DEFAULT 'pending'
);

CREATE TABLE IF NOT EXISTS preferences (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category TEXT,
    content TEXT,
    repo TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    superseded_by INTEGER REFERENCES preferences(id)
);

-- Service settings the user changes from the dashboard, one value per key.
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    action TEXT NOT NULL,
    conversation_id TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(content, content=messages, content_rowid=id);

CREATE VIRTUAL TABLE IF NOT EXISTS preferences_fts USING fts5(category, content, repo);

CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
    INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content);
END;

CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
    INSERT INTO messages_fts(messages_fts, rowid, content) VALUES('delete', old.id, old.content);
END;

CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
    INSERT INTO messages_fts(messages_fts, rowid, content) VALUES('delete', old.id, old.content);
    INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content);
END;

CREATE VIRTUAL TABLE IF NOT EXISTS conversations_fts
    USING fts5(title, repo, content=conversations, content_rowid=rowid);

CREATE TRIGGER IF NOT EXISTS preferences_fts_ai AFTER INSERT ON preferences BEGIN
    INSERT INTO preferences_fts(rowid, category, content, repo)
        VALUES (new.id, new.category, new.content, new.repo);
END;

CREATE TRIGGER IF NOT EXISTS preferences_fts_ad AFTER DELETE ON preferences BEGIN
    DELETE FROM preferences_fts WHERE rowid = old.id;
END;

CREATE TRIGGER IF NOT EXISTS conversations_fts_ai AFTER INSERT ON conversations BEGIN
    INSERT INTO conversations_fts(rowid, title, repo) VALUES (new.rowid, new.title, new.repo);
END;

CREATE TRIGGER IF NOT EXISTS conversations_fts_ad AFTER DELETE ON conversations BEGIN
    INSERT INTO conversations_fts(conversations_fts, rowid, title, repo)
        VALUES('delete', old.rowid, old.title, old.repo);
END;

CREATE TRIGGER IF NOT EXISTS conversations_fts_au AFTER UPDATE OF title, repo ON conversations BEGIN
    INSERT INTO conversations_fts(conversations_fts, rowid, title, repo)
        VALUES('delete', old.rowid, old.title, old.repo);
    INSERT INTO conversations_fts(rowid, title, repo) VALUES (new.rowid, new.title, new.repo);
END;

CREATE INDEX IF NOT EXISTS messages_by_conversation ON messages(conversation_id, timestamp);
CREATE INDEX IF NOT EXISTS conversations_by_provider
    ON conversations(provider_id, last_message_at);
CREATE INDEX IF NOT EXISTS handoffs_by_conversation ON handoffs(from_conversation_id);
CREATE INDEX IF NOT EXISTS handoffs_by_provider ON handoffs(to_provider_id);
)sql";

// Columns added after a table was first defined. CREATE TABLE IF NOT EXISTS
// leaves an older file's table as it was, so each start adds those it lacks;
// every one is nullable, so the rows already stored keep reading as before.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view type;
};

constexpr std::array<AddedColumn, 3> kAddedColumns = {{
    // A sub-agent's transcript points at the conversation that started it.
    {"conversations", "parent_conversation_id", "TEXT"},
    // Whether the provider's folder is watched; NULL (a row from before) reads as on.
    {"providers", "watch", "INTEGER"},
    // How many secrets a handoff's summary had replaced by markers.
    {"handoffs", "redacted_count", "INTEGER"},
}};

base::Status AddMissingColumns(Conn& conn) {
  for (const AddedColumn& added : kAddedColumns) {
    auto present =
        conn.QueryRow<int64_t>("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?",
                               ReadSingleColumn<int64_t>, added.table, added.column);
    if (!present) return std::unexpected(present.error());
    if (*present > 0) continue;
    auto altered = conn.Exec(
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", added.table, added.column, added.type));
    if (!altered) return std::unexpected(altered.error());
  }
  return {};
}

// Reclaiming space after a large delete works in short write transactions,
// so readers and other writers wait for a step, never for all of it. The
// full-text index keeps deleted rows as markers until its segments are
// merged, so it is merged first (a step writes about this many pages); then
// free pages, when they are at least this share of the file, go back to the
// file system this many at a time.
constexpr int kIndexMergePagesPerStep = 256;
constexpr int64_t kReclaimFreeSharePercent = 25;
constexpr int kReclaimPagesPerStep = 1024;

// Go-style %q of a column name: double quotes, with quotes, backslashes and
// control bytes escaped.
std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Names of a column value's storage class as the reasons below show them.
std::string_view StorageName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "int64";
    case SQLITE_FLOAT:
      return "float64";
    case SQLITE_TEXT:
      return "string";
    case SQLITE_BLOB:
      return "[]uint8";
    default:
      return "<nil>";
  }
}

bool IsInstantColumnType(const char* declared) {
  if (declared == nullptr) return false;
  std::string upper(declared);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "DATE" || upper == "DATETIME" || upper == "TIMESTAMP";
}

std::optional<bool> ParseTruth(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (auto word : kTrue) {
    if (text == word) return true;
  }
  for (auto word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::string ShortestDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// unix_seconds(stored_time): the whole seconds since 1970 of a stored time,
// NULL when the text is not one. Stored times keep the zone they were read
// in, so only this, not their text, compares across zones.
void UnixSecondsFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) return sqlite3_result_null(context);
  auto instant = base::ParseStored(
      std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  if (!instant) return sqlite3_result_null(context);
  sqlite3_result_int64(context, instant->unix_seconds);
}

base::Result<sqlite3*> OpenConnection(const std::string& path) {
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &connection, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error error = EngineError(connection, rc);
    sqlite3_close_v2(connection);
    return std::unexpected(error);
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  sqlite3_busy_timeout(connection, kBusyTimeoutMs);
  // With the write-ahead log, NORMAL syncs at checkpoints instead of every
  // commit; a commit can be lost to a power cut, never the file's integrity.
  sqlite3_exec(connection, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(connection, "unix_seconds", 1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             UnixSecondsFunction, nullptr, nullptr, nullptr);
  return connection;
}

}  // namespace

// ---- Errors --------------------------------------------------------------

base::Error EngineError(sqlite3* connection, int rc) {
  const std::string general = sqlite3_errstr(rc);
  const std::string specific = connection ? sqlite3_errmsg(connection) : general;
  const bool busy = (rc & 0xFF) == SQLITE_BUSY;
  const std::string busy_suffix = busy ? " (SQLITE_BUSY)" : "";
  std::string text = specific == general
                         ? fmt::format("{} ({}){}", general, rc, busy_suffix)
                         : fmt::format("{}: {} ({}){}", general, specific, rc, busy_suffix);
  return base::Error{std::move(text), busy ? base::ErrorKind::kBusy : base::ErrorKind::kOther};
}

// ---- Pool ----------------------------------------------------------------

// One open connection and the statements prepared on it so far, kept for
// reuse: preparing costs more than running the small queries most requests
// make.
class PooledConnection {
 public:
  explicit PooledConnection(sqlite3* handle) : handle_(handle) {}
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection() {
    for (auto& [sql, slot] : statements_) sqlite3_finalize(slot.statement);
    sqlite3_close_v2(handle_);
  }

  sqlite3* Handle() const { return handle_; }

  // The kept statement for `sql`, reset and marked in use, or null when it is
  // in use already (a statement run inside another run of itself) or the
  // cache is full; the caller then prepares one of its own.
  StatementSlot* Take(std::string_view sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
      if (statements_.size() >= kMaxKeptStatements) return nullptr;
      sqlite3_stmt* statement = nullptr;
      const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
      if (rc != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        return nullptr;  // the caller's own prepare reports the error
      }
      found = statements_.emplace(std::string(sql), StatementSlot{statement, false}).first;
    }
    if (found->second.in_use) return nullptr;
    found->second.in_use = true;
    return &found->second;
  }

 private:
  static constexpr size_t kMaxKeptStatements = 64;
  sqlite3* handle_;
  std::map<std::string, StatementSlot, std::less<>> statements_;  // looked up by string_view
};

class ConnectionPool {
 public:
  explicit ConnectionPool(std::string path) : path_(std::move(path)) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  base::Result<PooledConnection*> Acquire() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return base::Fail(std::string(kClosedText), base::ErrorKind::kClosed);
      if (!idle_.empty()) {
        PooledConnection* connection = idle_.back().release();
        idle_.pop_back();
        return connection;
      }
    }
    // Opening touches the disk; do it outside the lock.
    auto opened = OpenConnection(path_);
    if (!opened) return std::unexpected(opened.error());
    RegisterMessageRanking(*opened, &message_lengths_);
    opened_.fetch_add(1, std::memory_order_relaxed);
    return new PooledConnection(*opened);
  }

  int64_t Opened() const { return opened_.load(std::memory_order_relaxed); }

  // Held by every write transaction of this process. SQLite gives up at
  // once, without its busy wait, when two transactions of one file deadlock
  // on the write lock; taking turns here first means they never meet there,
  // and a writer waits as long as the one before it needs.
  std::mutex& WriteGate() { return write_gate_; }

  MessageFacts& Facts() { return message_facts_; }
  MessageLengths& Lengths() { return message_lengths_; }

  void Release(PooledConnection* borrowed) {
    std::unique_ptr<PooledConnection> connection(borrowed);
    // A connection left inside a transaction would carry it into the next
    // operation; close it instead.
    const bool reusable = sqlite3_get_autocommit(connection->Handle()) != 0;
    std::lock_guard lock(mutex_);
    if (reusable && !closed_ && idle_.size() < kMaxIdleConnections) {
      idle_.push_back(std::move(connection));
    }
  }

  void Close() {
    std::vector<std::unique_ptr<PooledConnection>> idle;
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
  }

 private:
  const std::string path_;
  // Declared before the connections, so that it outlives every one of them.
  MessageLengths message_lengths_;
  MessageFacts message_facts_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PooledConnection>> idle_;
  bool closed_ = false;
  std::atomic<int64_t> opened_ = 0;
  std::mutex write_gate_;
};

// ---- Statement -----------------------------------------------------------

Statement::Statement(sqlite3* connection, sqlite3_stmt* statement, StatementSlot* slot)
    : connection_(connection), statement_(statement), slot_(slot) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(std::exchange(other.statement_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finish();
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() {
  Finish();
}

void Statement::Finish() {
  if (slot_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  // A kept statement goes back reset, so it holds no read open meanwhile.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  slot_->in_use = false;
  slot_ = nullptr;
}

namespace {
// Keeps the first failure of a bind call.
void NoteBind(sqlite3* connection, int rc, std::optional<base::Error>& bind_error) {
  if (rc != SQLITE_OK && !bind_error) bind_error = EngineError(connection, rc);
}
}  // namespace

Statement& Statement::BindText(int index, std::string_view text) {
  // A null pointer would bind NULL; empty text must stay text.
  const char* data = text.data() != nullptr ? text.data() : "";
  NoteBind(connection_,
           sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
           bind_error_);
  return *this;
}

Statement& Statement::BindInt(int index, int64_t value) {
  NoteBind(connection_, sqlite3_bind_int64(statement_, index, value), bind_error_);
  return *this;
}

Statement& Statement::BindDouble(int index, double value) {
  NoteBind(connection_, sqlite3_bind_double(statement_, index, value), bind_error_);
  return *this;
}

Statement& Statement::BindBool(int index, bool value) {
  return BindInt(index, value ? 1 : 0);
}

Statement& Statement::BindInstant(int index, const base::Instant& instant) {
  return BindText(index, base::FormatStored(instant));
}

base::Result<bool> Statement::Step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  if (statement_ == nullptr) return false;  // the text held no statement
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(EngineError(connection_, rc));
}

base::Status Statement::Exec() {
  while (true) {
    auto has_row = Step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return {};
  }
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bind_error_.reset();
}

std::string_view Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name ? name : "";
}

base::Error Statement::ScanError(int column, std::string_view reason) const {
  return base::Error{fmt::format("sql: Scan error on column index {}, name {}: {}", column,
                           QuoteName(ColumnName(column)), reason)};
}

namespace {
std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}
}  // namespace

base::Status Statement::Read(int column, std::string& out) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
      return std::unexpected(ScanError(column, "converting NULL to string is unsupported"));
    case SQLITE_INTEGER:
      out = std::to_string(sqlite3_column_int64(statement_, column));
      return {};
    case SQLITE_FLOAT:
      out = ShortestDouble(sqlite3_column_double(statement_, column));
      return {};
    default:
      out = ColumnBytes(statement_, column);
      return {};
  }
}

base::Status Statement::Read(int column, std::optional<std::string>& out) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto status = Read(column, text); !status) return status;
  out = std::move(text);
  return {};
}

base::Status Statement::Read(int column, int64_t& out) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_INTEGER) {
    out = sqlite3_column_int64(statement_, column);
    return {};
  }
  if (type == SQLITE_NULL) {
    return std::unexpected(ScanError(column, "converting NULL to int64 is unsupported"));
  }
  if (type == SQLITE_FLOAT) {
    // Whole numbers stored as REAL read back; fractions do not.
    const double value = sqlite3_column_double(statement_, column);
    if (std::trunc(value) == value && std::fabs(value) < 9.2e18) {
      out = static_cast<int64_t>(value);
      return {};
    }
  } else {
    const std::string text = ColumnBytes(statement_, column);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, out);
    if (!digits.empty() && ec == std::errc() && ptr == end) return {};
  }
  std::string text;
  (void)Read(column, text);
  return std::unexpected(ScanError(
      column, fmt::format("converting driver.Value type {} (\"{}\") to a int64: invalid syntax",
                          StorageName(type), text)));
}

base::Status Statement::Read(int column, double& out) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
    out = sqlite3_column_double(statement_, column);
    return {};
  }
  if (type == SQLITE_NULL) {
    return std::unexpected(ScanError(column, "converting NULL to float64 is unsupported"));
  }
  const std::string text = ColumnBytes(statement_, column);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (!text.empty() && ec == std::errc() && ptr == end) return {};
  return std::unexpected(ScanError(
      column, fmt::format("converting driver.Value type {} (\"{}\") to a float64: invalid syntax",
                          StorageName(type), text)));
}

base::Status Statement::Read(int column, bool& out) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: {
      const int64_t value = sqlite3_column_int64(statement_, column);
      if (value == 0 || value == 1) {
        out = value == 1;
        return {};
      }
      return std::unexpected(
          ScanError(column, fmt::format("sql/driver: couldn't convert {} into type bool", value)));
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const std::string text = ColumnBytes(statement_, column);
      if (auto truth = ParseTruth(text)) {
        out = *truth;
        return {};
      }
      return std::unexpected(ScanError(
          column, fmt::format("sql/driver: couldn't convert {} into type bool", QuoteName(text))));
    }
    case SQLITE_FLOAT:
      return std::unexpected(ScanError(
          column, fmt::format("sql/driver: couldn't convert {} (float64) into type bool",
                              ShortestDouble(sqlite3_column_double(statement_, column)))));
    default:
      return std::unexpected(
          ScanError(column, "sql/driver: couldn't convert <nil> (<nil>) into type bool"));
  }
}

base::Status Statement::Read(int column, base::Instant& out) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_TEXT && IsInstantColumnType(sqlite3_column_decltype(statement_, column))) {
    if (auto instant = base::ParseStored(ColumnBytes(statement_, column))) {
      out = std::move(*instant);
      return {};
    }
  }
  return std::unexpected(ScanError(
      column, fmt::format("unsupported Scan, storing driver.Value type {} into type *time.Time",
                          StorageName(type))));
}

// ---- Conn ----------------------------------------------------------------

Conn::Conn(std::shared_ptr<ConnectionPool> pool, PooledConnection* pooled)
    : pool_(std::move(pool)), pooled_(pooled), connection_(pooled->Handle()) {}

Conn::Conn(Conn&& other) noexcept
    : pool_(std::move(other.pool_)),
      pooled_(std::exchange(other.pooled_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)) {}

Conn::~Conn() {
  if (pooled_ != nullptr) pool_->Release(pooled_);
}

base::Result<Statement> Conn::Prepare(std::string_view sql) {
  if (StatementSlot* slot = pooled_->Take(sql)) return Statement(connection_, slot->statement, slot);
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()),
                                    &statement, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(EngineError(connection_, rc));
  return Statement(connection_, statement);
}

base::Status Conn::ExecScript(std::string_view script) {
  const char* next = script.data();
  const char* end = script.data() + script.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(connection_, next, static_cast<int>(end - next), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(EngineError(connection_, rc));
    if (raw == nullptr) break;  // only white space or comments remain
    Statement statement(connection_, raw);
    if (auto done = statement.Exec(); !done) return done;
    next = tail;
  }
  return {};
}

// ---- Reclaiming space ----------------------------------------------------

namespace {

base::Result<int64_t> PragmaNumber(Conn& conn, std::string_view pragma) {
  return conn.QueryRow<int64_t>(fmt::format("PRAGMA {}", pragma), ReadSingleColumn<int64_t>);
}

// Reclaiming is best effort: the next large delete tries again.
void LogReclaimFailure(const base::Error& error) {
  base::LogLine(fmt::format("Warning: failed to reclaim free space: {}", error.message));
}

bool WorthReclaiming(Conn& conn) {
  auto free_pages = PragmaNumber(conn, "freelist_count");
  auto pages = PragmaNumber(conn, "page_count");
  return free_pages && pages && *free_pages > 0 &&
         *free_pages * 100 >= *pages * kReclaimFreeSharePercent;
}

}  // namespace

// One thread that sleeps until a large delete asks it to give the freed
// pages back to the file system, so the request that deleted never waits.
class SpaceReclaimer {
 public:
  explicit SpaceReclaimer(std::shared_ptr<ConnectionPool> pool)
      : pool_(std::move(pool)), thread_([this] { Run(); }) {}
  SpaceReclaimer(const SpaceReclaimer&) = delete;
  SpaceReclaimer& operator=(const SpaceReclaimer&) = delete;

  ~SpaceReclaimer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Request() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || requested_; });
      if (stopping_) return;
      requested_ = false;
      lock.unlock();
      ReclaimOnce();
      lock.lock();
    }
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void ReclaimOnce() {
    auto connection = pool_->Acquire();
    if (!connection) return;  // closed: nothing to give back any more
    Conn conn(pool_, *connection);
    if (!MergeIndex(conn)) return;
    if (!WorthReclaiming(conn)) return;
    auto mode = PragmaNumber(conn, "auto_vacuum");
    if (mode && *mode == 2) {
      ReclaimInSteps(conn);
    } else {
      // A file made before incremental vacuuming was switched on needs one
      // whole VACUUM to change mode; later deletes go in steps.
      std::lock_guard gate(pool_->WriteGate());
      // VACUUM may renumber the conversations' implicit row ids, which
      // their title index is keyed by; it is rebuilt in the same turn.
      auto done = conn.ExecScript(
          "PRAGMA auto_vacuum=INCREMENTAL; VACUUM; "
          "INSERT INTO conversations_fts(conversations_fts) VALUES('rebuild');");
      if (!done) LogReclaimFailure(done.error());
    }
  }

  // Merges the index's segments a step at a time until a step finds no
  // work (a negative step size merges across levels, which is what drops the
  // markers of deleted rows). False when stopped or failed.
  bool MergeIndex(Conn& conn) {
    const std::string step = fmt::format(
        "INSERT INTO messages_fts(messages_fts, rank) VALUES ('merge', {})", -kIndexMergePagesPerStep);
    while (!Stopping()) {
      int64_t changes_before = 0;
      {
        std::lock_guard gate(pool_->WriteGate());
        changes_before = sqlite3_total_changes64(conn.Handle());
        if (auto done = conn.ExecScript(step); !done) {
          LogReclaimFailure(done.error());
          return false;
        }
      }
      if (sqlite3_total_changes64(conn.Handle()) - changes_before <= 1) return true;
    }
    return false;
  }

  void ReclaimInSteps(Conn& conn) {
    const std::string step = fmt::format("PRAGMA incremental_vacuum({})", kReclaimPagesPerStep);
    while (!Stopping()) {
      {
        std::lock_guard gate(pool_->WriteGate());
        if (auto done = conn.ExecScript(step); !done) {
          LogReclaimFailure(done.error());
          return;
        }
      }
      auto free_pages = PragmaNumber(conn, "freelist_count");
      if (!free_pages || *free_pages == 0) return;
    }
  }

  std::shared_ptr<ConnectionPool> pool_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// ---- Store ---------------------------------------------------------------

Store::Store(std::shared_ptr<ConnectionPool> pool)
    : pool_(std::move(pool)), reclaimer_(std::make_unique<SpaceReclaimer>(pool_)) {}

Store::~Store() {
  reclaimer_.reset();
  pool_->Close();
}

base::Status Store::Close() {
  pool_->Close();
  return {};
}

base::Result<Conn> Store::Borrow() {
  auto connection = pool_->Acquire();
  if (!connection) return std::unexpected(connection.error());
  return Conn(pool_, *connection);
}

int64_t Store::ConnectionsOpened() const {
  return pool_->Opened();
}

std::shared_ptr<const MessageFacts::Snapshot> Store::MessageFactsOn(Conn& conn) {
  return pool_->Facts().CaughtUp(conn.Handle());
}

std::shared_ptr<const MessageFacts::Snapshot> Store::MessageFactsSoFar() {
  return pool_->Facts().SoFar();
}

void Store::PrepareSearch() {
  auto conn = Borrow();
  if (!conn) return;
  (void)pool_->Lengths().CaughtUp(conn->Handle());
  (void)pool_->Facts().CaughtUp(conn->Handle());
}

void Store::ReclaimSpaceSoon() {
  reclaimer_->Request();
}

base::Status Store::Transaction(const std::function<base::Status(Conn&)>& body) {
  auto conn = Borrow();
  if (!conn) return std::unexpected(conn.error());
  std::lock_guard gate(pool_->WriteGate());
  if (auto begun = conn->Exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  base::Status outcome = body(*conn);
  if (outcome) {
    auto committed = conn->Exec("COMMIT");
    if (committed) return {};
    outcome = std::unexpected(committed.error());
  }
  // A failed body or commit leaves nothing behind.
  if (!sqlite3_get_autocommit(conn->Handle())) (void)conn->Exec("ROLLBACK");
  return outcome;
}

namespace {

// Switches a file to the write-ahead log, so readers never wait for the
// writer nor block it. A file system without shared memory refuses; the
// file then keeps its rollback journal and everything works as before.
void UseWriteAheadLog(Conn& conn) {
  auto mode = conn.QueryRow<std::string>("PRAGMA journal_mode=WAL", ReadSingleColumn<std::string>);
  if (!mode || *mode != "wal") {
    base::LogLine(fmt::format("Warning: write-ahead log unavailable, keeping the rollback journal: {}",
                              mode ? *mode : mode.error().message));
  }
}

// A full-text index over a content table, rebuilt at start when it does not
// hold one entry per row: a file from a build before the index existed, or
// one whose index was damaged. Counting both is cheap next to a rebuild, so
// a file in step starts at once.
struct IndexedTable {
  std::string_view index;
  std::string_view content;
};
constexpr std::array<IndexedTable, 2> kIndexedTables = {{
    {"messages_fts", "messages"},
    {"conversations_fts", "conversations"},
}};

void KeepIndexesInStep(Conn& conn, std::mutex& write_gate) {
  for (const IndexedTable& table : kIndexedTables) {
    auto indexed = conn.QueryRow<int64_t>(fmt::format("SELECT count(*) FROM {}_docsize", table.index),
                                          ReadSingleColumn<int64_t>);
    auto rows = conn.QueryRow<int64_t>(fmt::format("SELECT count(*) FROM {}", table.content),
                                       ReadSingleColumn<int64_t>);
    if (indexed && rows && *indexed == *rows) continue;
    std::lock_guard gate(write_gate);
    auto rebuilt = conn.Exec(
        fmt::format("INSERT INTO {0}({0}) VALUES('rebuild')", table.index));
    if (!rebuilt) {
      base::LogLine(fmt::format("Warning: failed to rebuild the search index {}: {}", table.index,
                                rebuilt.error().message));
      continue;
    }
    base::LogLine(fmt::format("Rebuilt the search index {}: {} of {} rows were indexed",
                              table.index, indexed ? *indexed : 0, rows ? *rows : 0));
  }
}

}  // namespace

base::Result<std::unique_ptr<Store>> Connect(const std::string& path, bool announce) {
  // Memory statistics take a global mutex on every allocation, which every
  // connection then contends for; nothing reads them. Only possible before
  // the library is initialized, so a second Connect leaves it as it is.
  static std::once_flag memstatus_off;
  std::call_once(memstatus_off, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  if (const int rc = sqlite3_initialize(); rc != SQLITE_OK) {
    return std::unexpected(base::Wrap("failed to open database", EngineError(nullptr, rc)));
  }
  auto pool = std::make_shared<ConnectionPool>(path);
  {
    auto connection = pool->Acquire();
    if (!connection) return std::unexpected(base::Wrap("failed to ping database", connection.error()));
    Conn first(pool, *connection);
    if (auto pong = first.Exec("select 1"); !pong) {
      return std::unexpected(base::Wrap("failed to ping database", pong.error()));
    }
    // Only a file without tables takes this; an older file keeps its mode
    // until the first large delete vacuums it once.
    (void)first.Exec("PRAGMA auto_vacuum=INCREMENTAL");
    if (auto schema = first.ExecScript(kSchema); !schema) {
      return std::unexpected(base::Wrap("failed to execute schema", schema.error()));
    }
    if (auto columns = AddMissingColumns(first); !columns) {
      return std::unexpected(base::Wrap("failed to execute schema", columns.error()));
    }
    UseWriteAheadLog(first);
    KeepIndexesInStep(first, pool->WriteGate());
  }
  if (announce) base::LogLine("Database connection established and schema initialized");
  return std::make_unique<Store>(std::move(pool));
}

}  // namespace tessera::db
