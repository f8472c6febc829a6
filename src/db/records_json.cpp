#include "db/records_json.h"

namespace tessera {

void WriteJson(JsonWriter& writer, const Provider& provider) {
  writer.BeginObject();
  writer.Field("id", provider.ID);
  writer.Field("display_name", provider.DisplayName);
  writer.Field("provider_type", provider.ProviderType);
  if (!provider.APIKeyEncrypted.empty()) {
    writer.Field("api_key_encrypted", provider.APIKeyEncrypted);
  }
  writer.Field("model", provider.Model);
  writer.Field("color", provider.Color);
  writer.Field("config_dir", provider.ConfigDir);
  writer.Field("session_glob", provider.SessionGlob);
  writer.Field("is_active", provider.IsActive);
  writer.Field("created_at", provider.CreatedAt);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const Conversation& conversation) {
  writer.BeginObject();
  writer.Field("id", conversation.ID);
  writer.Field("provider_id", conversation.ProviderID);
  writer.Field("repo", conversation.Repo);
  writer.Field("title", conversation.Title);
  writer.Field("started_at", conversation.StartedAt);
  writer.Field("last_message_at", conversation.LastMessageAt);
  writer.Field("status", conversation.Status);
  writer.Field("token_count", conversation.TokenCount);
  writer.Field("message_count", conversation.MessageCount);
  writer.Field("source_file", conversation.SourceFile);
  writer.Field("source_lines", conversation.SourceLines);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const Message& message) {
  writer.BeginObject();
  writer.Field("id", message.ID);
  writer.Field("conversation_id", message.ConversationID);
  writer.Field("role", message.Role);
  writer.Field("content", message.Content);
  writer.Field("msg_type", message.MsgType);
  writer.Field("timestamp", message.Timestamp);
  writer.Field("token_count", message.TokenCount);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const Handoff& handoff) {
  writer.BeginObject();
  writer.Field("id", handoff.ID);
  writer.Field("from_conversation_id", handoff.FromConversationID);
  writer.Field("to_conversation_id", handoff.ToConversationID);
  writer.Field("to_provider_id", handoff.ToProviderID);
  writer.Field("summary", handoff.Summary);
  writer.Field("git_diff", handoff.GitDiff);
  writer.Field("original_tokens", handoff.OriginalTokens);
  writer.Field("stage1_tokens", handoff.Stage1Tokens);
  writer.Field("final_tokens", handoff.FinalTokens);
  writer.Field("compression_ratio", handoff.CompressionRatio);
  writer.Field("created_at", handoff.CreatedAt);
  writer.Field("status", handoff.Status);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const ProviderStats& stats) {
  writer.BeginObject();
  writer.Key("provider");
  WriteJson(writer, stats.provider);
  writer.Field("chat_count", stats.ChatCount);
  writer.Field("total_tokens", stats.TotalTokens);
  writer.Field("repo_count", stats.RepoCount);
  writer.Key("last_message_at");
  if (stats.LastMessageAt) {
    writer.String(*stats.LastMessageAt);
  } else {
    writer.Null();
  }
  writer.EndObject();
}

}  // namespace tessera
