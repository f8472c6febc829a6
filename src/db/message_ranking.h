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
// Messages are appended with ever-growing ids and never rewritten, so a
// length once read stays true; a message rewritten in place (nothing in the
// service does that) would keep its old length until the process restarts.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

 private:
  std::mutex mutex_;
  Snapshot lengths_ = std::make_shared<const std::vector<uint32_t>>();
  int64_t read_through_ = 0;
};

// Registers message_bm25 on `connection`; `lengths` must outlive it.
void RegisterMessageRanking(sqlite3* connection, MessageLengths* lengths);

}  // namespace tessera::db
