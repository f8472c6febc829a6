#pragma once
// The conversation and message writes of an import, over a borrowed
// connection, so that one session's gate read, conversation row and messages
// run in one transaction (Store::Transaction). The statements are those of
// the store-level UpsertConversation, InsertMessage and GetSourceLines.
//
// ConversationWrites prepares each statement on first use and reuses it for
// the rest of the transaction. Like the Conn it borrows, it belongs to one
// thread and must not outlive the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera::db {

// What the store holds for one source file.
struct StoredSource {
  std::string id;
  int64_t source_lines = 0;
  int64_t message_count = 0;
};

class ConversationWrites {
 public:
  explicit ConversationWrites(Conn& conn) : conn_(conn) {}

  // The stored source_lines of the conversation whose source_file is exactly
  // this path; 0 when none holds it. Unlike the store-level GetSourceLines, a
  // failed read is an error, never 0.
  base::Result<int64_t> GetSourceLines(std::string_view source_file);

  // The conversation holding this source file, nothing when none does.
  base::Result<std::optional<StoredSource>> FindBySourceFile(std::string_view source_file);

  // The source file of the conversation with this ID, nothing when the ID is
  // not stored.
  base::Result<std::optional<std::string>> SourceFileOf(std::string_view conversation_id);

  // Whether a provider with exactly this ID is stored.
  base::Result<bool> ProviderExists(std::string_view provider_id);

  // Inserts the conversation or, when its ID is stored, refreshes that row's
  // last_message_at, token_count, message_count and source_lines; the other
  // columns keep their first values. A new ID whose SourceFile another
  // conversation holds fails with the unique-constraint error.
  base::Status UpsertConversation(const Conversation& conversation);

  // Appends the message; its ID is ignored and not filled in.
  base::Status InsertMessage(const Message& message);

 private:
  base::Result<Statement*> Prepared(std::optional<Statement>& slot, std::string_view sql);

  Conn& conn_;
  std::optional<Statement> source_lines_;
  std::optional<Statement> by_source_;
  std::optional<Statement> source_of_;
  std::optional<Statement> provider_exists_;
  std::optional<Statement> upsert_;
  std::optional<Statement> insert_message_;
};

// One-statement forms of the writes above on a borrowed connection.
base::Result<int64_t> GetSourceLines(Conn& conn, std::string_view source_file);
base::Status UpsertConversation(Conn& conn, const Conversation& conversation);
base::Status InsertMessage(Conn& conn, const Message& message);

}  // namespace tessera::db
