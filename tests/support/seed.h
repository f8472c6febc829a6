#pragma once
// Seeding a test's store through the importer's write path
// (db::ConversationWrites), so tests hold rows exactly as an import stores
// them. Each call is one transaction of its own.

#include <initializer_list>

#include "base/result.h"
#include "db/conversation_writes.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera::testing {

// Inserts the conversation or refreshes its running figures (see
// ConversationWrites::UpsertConversation).
[[nodiscard]] inline base::Status SeedConversation(db::Store& store,
                                                   const db::Conversation& conversation) {
  return store.Transaction([&](db::Conn& conn) {
    return db::ConversationWrites(conn).UpsertConversation(conversation);
  });
}

// Appends the messages in order; the database numbers them.
[[nodiscard]] inline base::Status SeedMessages(db::Store& store,
                                               std::initializer_list<db::Message> messages) {
  return store.Transaction([&](db::Conn& conn) -> base::Status {
    db::ConversationWrites writes(conn);
    for (const db::Message& message : messages) {
      if (auto inserted = writes.InsertMessage(message); !inserted) return inserted;
    }
    return {};
  });
}

[[nodiscard]] inline base::Status SeedMessage(db::Store& store, const db::Message& message) {
  return SeedMessages(store, {message});
}

}  // namespace tessera::testing
