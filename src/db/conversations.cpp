// Conversation, message and handoff queries. The writes an import makes are
// shared with the importers' transactions (conversation_writes.h).

#include "db/conversation_writes.h"
#include "db/queries.h"

namespace tessera::db {
namespace {

constexpr std::string_view kSelectConversation =
    "SELECT id, provider_id, repo, title, started_at, last_message_at, status, token_count, "
    "message_count, source_file, source_lines FROM conversations";

constexpr std::string_view kSelectHandoff =
    "SELECT id, from_conversation_id, to_conversation_id, to_provider_id, summary, git_diff, "
    "original_tokens, stage1_tokens, final_tokens, compression_ratio, created_at, status "
    "FROM handoffs";

// Conversations that share a stored last-message text come newest row first,
// so the order is the same on every call.
constexpr std::string_view kConversationOrder = " ORDER BY last_message_at DESC, rowid DESC";

Status ReadConversation(const Statement& row, Conversation& c) {
  return row.Scan(c.ID, c.ProviderID, c.Repo, c.Title, c.StartedAt, c.LastMessageAt, c.Status,
                  c.TokenCount, c.MessageCount, c.SourceFile, c.SourceLines);
}

Status ReadMessage(const Statement& row, Message& m) {
  return row.Scan(m.ID, m.ConversationID, m.Role, m.Content, m.MsgType, m.Timestamp, m.TokenCount);
}

Status ReadHandoff(const Statement& row, Handoff& h) {
  return row.Scan(h.ID, h.FromConversationID, h.ToConversationID, h.ToProviderID, h.Summary,
                  h.GitDiff, h.OriginalTokens, h.Stage1Tokens, h.FinalTokens, h.CompressionRatio,
                  h.CreatedAt, h.Status);
}

std::string Sql(std::string_view select, std::string_view rest) {
  return std::string(select) + std::string(rest);
}

}  // namespace

Result<std::vector<Conversation>> GetConversations(Store& store) {
  return store.QueryAll<Conversation>(Sql(kSelectConversation, kConversationOrder),
                                      ReadConversation);
}

Result<std::vector<Conversation>> GetConversationsByProvider(Store& store,
                                                             std::string_view provider_id) {
  return store.QueryAll<Conversation>(
      Sql(kSelectConversation, " WHERE provider_id = ?") + std::string(kConversationOrder),
      ReadConversation, provider_id);
}

Result<Conversation> GetConversation(Store& store, std::string_view id) {
  return store.QueryRow<Conversation>(Sql(kSelectConversation, " WHERE id = ?"), ReadConversation,
                                      id);
}

Status UpsertConversation(Store& store, const Conversation& c) {
  auto conn = store.Borrow();
  if (!conn) return std::unexpected(conn.error());
  return UpsertConversation(*conn, c);
}

int64_t GetSourceLines(Store& store, std::string_view source_file) {
  auto conn = store.Borrow();
  if (!conn) return 0;
  return GetSourceLines(*conn, source_file).value_or(0);
}

Result<std::vector<Message>> GetMessages(Store& store, std::string_view conversation_id) {
  // Messages that share a stored time keep the order they were inserted in.
  return store.QueryAll<Message>(
      "SELECT id, conversation_id, role, content, msg_type, timestamp, token_count "
      "FROM messages WHERE conversation_id = ? ORDER BY timestamp, id",
      ReadMessage, conversation_id);
}

Status InsertMessage(Store& store, const Message& m) {
  auto conn = store.Borrow();
  if (!conn) return std::unexpected(conn.error());
  return InsertMessage(*conn, m);
}

Result<std::vector<Handoff>> GetHandoffs(Store& store) {
  // created_at has whole seconds; of two handoffs made within one second the
  // later one comes first.
  return store.QueryAll<Handoff>(Sql(kSelectHandoff, " ORDER BY created_at DESC, id DESC"),
                                 ReadHandoff);
}

Result<Handoff> GetHandoff(Store& store, int64_t id) {
  return store.QueryRow<Handoff>(Sql(kSelectHandoff, " WHERE id = ?"), ReadHandoff, id);
}

Status InsertHandoff(Store& store, Handoff& h) {
  // The new row's id is read on the connection that inserted it, so a
  // concurrent insert elsewhere cannot be mistaken for it.
  auto written = store.Exec(
      "INSERT INTO handoffs (from_conversation_id, to_conversation_id, to_provider_id, summary, "
      "git_diff, original_tokens, stage1_tokens, final_tokens, compression_ratio, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      h.FromConversationID, h.ToConversationID, h.ToProviderID, h.Summary, h.GitDiff,
      h.OriginalTokens, h.Stage1Tokens, h.FinalTokens, h.CompressionRatio, h.Status);
  if (!written) return std::unexpected(written.error());
  h.ID = written->last_insert_id;
  return {};
}

}  // namespace tessera::db
