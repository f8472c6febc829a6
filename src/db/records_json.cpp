/*
 * Turns stored records into JSON by streaming them key by key into a shared JsonWriter. Each
 * overload opens one object, writes its fields in a fixed sequence and closes the object, so call
 * order is the key order readers see. The overloads return nothing and check nothing; a writer
 * failure comes out when ToJson takes the finished text. Because each leaves exactly one complete
 * value behind, they can be used as array elements or nested under a key.
 */
#include "db/records_json.h"

namespace tessera::db {

void WriteJson(base::JsonWriter& writer, const Provider& provider) {
  writer.BeginObject();
  writer.Field("id", provider.id);
  writer.Field("display_name", provider.display_name);
  writer.Field("provider_type", provider.provider_type);
  // The stored text is copied as it is, with no decoding. Readers must treat a missing key as "no
  // API key stored", since an empty string is not written.
  if (!provider.api_key_encrypted.empty()) {
    writer.Field("api_key_encrypted", provider.api_key_encrypted);
  }
  writer.Field("model", provider.model);
  writer.Field("color", provider.color);
  writer.Field("config_dir", provider.config_dir);
  writer.Field("session_glob", provider.session_glob);
  writer.Field("is_active", provider.is_active);
  writer.Field("created_at", provider.created_at);
  writer.Field("watch", provider.watch);
  writer.EndObject();
}

void WriteJson(base::JsonWriter& writer, const Conversation& conversation) {
  writer.BeginObject();
  writer.Field("id", conversation.id);
  writer.Field("provider_id", conversation.provider_id);
  writer.Field("repo", conversation.repo);
  writer.Field("title", conversation.title);
  writer.Field("started_at", conversation.started_at);
  writer.Field("last_message_at", conversation.last_message_at);
  writer.Field("status", conversation.status);
  writer.Field("token_count", conversation.token_count);
  writer.Field("message_count", conversation.message_count);
  writer.Field("source_file", conversation.source_file);
  writer.Field("source_lines", conversation.source_lines);
  writer.Field("source_gone", conversation.source_gone);
  // Tests for presence, not for content: a parent id that is set but empty would still be written.
  // Without a parent the key is absent, unlike superseded_by below, which becomes null.
  if (conversation.parent_conversation_id) {
    writer.Field("parent_conversation_id", *conversation.parent_conversation_id);
  }
  writer.EndObject();
}

void WriteJson(base::JsonWriter& writer, const Message& message) {
  writer.BeginObject();
  writer.Field("id", message.id);
  writer.Field("conversation_id", message.conversation_id);
  writer.Field("role", message.role);
  writer.Field("content", message.content);
  writer.Field("msg_type", message.msg_type);
  writer.Field("timestamp", message.timestamp);
  writer.Field("token_count", message.token_count);
  writer.EndObject();
}

void WriteJson(base::JsonWriter& writer, const Handoff& handoff) {
  writer.BeginObject();
  writer.Field("id", handoff.id);
  writer.Field("from_conversation_id", handoff.from_conversation_id);
  writer.Field("to_conversation_id", handoff.to_conversation_id);
  writer.Field("to_provider_id", handoff.to_provider_id);
  writer.Field("summary", handoff.summary);
  writer.Field("git_diff", handoff.git_diff);
  writer.Field("original_tokens", handoff.original_tokens);
  writer.Field("stage1_tokens", handoff.stage1_tokens);
  writer.Field("final_tokens", handoff.final_tokens);
  // Copied from the record, not recomputed from the token counts above.
  writer.Field("compression_ratio", handoff.compression_ratio);
  writer.Field("created_at", handoff.created_at);
  writer.Field("status", handoff.status);
  writer.Field("redacted_count", handoff.redacted_count);
  writer.EndObject();
}

void WriteJson(base::JsonWriter& writer, const Preference& preference) {
  writer.BeginObject();
  writer.Field("id", preference.id);
  writer.Field("category", preference.category);
  writer.Field("content", preference.content);
  writer.Field("repo", preference.repo);
  writer.Field("created_at", preference.created_at);
  // The key is written in both cases, so its value must follow at once. Zero stands for "not
  // superseded": 0 gives null, 7 gives 7.
  writer.Key("superseded_by");
  if (preference.superseded_by != 0) {
    writer.Int(preference.superseded_by);
  } else {
    writer.Null();
  }
  writer.EndObject();
}

void WriteJson(base::JsonWriter& writer, const ProviderStats& stats) {
  writer.BeginObject();
  writer.Key("provider");
  // Overload resolution picks the Provider version, whose whole object becomes the value of the
  // key just written. Any change to that overload therefore shows here too.
  WriteJson(writer, stats.provider);
  writer.Field("chat_count", stats.chat_count);
  writer.Field("total_tokens", stats.total_tokens);
  writer.Field("repo_count", stats.repo_count);
  writer.Key("last_message_at");
  if (stats.last_message_at) {
    writer.String(*stats.last_message_at);
  } else {
    writer.Null();
  }
  writer.EndObject();
}

}  // namespace tessera::db
