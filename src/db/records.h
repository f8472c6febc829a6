#pragma once
// The stored records. Field order is also the key order of their JSON forms.

#include <cstdint>
#include <optional>
#include <string>

#include "base/instant.h"

namespace tessera::db {

struct Provider {
  std::string id;
  std::string display_name;
  std::string provider_type;
  std::string api_key_encrypted;  // never read back; left out of JSON when empty
  std::string model;
  std::string color;
  std::string config_dir;
  std::string session_glob;
  bool is_active = false;
  base::Instant created_at;
  // Changes below the folder are imported as they happen.
  bool watch = true;
};

struct Conversation {
  std::string id;
  std::string provider_id;
  std::string repo;
  std::string title;
  base::Instant started_at;
  base::Instant last_message_at;
  std::string status;
  int64_t token_count = 0;
  int64_t message_count = 0;
  std::string source_file;
  int64_t source_lines = 0;
  // The conversation a sub-agent's transcript was started from; nothing for
  // a top-level session and while that conversation is not stored. Left out
  // of the JSON form when nothing.
  std::optional<std::string> parent_conversation_id{};
  // Not stored: set by whoever answers with the record when the session file
  // no longer exists (agents delete, compress and move their logs; what was
  // imported stays).
  bool source_gone = false;
};

struct Message {
  int64_t id = 0;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string msg_type;
  base::Instant timestamp;
  int64_t token_count = 0;
};

struct Handoff {
  int64_t id = 0;
  std::string from_conversation_id;
  std::string to_conversation_id;
  std::string to_provider_id;
  std::string summary;
  std::string git_diff;
  int64_t original_tokens = 0;
  int64_t stage1_tokens = 0;
  int64_t final_tokens = 0;
  double compression_ratio = 0;
  base::Instant created_at;
  std::string status;
  // How many secrets were replaced by markers on the way into the summary;
  // 0 for a handoff made without redaction or before it existed.
  int64_t redacted_count = 0;
};

// An entry of the user's memory bank. An edit stores a new entry and points
// the old one at it (superseded_by), so the history stays readable.
struct Preference {
  int64_t id = 0;
  std::string category;  // "preference" or "rule"
  std::string content;
  std::string repo;  // empty: every repository
  base::Instant created_at;
  int64_t superseded_by = 0;  // 0: the current version
};

struct ProviderStats {
  Provider provider;
  int64_t chat_count = 0;
  int64_t total_tokens = 0;
  int64_t repo_count = 0;
  std::optional<std::string> last_message_at;  // stored text form, as stored
};

}  // namespace tessera::db
