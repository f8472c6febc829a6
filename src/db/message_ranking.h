#pragma once
// The ranking function of message search, an FTS5 auxiliary function that
// every connection of the store has:
//
//   message_bm25(messages_fts)
//
// is FTS5's own bm25 with its sign turned (greater is better): the same
// formula, constants and arithmetic, so it gives the same values. It differs
// only in where a message's length comes from. bm25 reads each match's
// length from the index's size table, one lookup per match, which is most of
// what ranking a common word costs; here the lengths are read once into
// memory and caught up with new rows when a query starts.
//
// Messages are appended with ever-growing ids, so a length once read stays
// true, except for a message extended in place (a reply that grew between
// two syncs): its writer calls message_rewritten(id) on its connection, and
// from the next query on that message's length is read from the index.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tessera::db {

// The token count of every indexed message by row id, shared by the store's
// connections. A snapshot, once handed out, never changes.
class MessageLengths {
 public:
  using Snapshot = std::shared_ptr<const std::vector<uint32_t>>;

  // A snapshot that covers every message the connection can see; reads the
  // rows added since the last call. Nothing when the size table cannot be
  // read (the caller then asks the index for each length).
  Snapshot CaughtUp(sqlite3* connection);

  // The message was rewritten in place: its length is no longer known.
  void Forget(int64_t row_id);

 private:
  std::mutex mutex_;
  // Apart, so that a writer never waits for a catch-up under way.
  std::mutex forgotten_mutex_;
  std::vector<int64_t> forgotten_;
  Snapshot lengths_ = std::make_shared<const std::vector<uint32_t>>();
  int64_t read_through_ = 0;
};

// What search filters and groups by, for every stored message by row id,
// kept in memory beside the lengths so that filtering a common word's matches
// costs no row lookups. Caught up with new rows on request; conversations
// keep their provider and repository from their first import, and messages
// are never rewritten, so what was read stays true.
struct MessageFact {
  uint32_t conversation = 0;  // index into MessageFacts::Snapshot::conversations
  uint8_t role = 0;           // a MessageRole
  bool known = false;
  bool has_time = false;      // whether the stored time could be read
  int64_t unix_time = 0;      // the stored time in Unix seconds; 0 when unreadable
};

enum MessageRole : uint8_t { kOtherRole = 0, kUserRole = 1, kAssistantRole = 2 };

struct ConversationFact {
  std::string id;
  std::string provider_id;
  std::string repo;
};

class MessageFacts {
 public:
  struct Snapshot {
    std::vector<MessageFact> messages;  // by row id
    std::vector<ConversationFact> conversations;
  };

  // A snapshot covering every message `connection` sees, read since the
  // last call; nothing when the messages cannot be read.
  std::shared_ptr<const Snapshot> CaughtUp(sqlite3* connection);

  // The snapshot as last caught up, without reading anything; never waits
  // for a catch-up under way.
  std::shared_ptr<const Snapshot> SoFar();

 private:
  std::mutex mutex_;
  // Changed only by CaughtUp, under both mutexes; SoFar takes only this one.
  std::mutex published_mutex_;
  std::shared_ptr<const Snapshot> facts_ = std::make_shared<const Snapshot>();
  std::unordered_map<std::string, uint32_t> conversation_index_;
  int64_t read_through_ = 0;
};

// A match and its message_bm25 score: score first, then the message row id.
using ScoredRow = std::pair<double, int64_t>;

// The matches of a single phrase with their message_bm25 scores.
struct PhraseMatches {
  int64_t count = 0;            // every match
  std::vector<ScoredRow> rows;  // in row order; every match, or see `keep`
};

// The matches of `expression` with their message_bm25 scores when the
// expression is a single phrase (a word, a "phrase" or a prefix*, which is
// what most searches are); nothing when it is more than one, and the caller
// then ranks through message_bm25 row by row. A single phrase is read
// straight from its posting list in one pass, with no SQL row per match, and
// its rows counted on the way (which bm25's weight needs), so a common word
// costs a fraction of ranking it through a query. The scores are
// message_bm25's to the last bit: one formula serves both. With `keep` above
// 0, rows holds only what can be among the best `keep`: those, and every
// row that may score equal to the keep-th best; the rest is only counted.
[[nodiscard]] base::Result<std::optional<PhraseMatches>> ScoreSinglePhrase(
    sqlite3* connection, std::string_view expression, size_t keep = 0);

// Registers message_bm25, the scan behind ScoreSinglePhrase and
// message_rewritten(id) (see MessageLengths) on `connection`; `lengths` must
// outlive it.
void RegisterMessageRanking(sqlite3* connection, MessageLengths* lengths);

}  // namespace tessera::db
