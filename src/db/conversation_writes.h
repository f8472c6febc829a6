#pragma once
// The conversation and message writes of an import, over a borrowed
// connection, so that one session's gate read, conversation row and messages
// run in one transaction (Store::Transaction). This is the only way
// conversations and messages are written to the store.
//
// ConversationWrites prepares each statement on first use and reuses it for
// the rest of the transaction. Like the Conn it borrows, it belongs to one
// thread and must not outlive the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"

namespace tessera::db {

// What the store holds for one source file.
struct StoredSource {
  std::string id;
  int64_t source_lines = 0;
  int64_t message_count = 0;
  int64_t token_count = 0;
};

struct StoredSourceAt : StoredSource {
  std::string source_file;
};

class ConversationWrites {
 public:
  explicit ConversationWrites(Conn& conn) : conn_(conn) {}

  // The stored source_lines of the conversation whose source_file is exactly
  // this path; 0 when none holds it. A failed read is an error, never 0.
  [[nodiscard]] base::Result<int64_t> GetSourceLines(std::string_view source_file);

  // The conversation holding this source file, nothing when none does.
  [[nodiscard]] base::Result<std::optional<StoredSource>> FindBySourceFile(
      std::string_view source_file);

  // The source file of the conversation with this ID, nothing when the ID is
  // not stored.
  [[nodiscard]] base::Result<std::optional<std::string>> SourceFileOf(
      std::string_view conversation_id);

  // The conversations whose ID is this one or this one, "-" and a suffix (the
  // form an ID takes when another file held it first), with their source
  // files.
  [[nodiscard]] base::Result<std::vector<StoredSourceAt>> FindIdFamily(
      std::string_view conversation_id);

  // Points the conversation at the file that now holds its session (the agent
  // moved, renamed or compressed it, or went on in a newer log of the same
  // session); nothing else of the row changes. Fails with the
  // unique-constraint error when another conversation holds the file.
  [[nodiscard]] base::Status MoveSourceFile(std::string_view conversation_id,
                                            std::string_view source_file);

  // Whether a provider with exactly this ID is stored.
  [[nodiscard]] base::Result<bool> ProviderExists(std::string_view provider_id);

  // Inserts the conversation or, when its ID is stored, refreshes that row's
  // last_message_at, token_count, message_count and source_lines; the other
  // columns keep their first values. A new ID whose SourceFile another
  // conversation holds fails with the unique-constraint error.
  [[nodiscard]] base::Status UpsertConversation(const Conversation& conversation);

  // Appends the message; its ID is ignored and not filled in. The same record
  // appended twice gives two rows.
  [[nodiscard]] base::Status InsertMessage(const Message& message);

  // Role and content of the conversation's messages in the order they were
  // stored (the other fields are left empty).
  [[nodiscard]] base::Result<std::vector<Message>> StoredMessages(
      std::string_view conversation_id);

  // Removes every message of the conversation.
  [[nodiscard]] base::Status DeleteMessages(std::string_view conversation_id);

  // Sets repo and title of the conversation with this ID, which
  // UpsertConversation keeps at their first values: for sessions whose
  // labels become known after their first import.
  [[nodiscard]] base::Status RelabelConversation(std::string_view conversation_id,
                                                 std::string_view repo, std::string_view title);

  // Replaces the content and token count of a stored message that has grown:
  // the conversation's message `from_last` rows before its newest one (0 for
  // the newest), when it has this role and its content is the start of the
  // new one. The replaced row's former token count; nothing when no row
  // matched (it is then left alone).
  [[nodiscard]] base::Result<std::optional<int64_t>> ExtendMessage(std::string_view conversation_id,
                                                                   int64_t from_last,
                                                                   const Message& grown);

  // Sets the title alone, which UpsertConversation keeps at its first value:
  // for a session that names itself after its first import.
  [[nodiscard]] base::Status SetTitle(std::string_view conversation_id, std::string_view title);

  // Points the conversation holding `child_source_file` at the one holding
  // `parent_source_file`, unless it points somewhere already or the parent is
  // not stored. Whether a link was set.
  [[nodiscard]] base::Result<bool> LinkToParent(std::string_view child_source_file,
                                                std::string_view parent_source_file);

  // Whether a conversation holds the file and has no parent link.
  [[nodiscard]] base::Result<bool> LacksParent(std::string_view source_file);

 private:
  [[nodiscard]] base::Result<Statement*> Prepared(std::optional<Statement>& slot,
                                                  std::string_view sql);

  Conn& conn_;
  std::optional<Statement> source_lines_;
  std::optional<Statement> by_source_;
  std::optional<Statement> source_of_;
  std::optional<Statement> provider_exists_;
  std::optional<Statement> id_family_;
  std::optional<Statement> move_source_;
  std::optional<Statement> upsert_;
  std::optional<Statement> insert_message_;
  std::optional<Statement> stored_messages_;
  std::optional<Statement> delete_messages_;
  std::optional<Statement> relabel_;
  std::optional<Statement> extend_target_;
  std::optional<Statement> extend_;
  std::optional<Statement> set_title_;
  std::optional<Statement> link_parent_;
  std::optional<Statement> lacks_parent_;
};

}  // namespace tessera::db
