#pragma once
// What BuildHandoffDocument reads and what it gives back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/instant.h"
#include "compression/message.h"

namespace tessera::compression {

// What the document states about its conversation. Times are printed in
// their own offset, to the second.
struct ConversationFacts {
  std::string repo;               // may be empty
  std::string title;              // may be empty
  base::Instant started_at;       // zero: unset
  base::Instant last_message_at;  // zero: unset
  int64_t message_count = 0;      // 0: unset
};

struct HandoffInput {
  ConversationFacts facts;
  std::vector<Message> messages;  // in conversation order
  std::string rules;              // may be empty or span several lines
  std::vector<std::string> preferences;
  // When set, applied to the whole text of every message the document is
  // written from (all of a short chat's, the stage-1 selection's otherwise)
  // before any of it is cut into snippets; the selection and the token
  // figures before the document are those of the messages as given. Lets a
  // caller rewrite what the document may quote (secrets) without paying for
  // the messages that are never quoted.
  std::function<void(std::string& text)> rewrite_quoted;
};

struct HandoffResult {
  std::string markdown;          // never empty, ends with exactly one line feed
  int64_t original_tokens = 0;   // CountMessageTokens(messages)
  int64_t stage1_tokens = 0;     // stage-1 total; original_tokens for a short chat
  int64_t final_tokens = 0;      // CountTokens(markdown)
  double compression_ratio = 0;  // (original - final) / original; 0 for a short chat
};

}  // namespace tessera::compression
