/*
 * Reads and changes conversation and message rows through prepared statements on one connection.
 * Each statement is prepared on first use, kept in a slot of the object, and then bound, run and
 * reset by every call that needs it. Rows are copied into plain values before the reset, so
 * results don't depend on the statement afterwards. No method opens a transaction, so a caller
 * that needs several changes to stand or fall together must arrange that around the calls.
 */
#include "db/conversation_writes.h"

namespace tessera::db {
namespace {

// COALESCE turns a NULL count into 0, so a row without one still reads as an integer.
constexpr std::string_view kSourceLinesSql =
    "SELECT COALESCE(source_lines, 0) FROM conversations WHERE source_file = ?";

constexpr std::string_view kBySourceSql =
    "SELECT id, COALESCE(source_lines, 0), COALESCE(message_count, 0), COALESCE(token_count, 0) "
    "FROM conversations WHERE source_file = ?";

constexpr std::string_view kSourceOfSql =
    "SELECT COALESCE(source_file, '') FROM conversations WHERE id = ?";

// The range picks every ID that begins with "<id>-" ('.' follows '-').
constexpr std::string_view kIdFamilySql =
    "SELECT id, COALESCE(source_lines, 0), COALESCE(message_count, 0), COALESCE(token_count, 0), "
    "COALESCE(source_file, '') FROM conversations WHERE id = ? OR (id > ? AND id < ?) "
    "ORDER BY id";

constexpr std::string_view kMoveSourceSql = "UPDATE conversations SET source_file = ? WHERE id = ?";

constexpr std::string_view kProviderExistsSql = "SELECT COUNT(*) FROM providers WHERE id = ?";

// When the id exists, only the last message time, the two counts and the source lines are
// replaced. Title, repository, start time, status, provider and source file keep their stored
// values, even if the caller passes others; RelabelConversation, SetTitle and MoveSourceFile
// change three of those on purpose.
constexpr std::string_view kUpsertSql =
    "INSERT INTO conversations (id, provider_id, repo, title, started_at, last_message_at, "
    "status, token_count, message_count, source_file, source_lines) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET "
    "last_message_at = excluded.last_message_at, "
    "token_count = excluded.token_count, "
    "message_count = excluded.message_count, "
    "source_lines = excluded.source_lines";

constexpr std::string_view kInsertMessageSql =
    "INSERT INTO messages (conversation_id, role, content, msg_type, timestamp, token_count) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// Message ids stand for the order of the conversation here and in the query that picks a message
// to extend, so messages must be inserted in that order.
constexpr std::string_view kStoredMessagesSql =
    "SELECT role, COALESCE(content, '') FROM messages WHERE conversation_id = ? ORDER BY id";

constexpr std::string_view kDeleteMessagesSql = "DELETE FROM messages WHERE conversation_id = ?";

constexpr std::string_view kRelabelSql =
    "UPDATE conversations SET repo = ?, title = ? WHERE id = ?";

// The offset counts back from the newest message: 0 is the last, 2 the third from the end. An
// offset past the first message gives no row.
constexpr std::string_view kExtendTargetSql =
    "SELECT id, role, COALESCE(content, ''), COALESCE(token_count, 0) FROM messages "
    "WHERE conversation_id = ? "
    "ORDER BY id DESC LIMIT 1 OFFSET ?";

constexpr std::string_view kExtendSql =
    "UPDATE messages SET content = ?, token_count = ? WHERE id = ?";

constexpr std::string_view kSetTitleSql = "UPDATE conversations SET title = ? WHERE id = ?";

// ?1 is the parent's source file and ?2 the child's. A parent already set is kept. Without the
// EXISTS test, an unknown parent would make the subquery NULL, and the update would still count as
// a change while linking nothing; the same test stops a conversation from becoming its own parent.
constexpr std::string_view kLinkParentSql =
    "UPDATE conversations SET parent_conversation_id = "
    "(SELECT id FROM conversations WHERE source_file = ?1) "
    "WHERE source_file = ?2 AND parent_conversation_id IS NULL "
    "AND EXISTS (SELECT 1 FROM conversations WHERE source_file = ?1 AND source_file <> ?2)";

constexpr std::string_view kLacksParentSql =
    "SELECT parent_conversation_id IS NULL FROM conversations WHERE source_file = ?";

// Binds `key` to a prepared statement that reads at most one row and runs
// it; `read` is called for the row when there is one.
template <typename Read>
base::Status ReadOnce(base::Result<Statement*> prepared, std::string_view key, Read&& read) {
  // Taking the Result itself lets callers pass Prepared(...) straight in; a failed preparation is
  // handed on here and `read` never runs.
  if (!prepared) return std::unexpected(prepared.error());
  Statement& statement = **prepared;
  statement.BindAll(key);
  // No row is not an error: the status stays good and `read` is not called, so whatever the caller
  // set beforehand is the answer for an unknown key.
  auto has_row = statement.Step();
  base::Status status;
  if (!has_row) {
    status = std::unexpected(has_row.error());
  } else if (*has_row) {
    status = read(statement);
  }
  // Every path after binding passes through this reset, failures included. A statement left in
  // mid-step would keep SQLite's read transaction open. The reset comes after `read` because
  // column values are only valid while the row is current.
  statement.Reset();
  return status;
}

base::Status ExecOnce(Statement& statement) {
  // The status is saved before the reset, so the outcome of the run is what the caller sees and
  // the statement is ready for its next use either way.
  base::Status status = statement.Exec();
  statement.Reset();
  return status;
}

}  // namespace

base::Result<Statement*> ConversationWrites::Prepared(std::optional<Statement>& slot,
                                                      std::string_view sql) {
  // `sql` counts only while the slot is empty; afterwards the kept statement is returned whatever
  // text is passed, so each slot must go with one query. A failed preparation leaves the slot
  // empty and the next call tries again.
  if (!slot) {
    auto statement = conn_.Prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    slot.emplace(std::move(*statement));
  }
  // The pointer leads into the slot and is borrowed: it must not outlive this object.
  return &*slot;
}

base::Result<int64_t> ConversationWrites::GetSourceLines(std::string_view source_file) {
  // 0 is the answer for an unknown file as well as for a stored count of 0 or NULL.
  // FindBySourceFile tells those cases apart.
  int64_t lines = 0;
  auto status = ReadOnce(Prepared(source_lines_, kSourceLinesSql), source_file,
                         [&](const Statement& row) { return row.Scan(lines); });
  if (!status) return std::unexpected(status.error());
  return lines;
}

base::Result<std::optional<StoredSource>> ConversationWrites::FindBySourceFile(
    std::string_view source_file) {
  std::optional<StoredSource> found;
  auto status =
      ReadOnce(Prepared(by_source_, kBySourceSql), source_file, [&](const Statement& row) {
        // The value is created only when a row arrives, so an empty optional means that no
        // conversation has this source file. A scan that fails afterwards returns the error, not
        // the half-filled value.
        found.emplace();
        return row.Scan(found->id, found->source_lines, found->message_count, found->token_count);
      });
  if (!status) return std::unexpected(status.error());
  return found;
}

base::Result<std::optional<std::string>> ConversationWrites::SourceFileOf(
    std::string_view conversation_id) {
  // There are two kinds of nothing: an empty optional means no such conversation, while an empty
  // string means the conversation exists without a source file.
  std::optional<std::string> source_file;
  auto status =
      ReadOnce(Prepared(source_of_, kSourceOfSql), conversation_id, [&](const Statement& row) {
        source_file.emplace();
        return row.Scan(*source_file);
      });
  if (!status) return std::unexpected(status.error());
  return source_file;
}

base::Result<std::vector<StoredSourceAt>> ConversationWrites::FindIdFamily(
    std::string_view conversation_id) {
  auto prepared = Prepared(id_family_, kIdFamilySql);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& statement = **prepared;
  const std::string id(conversation_id);
  // For "abc" the bounds are "abc-" and "abc.", which admit "abc-1" and "abc-1-2" but not "abcd".
  // Unlike a LIKE pattern, the range gives no special meaning to "%" or "_" in an id.
  statement.BindAll(id, id + "-", id + ".");
  std::vector<StoredSourceAt> found;
  base::Status status;
  for (;;) {
    auto has_row = statement.Step();
    if (!has_row) {
      status = std::unexpected(has_row.error());
      // Errors leave the loop instead of returning at once, so that the reset below still happens.
      // Rows collected before the error are then discarded.
      break;
    }
    if (!*has_row) break;
    StoredSourceAt row;
    status = statement.Scan(row.id, row.source_lines, row.message_count, row.token_count,
                            row.source_file);
    if (!status) break;
    found.push_back(std::move(row));
  }
  statement.Reset();
  if (!status) return std::unexpected(status.error());
  return found;
}

base::Status ConversationWrites::MoveSourceFile(std::string_view conversation_id,
                                                std::string_view source_file) {
  // An id that matches no conversation changes nothing and still counts as success; the other
  // updates by id behave the same way.
  auto statement = Prepared(move_source_, kMoveSourceSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->BindAll(source_file, conversation_id);
  return ExecOnce(**statement);
}

base::Result<bool> ConversationWrites::ProviderExists(std::string_view provider_id) {
  // COUNT gives one row even when nothing matches, so an unknown provider arrives as 0 and not as
  // a missing row.
  int64_t count = 0;
  auto status = ReadOnce(Prepared(provider_exists_, kProviderExistsSql), provider_id,
                         [&](const Statement& row) { return row.Scan(count); });
  if (!status) return std::unexpected(status.error());
  return count > 0;
}

base::Status ConversationWrites::UpsertConversation(const Conversation& c) {
  // The bound values must follow the column order of the INSERT. The update part takes its values
  // from `excluded`, the row that was refused, and so needs no further parameters.
  auto statement = Prepared(upsert_, kUpsertSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)
      ->BindAll(c.id, c.provider_id, c.repo, c.title, c.started_at, c.last_message_at, c.status,
                c.token_count, c.message_count, c.source_file, c.source_lines);
  return ExecOnce(**statement);
}

base::Status ConversationWrites::InsertMessage(const Message& m) {
  // This adds the message row alone; the conversation's own message and token counts are written
  // through UpsertConversation.
  auto statement = Prepared(insert_message_, kInsertMessageSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)
      ->BindAll(m.conversation_id, m.role, m.content, m.msg_type, m.timestamp, m.token_count);
  return ExecOnce(**statement);
}

base::Result<std::vector<Message>> ConversationWrites::StoredMessages(
    std::string_view conversation_id) {
  auto prepared = Prepared(stored_messages_, kStoredMessagesSql);
  if (!prepared) return std::unexpected(prepared.error());
  Statement& statement = **prepared;
  statement.BindAll(conversation_id);
  std::vector<Message> messages;
  base::Status status;
  // The loop ends on the first error or after the last row. Only role and content are filled in;
  // the other fields of each message keep their defaults, so these records suit comparing and not
  // writing back.
  while (status) {
    auto has_row = statement.Step();
    if (!has_row) {
      status = std::unexpected(has_row.error());
    } else if (!*has_row) {
      break;
    } else {
      Message& message = messages.emplace_back();
      status = statement.Scan(message.role, message.content);
    }
  }
  statement.Reset();
  if (!status) return std::unexpected(status.error());
  return messages;
}

base::Status ConversationWrites::DeleteMessages(std::string_view conversation_id) {
  // The conversation row is not part of this statement, so its stored counts stay as they were
  // until they are written again.
  auto statement = Prepared(delete_messages_, kDeleteMessagesSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->BindAll(conversation_id);
  return ExecOnce(**statement);
}

base::Status ConversationWrites::RelabelConversation(std::string_view conversation_id,
                                                     std::string_view repo,
                                                     std::string_view title) {
  auto statement = Prepared(relabel_, kRelabelSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->BindAll(repo, title, conversation_id);
  return ExecOnce(**statement);
}

base::Result<std::optional<int64_t>> ConversationWrites::ExtendMessage(
    std::string_view conversation_id, int64_t from_last, const Message& grown) {
  // A message may only grow: the stored text must be a true beginning of the new text, with the
  // same role. "Hel" can become "Hello", but "Help" can't, and identical text is left alone. An
  // empty result tells the caller that nothing was written.
  auto target = Prepared(extend_target_, kExtendTargetSql);
  if (!target) return std::unexpected(target.error());
  Statement& select = **target;
  select.BindAll(conversation_id, from_last);
  auto has_row = select.Step();
  int64_t row_id = 0, tokens = 0;
  std::string role, content;
  base::Status read;
  // Everything needed is copied out before the reset, and the errors are examined only after it,
  // so no failure leaves the select open while the update runs.
  if (has_row && *has_row) read = select.Scan(row_id, role, content, tokens);
  select.Reset();
  if (!has_row) return std::unexpected(has_row.error());
  if (!read) return std::unexpected(read.error());
  // The missing row is tested first, because without one the role and content are merely the empty
  // strings they started as.
  if (!*has_row || role != grown.role || content == grown.content ||
      !std::string_view(grown.content).starts_with(content)) {
    return std::nullopt;
  }
  auto update = Prepared(extend_, kExtendSql);
  if (!update) return std::unexpected(update.error());
  (*update)->BindAll(grown.content, grown.token_count, row_id);
  if (auto done = ExecOnce(**update); !done) return std::unexpected(done.error());
  // Search keeps every message's length in memory; this one has changed.
  (void)conn_.Exec("SELECT message_rewritten(?)", row_id);
  // The count returned is the one from before the update, so a caller can correct a total by the
  // difference: if 10 tokens were stored and the grown message has 14, the total rises by 4.
  return tokens;
}

base::Status ConversationWrites::SetTitle(std::string_view conversation_id,
                                          std::string_view title) {
  auto statement = Prepared(set_title_, kSetTitleSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->BindAll(title, conversation_id);
  return ExecOnce(**statement);
}

base::Result<bool> ConversationWrites::LinkToParent(std::string_view child_source_file,
                                                    std::string_view parent_source_file) {
  auto statement = Prepared(link_parent_, kLinkParentSql);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->BindAll(parent_source_file, child_source_file);
  if (auto done = ExecOnce(**statement); !done) return std::unexpected(done.error());
  // SQLite reports the rows changed by the latest insert, update or delete on this connection, so
  // nothing else may write between the update and this line. True means the link was made by this
  // call; a child that already had a parent gives false.
  return sqlite3_changes64(conn_.Handle()) > 0;
}

base::Result<bool> ConversationWrites::LacksParent(std::string_view source_file) {
  // Starting from 0 makes an unknown source file answer false, just like a conversation that has
  // its parent. True therefore says both that the conversation is stored and that its link is
  // still open.
  int64_t lacks = 0;
  auto status = ReadOnce(Prepared(lacks_parent_, kLacksParentSql), source_file,
                         [&](const Statement& row) { return row.Scan(lacks); });
  if (!status) return std::unexpected(status.error());
  return lacks != 0;
}

}  // namespace tessera::db
