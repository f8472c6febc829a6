#pragma once
// The sections of a handoff document, each appended to `out` with the blank
// line that ends it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression/handoff_types.h"

namespace tessera::compression {

void WriteGoal(std::string& out, std::string_view goal);
// The facts, each unset one left out or given its default; the message count
// falls back to `message_count`.
void WriteFacts(std::string& out, const ConversationFacts& facts, size_t message_count,
                int64_t original_tokens, int64_t stage1_tokens);
void WriteListSection(std::string& out, std::string_view title,
                      const std::vector<std::string>& entries);
// Nothing for empty rules or no preferences.
void WriteRules(std::string& out, std::string_view rules);
void WritePreferences(std::string& out, const std::vector<std::string>& preferences);

}  // namespace tessera::compression
