#include "db/message_ranking.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <string>

#include <fmt/format.h>

namespace tessera::db {
namespace {

// bm25's constants, as FTS5 has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// The size table's row is one SQLite varint per column (one column here).
uint32_t ReadVarint(const unsigned char* bytes, int size) {
  uint64_t value = 0;
  for (int k = 0; k < size && k < 9; ++k) {
    if (k == 8) return static_cast<uint32_t>((value << 8) | bytes[k]);
    value = (value << 7) | (bytes[k] & 0x7F);
    if ((bytes[k] & 0x80) == 0) break;
  }
  return static_cast<uint32_t>(value);
}

// One phrase's part of the score: bm25 with FTS5's arithmetic, in its order.
double PhraseScore(double idf, double frequency, double length, double average_length) {
  return idf * ((frequency * (kK1 + 1.0)) /
                (frequency + kK1 * (1 - kB + kB * length / average_length)));
}

// bm25's weight of a phrase found in `hits` of `rows` rows.
double InverseFrequency(int64_t rows, int64_t hits) {
  double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                        (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// A row's token count: from memory when known, else from the index.
int RowLength(const Fts5ExtensionApi* api, Fts5Context* fts, const std::vector<uint32_t>* lengths,
              int& tokens) {
  const sqlite3_int64 row = api->xRowid(fts);
  if (lengths != nullptr && row >= 0 && static_cast<uint64_t>(row) < lengths->size() &&
      (*lengths)[static_cast<size_t>(row)] != 0) {
    tokens = static_cast<int>((*lengths)[static_cast<size_t>(row)]);
    return SQLITE_OK;
  }
  return api->xColumnSize(fts, -1, &tokens);
}

// What one query needs on every row: computed on its first row.
struct QueryState {
  MessageLengths::Snapshot lengths;
  double average_length = 0;
  std::vector<double> idf;
  std::vector<double> frequency;
};

int CountRow(const Fts5ExtensionApi* /*api*/, Fts5Context* /*fts*/, void* count) {
  ++*static_cast<int64_t*>(count);
  return SQLITE_OK;
}

int StartQuery(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* connection,
               QueryState& state) {
  auto* lengths = static_cast<MessageLengths*>(api->xUserData(fts));
  state.lengths = lengths->CaughtUp(connection);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  state.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  state.idf.assign(static_cast<size_t>(phrases), 0);
  state.frequency.assign(static_cast<size_t>(phrases), 0);
  for (int i = 0; i < phrases; ++i) {
    int64_t hits = 0;
    if (int rc = api->xQueryPhrase(fts, i, &hits, CountRow); rc != SQLITE_OK) return rc;
    state.idf[static_cast<size_t>(i)] = InverseFrequency(rows, hits);
  }
  return SQLITE_OK;
}

void MessageBm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                 int /*argc*/, sqlite3_value** /*argv*/) {
  auto* state = static_cast<QueryState*>(api->xGetAuxdata(fts, 0));
  if (state == nullptr) {
    auto fresh = std::make_unique<QueryState>();
    if (int rc = StartQuery(api, fts, sqlite3_context_db_handle(context), *fresh); rc != SQLITE_OK) {
      return sqlite3_result_error_code(context, rc);
    }
    state = fresh.get();
    if (int rc = api->xSetAuxdata(fts, fresh.release(),
                                  [](void* data) { delete static_cast<QueryState*>(data); });
        rc != SQLITE_OK) {
      return sqlite3_result_error_code(context, rc);
    }
  }
  std::fill(state->frequency.begin(), state->frequency.end(), 0.0);
  int instances = 0;
  if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
    return sqlite3_result_error_code(context, rc);
  }
  for (int i = 0; i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) {
      return sqlite3_result_error_code(context, rc);
    }
    state->frequency[static_cast<size_t>(phrase)] += 1.0;
  }
  int tokens = 0;
  if (int rc = RowLength(api, fts, state->lengths.get(), tokens); rc != SQLITE_OK) {
    return sqlite3_result_error_code(context, rc);
  }
  double score = 0;
  for (size_t i = 0; i < state->idf.size(); ++i) {
    score += PhraseScore(state->idf[i], state->frequency[i], tokens, state->average_length);
  }
  sqlite3_result_double(context, score);
}

// The scan behind ScoreSinglePhrase, handed to message_matches() as a
// pointer value of this type.
constexpr const char* kScanType = "tessera_phrase_scan";

struct PhraseScan {
  bool called = false;
  bool single_phrase = false;
  size_t keep = 0;
  PhraseMatches matches;
};

// Each row's score but for the phrase's weight, which needs the number of
// rows and so is known only at the end: score = weight * this, which is
// exactly how PhraseScore rounds.
struct Collecting {
  const std::vector<uint32_t>* lengths = nullptr;
  double average_length = 0;
  size_t keep = 0;
  // With `keep`: the best `keep` unweighted scores so far, least on top.
  std::priority_queue<double, std::vector<double>, std::greater<>> best;
  PhraseMatches* matches = nullptr;
};

// Unweighted scores are compared, and the weight applied later may round
// two that differ into one; a row is dropped only when it is this far below
// the keep-th best, far more than any rounding, so none that could end up
// equal to the page's last score is lost.
constexpr double kTieMargin = 1 - 1e-9;

int CollectRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* collecting = static_cast<Collecting*>(data);
  int frequency = 0;
  int length = 0;
  if (int rc = api->xInstCount(fts, &frequency); rc != SQLITE_OK) return rc;
  if (int rc = RowLength(api, fts, collecting->lengths, length); rc != SQLITE_OK) return rc;
  const double unweighted = PhraseScore(1.0, frequency, length, collecting->average_length);
  ++collecting->matches->count;
  if (collecting->keep != 0) {
    auto& best = collecting->best;
    if (best.size() < collecting->keep) {
      best.push(unweighted);
    } else if (unweighted > best.top()) {
      best.pop();
      best.push(unweighted);
    } else if (unweighted < best.top() * kTieMargin) {
      return SQLITE_OK;
    }
  }
  collecting->matches->rows.emplace_back(unweighted, api->xRowid(fts));
  return SQLITE_OK;
}

// message_matches(messages_fts, scan): on the first row of a query, fills
// the scan with every match of a single-phrase query and its score. The
// query is run with LIMIT 1: only that first call matters.
void MessageMatches(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                    int argc, sqlite3_value** argv) {
  auto* scan = argc == 1 ? static_cast<PhraseScan*>(sqlite3_value_pointer(argv[0], kScanType))
                         : nullptr;
  if (scan == nullptr) return sqlite3_result_error(context, "message_matches: no scan given", -1);
  sqlite3_result_null(context);
  if (scan->called) return;
  scan->called = true;
  scan->single_phrase = api->xPhraseCount(fts) == 1;
  if (!scan->single_phrase) return;
  auto* lengths = static_cast<MessageLengths*>(api->xUserData(fts));
  const MessageLengths::Snapshot known = lengths->CaughtUp(sqlite3_context_db_handle(context));
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) {
    return sqlite3_result_error_code(context, rc);
  }
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) {
    return sqlite3_result_error_code(context, rc);
  }
  Collecting collecting;
  collecting.lengths = known.get();
  collecting.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
  collecting.keep = scan->keep;
  collecting.matches = &scan->matches;
  if (int rc = api->xQueryPhrase(fts, 0, &collecting, CollectRow); rc != SQLITE_OK) {
    return sqlite3_result_error_code(context, rc);
  }
  const double idf = InverseFrequency(rows, scan->matches.count);
  // message_bm25 adds each phrase's part to 0; 0 + x is x, so this is equal.
  for (ScoredRow& row : scan->matches.rows) row.first = idf * row.first;
}

}  // namespace

base::Result<std::optional<PhraseMatches>> ScoreSinglePhrase(sqlite3* connection,
                                                            std::string_view expression,
                                                            size_t keep) {
  constexpr std::string_view kSql =
      "SELECT message_matches(messages_fts, ?2) FROM messages_fts"
      " WHERE messages_fts MATCH ?1 LIMIT 1";
  sqlite3_stmt* statement = nullptr;
  if (int rc = sqlite3_prepare_v2(connection, kSql.data(), static_cast<int>(kSql.size()),
                                  &statement, nullptr);
      rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return base::Fail(fmt::format("sql: {}", sqlite3_errmsg(connection)));
  }
  PhraseScan scan;
  scan.keep = keep;
  sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_pointer(statement, 2, &scan, kScanType, nullptr);
  const int rc = sqlite3_step(statement);
  std::string failure = rc == SQLITE_ROW || rc == SQLITE_DONE ? "" : sqlite3_errmsg(connection);
  sqlite3_finalize(statement);
  if (!failure.empty()) return base::Fail(fmt::format("sql: {}", failure));
  // No row: nothing matches, whatever the expression.
  if (!scan.called) return PhraseMatches{};
  if (!scan.single_phrase) return std::nullopt;
  return std::move(scan.matches);
}

MessageLengths::Snapshot MessageLengths::CaughtUp(sqlite3* connection) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* statement = nullptr;
  const std::string sql = "SELECT id, sz FROM messages_fts_docsize WHERE id > ?1 ORDER BY id";
  if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  sqlite3_bind_int64(statement, 1, read_through_);
  std::shared_ptr<std::vector<uint32_t>> grown;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(statement, 0);
    if (id < 0) continue;
    if (!grown) grown = std::make_shared<std::vector<uint32_t>>(*lengths_);
    if (static_cast<uint64_t>(id) >= grown->size()) {
      grown->resize(std::max<size_t>(static_cast<size_t>(id) + 1, grown->size() * 5 / 4));
    }
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
    const int size = sqlite3_column_bytes(statement, 1);
    (*grown)[static_cast<size_t>(id)] = bytes == nullptr ? 0 : ReadVarint(bytes, size);
    read_through_ = id;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return nullptr;
  std::vector<int64_t> forgotten;
  {
    std::lock_guard forgetting(forgotten_mutex_);
    forgotten.swap(forgotten_);
  }
  if (!forgotten.empty()) {
    if (!grown) grown = std::make_shared<std::vector<uint32_t>>(*lengths_);
    // 0 sends every later query to the index for this row's length.
    for (int64_t row : forgotten) {
      if (row >= 0 && static_cast<uint64_t>(row) < grown->size()) {
        (*grown)[static_cast<size_t>(row)] = 0;
      }
    }
  }
  if (grown) lengths_ = std::move(grown);
  return lengths_;
}

void MessageLengths::Forget(int64_t row_id) {
  std::lock_guard lock(forgotten_mutex_);
  forgotten_.push_back(row_id);
}

std::shared_ptr<const MessageFacts::Snapshot> MessageFacts::CaughtUp(sqlite3* connection) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* statement = nullptr;
  const std::string sql =
      "SELECT m.id, COALESCE(m.conversation_id, ''), m.role, unix_seconds(m.timestamp),"
      " COALESCE(c.provider_id, ''), COALESCE(c.repo, '')"
      " FROM messages m LEFT JOIN conversations c ON c.id = m.conversation_id"
      " WHERE m.id > ?1 ORDER BY m.id";
  if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  sqlite3_bind_int64(statement, 1, read_through_);
  std::shared_ptr<Snapshot> grown;
  int64_t read_through = read_through_;
  auto text = [statement](int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(bytes == nullptr ? "" : bytes,
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  };
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(statement, 0);
    if (id < 0) continue;
    if (!grown) grown = std::make_shared<Snapshot>(*facts_);
    // Keyed by all three: a conversation deleted with its provider and
    // imported again under another is a new entry, never the old one.
    ConversationFact conversation{text(1), text(4), text(5)};
    std::string key = conversation.id + '\0' + conversation.provider_id + '\0' + conversation.repo;
    auto [found, added] = conversation_index_.try_emplace(
        std::move(key), static_cast<uint32_t>(grown->conversations.size()));
    if (added) grown->conversations.push_back(std::move(conversation));
    const std::string role = text(2);
    MessageFact fact;
    fact.conversation = found->second;
    fact.role = role == "user" ? kUserRole : role == "assistant" ? kAssistantRole : kOtherRole;
    fact.has_time = sqlite3_column_type(statement, 3) != SQLITE_NULL;
    fact.unix_time = sqlite3_column_int64(statement, 3);
    fact.known = true;
    if (static_cast<uint64_t>(id) >= grown->messages.size()) {
      grown->messages.resize(
          std::max<size_t>(static_cast<size_t>(id) + 1, grown->messages.size() * 5 / 4));
    }
    grown->messages[static_cast<size_t>(id)] = fact;
    read_through = id;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) {
    // What was added to the index is dropped with the copy; read again next time.
    conversation_index_.clear();
    for (size_t k = 0; k < facts_->conversations.size(); ++k) {
      const ConversationFact& known = facts_->conversations[k];
      conversation_index_.emplace(known.id + '\0' + known.provider_id + '\0' + known.repo,
                                  static_cast<uint32_t>(k));
    }
    return nullptr;
  }
  if (grown) {
    std::lock_guard published(published_mutex_);
    facts_ = std::move(grown);
    read_through_ = read_through;
  }
  return facts_;
}

std::shared_ptr<const MessageFacts::Snapshot> MessageFacts::SoFar() {
  std::lock_guard lock(published_mutex_);
  return facts_;
}

void RegisterMessageRanking(sqlite3* connection, MessageLengths* lengths) {
  sqlite3_create_function_v2(
      connection, "message_rewritten", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, lengths,
      [](sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
        static_cast<MessageLengths*>(sqlite3_user_data(context))->Forget(
            sqlite3_value_int64(argv[0]));
        sqlite3_result_null(context);
      },
      nullptr, nullptr, nullptr);
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    (void)sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (api == nullptr) return;
  api->xCreateFunction(api, "message_bm25", lengths, MessageBm25, nullptr);
  api->xCreateFunction(api, "message_matches", lengths, MessageMatches, nullptr);
}

}  // namespace tessera::db
