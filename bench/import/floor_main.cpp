// The floor of a first import: the rows a first import of the corpus stores,
// inserted into the service's schema (full-text triggers included) with one
// transaction per session and nothing else. Reading and decoding the session
// files is not part of it.
//
// import_bench_floor <corpus root> <sessions per format> <database path>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "corpus.h"
#include "db/store.h"

namespace {

// Ends the process with status 1 on a failed call. Three codes pass because open, exec and prepare
// report SQLITE_OK while a finished step reports SQLITE_DONE.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fmt::print(stderr, "sqlite: {}\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the string must stay
// alive and unchanged until the step has run. The callers pass fields of the corpus sessions,
// which outlive both statements. Parameter indexes start at 1.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: {} <corpus root> <sessions per format> <database>\n", argv[0]);
    return 2;
  }
  // With write false this only computes the expected rows, and it runs before the clock starts.
  const auto sessions = bench::BuildCorpus(argv[1], std::atoi(argv[2]), false);
  {
    // The same schema as the service's.
    auto store = tessera::db::Connect(argv[3]);
    // The store goes out of scope with this block, so setting up the schema stays outside the
    // measured time and the inserts below use their own connection.
    if (!store) return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  sqlite3* db = nullptr;
  Check(sqlite3_open(argv[3], &db), db);
  // Each conversation inserted below names this provider through the literal 'p'.
  Check(sqlite3_exec(db,
                     "INSERT INTO providers (id, display_name, provider_type, model) "
                     "VALUES ('p', 'Floor', 'other', '')",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt *conversation = nullptr, *message = nullptr;
  // Both statements are prepared once and reused for every row, so SQL parsing is not paid per
  // insert.
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO conversations (id, provider_id, repo, title, started_at, "
                           "last_message_at, status, token_count, message_count, source_file, "
                           "source_lines) VALUES (?, 'p', ?, ?, ?, ?, 'active', ?, ?, ?, ?)",
                           -1, &conversation, nullptr),
        db);
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO messages (conversation_id, role, content, msg_type, "
                           "timestamp, token_count) VALUES (?, ?, ?, 'text', ?, ?)",
                           -1, &message, nullptr),
        db);
  size_t rows = 0;
  for (const auto& s : sessions) {
    // front() and back() below need at least one message.
    if (s.messages.empty()) continue;
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    // The conversation row goes in before its messages, so its total is summed up front: messages
    // of 10, 0 and 25 tokens store 35.
    int64_t tokens = 0;
    for (const auto& m : s.messages) tokens += m.tokens;
    BindText(conversation, 1, s.id);
    BindText(conversation, 2, s.repo);
    BindText(conversation, 3, s.title);
    BindText(conversation, 4, s.messages.front().stored_time);
    BindText(conversation, 5, s.messages.back().stored_time);
    sqlite3_bind_int64(conversation, 6, tokens);
    sqlite3_bind_int64(conversation, 7, static_cast<int64_t>(s.messages.size()));
    BindText(conversation, 8, s.source_file);
    sqlite3_bind_int64(conversation, 9, s.lines);
    Check(sqlite3_step(conversation), db);
    // A stepped statement must be reset before it can be bound again. Reset keeps the old
    // bindings, so each round sets all the parameters anew.
    sqlite3_reset(conversation);
    for (const auto& m : s.messages) {
      BindText(message, 1, s.id);
      BindText(message, 2, m.role);
      BindText(message, 3, m.content);
      BindText(message, 4, m.stored_time);
      sqlite3_bind_int64(message, 5, m.tokens);
      Check(sqlite3_step(message), db);
      sqlite3_reset(message);
      ++rows;
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  // Statements are finalized first because sqlite3_close refuses to close a connection that still
  // has some. The clocks are read after the close, so its work counts too.
  sqlite3_finalize(conversation);
  sqlite3_finalize(message);
  sqlite3_close(db);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  fmt::print("floor: {} sessions, {} messages in {:.3f} s ({:.3f} s CPU)\n", sessions.size(), rows,
             seconds, cpu);
  fmt::print("floor_cpu_seconds={:.3f}\n", cpu);
  fmt::print("floor_seconds={:.3f}\n", seconds);
  return 0;
}
