#pragma once
// One message of a conversation as the handoff engine receives it.

#include <cstdint>
#include <string>

namespace tessera::compression {

struct Message {
  std::string role;         // "user", "assistant" and "system" have a meaning
  std::string content;      // UTF-8 text
  std::string msg_type;     // "thinking", "tool_use" and "tool_result" have a meaning
  int64_t token_count = 0;  // 0 or less: unset, the engine counts Content
};

}  // namespace tessera::compression
