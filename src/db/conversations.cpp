// Conversation, message and handoff queries. Conversations and messages are
// written only by an import's transaction (conversation_writes.h).

#include "db/conversation_writes.h"
#include "db/queries.h"

namespace tessera::db {
namespace {

constexpr std::string_view kSelectConversation =
    "SELECT id, provider_id, repo, title, started_at, last_message_at, status, token_count, "
    "message_count, source_file, source_lines, parent_conversation_id FROM conversations";

constexpr std::string_view kSelectHandoff =
    "SELECT id, from_conversation_id, to_conversation_id, to_provider_id, summary, git_diff, "
    "original_tokens, stage1_tokens, final_tokens, compression_ratio, created_at, status, "
    "COALESCE(redacted_count, 0) FROM handoffs";

// Conversations that share a stored last-message text come newest row first,
// so the order is the same on every call.
constexpr std::string_view kConversationOrder = " ORDER BY last_message_at DESC, rowid DESC";

base::Status ReadConversation(const Statement& row, Conversation& c) {
  return row.Scan(c.id, c.provider_id, c.repo, c.title, c.started_at, c.last_message_at, c.status,
                  c.token_count, c.message_count, c.source_file, c.source_lines,
                  c.parent_conversation_id);
}

base::Status ReadMessage(const Statement& row, Message& m) {
  return row.Scan(m.id, m.conversation_id, m.role, m.content, m.msg_type, m.timestamp,
                  m.token_count);
}

base::Status ReadHandoff(const Statement& row, Handoff& h) {
  return row.Scan(h.id, h.from_conversation_id, h.to_conversation_id, h.to_provider_id, h.summary,
                  h.git_diff, h.original_tokens, h.stage1_tokens, h.final_tokens,
                  h.compression_ratio, h.created_at, h.status, h.redacted_count);
}

std::string Sql(std::string_view select, std::string_view rest) {
  return std::string(select) + std::string(rest);
}

}  // namespace

base::Result<std::vector<Conversation>> GetConversations(Store& store) {
  return store.QueryAll<Conversation>(Sql(kSelectConversation, kConversationOrder),
                                      ReadConversation);
}

base::Result<std::vector<Conversation>> GetConversationsByProvider(Store& store,
                                                                   std::string_view provider_id) {
  return store.QueryAll<Conversation>(
      Sql(kSelectConversation, " WHERE provider_id = ?") + std::string(kConversationOrder),
      ReadConversation, provider_id);
}

base::Result<Conversation> GetConversation(Store& store, std::string_view id) {
  return store.QueryRow<Conversation>(Sql(kSelectConversation, " WHERE id = ?"), ReadConversation,
                                      id);
}

base::Result<int64_t> GetSourceLines(Store& store, std::string_view source_file) {
  auto conn = store.Borrow();
  if (!conn) return std::unexpected(conn.error());
  return ConversationWrites(*conn).GetSourceLines(source_file);
}

base::Result<std::vector<Message>> GetMessages(Store& store, std::string_view conversation_id) {
  // Messages that share a stored time keep the order they were inserted in.
  return store.QueryAll<Message>(
      "SELECT id, conversation_id, role, content, msg_type, timestamp, token_count "
      "FROM messages WHERE conversation_id = ? ORDER BY timestamp, id",
      ReadMessage, conversation_id);
}

base::Result<std::vector<Handoff>> GetHandoffs(Store& store) {
  // created_at has whole seconds; of two handoffs made within one second the
  // later one comes first.
  return store.QueryAll<Handoff>(Sql(kSelectHandoff, " ORDER BY created_at DESC, id DESC"),
                                 ReadHandoff);
}

base::Result<Handoff> GetHandoff(Store& store, int64_t id) {
  return store.QueryRow<Handoff>(Sql(kSelectHandoff, " WHERE id = ?"), ReadHandoff, id);
}

base::Status InsertHandoff(Store& store, Handoff& h) {
  // The new row's id is read on the connection that inserted it, so a
  // concurrent insert elsewhere cannot be mistaken for it. A transaction
  // takes the write lock first (see AddProvider).
  return store.Transaction([&](Conn& conn) -> base::Status {
    auto written = conn.Exec(
        "INSERT INTO handoffs (from_conversation_id, to_conversation_id, to_provider_id, "
        "summary, git_diff, original_tokens, stage1_tokens, final_tokens, compression_ratio, "
        "status, redacted_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        h.from_conversation_id, h.to_conversation_id, h.to_provider_id, h.summary, h.git_diff,
        h.original_tokens, h.stage1_tokens, h.final_tokens, h.compression_ratio, h.status,
        h.redacted_count);
    if (!written) return std::unexpected(written.error());
    h.id = written->last_insert_id;
    return {};
  });
}

}  // namespace tessera::db
