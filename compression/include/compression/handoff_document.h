#pragma once
// The handoff document: the core library's entry point. Given a
// conversation's facts and messages, the repository rules and the user's
// preferences, it writes the Markdown digest and its token figures.
//
// BuildHandoffDocument is pure and deterministic, never fails and is safe to
// call from any number of threads at once.

#include <cstdint>
#include <string>
#include <vector>

#include "compression/evidence.h"
#include "compression/facts.h"
#include "compression/tokenizer.h"

namespace tessera::compression {

struct HandoffInput {
  ConversationFacts facts;
  std::vector<Message> messages;  // in conversation order
  std::string rules;              // may be empty or span several lines
  std::vector<std::string> preferences;
};

struct HandoffResult {
  std::string markdown;          // never empty, ends with exactly one line feed
  int64_t original_tokens = 0;   // countMessageTokens(Messages)
  int64_t stage1_tokens = 0;     // stage-1 total; OriginalTokens for a short chat
  int64_t final_tokens = 0;      // CountTokens(Markdown)
  double compression_ratio = 0;  // (Original - Final) / Original; 0 for a short chat
};

// A conversation of 300 tokens or fewer becomes a transcript; a larger one is
// reduced by stage-1 selection and written as fixed evidence sections. The
// ratio is negative when the document outgrew the conversation.
HandoffResult BuildHandoffDocument(const HandoffInput& input);

// The parts of the document, each appending to `out`.
HandoffResult BuildShortChatHandoff(const HandoffInput& input, int64_t original_tokens);
void WriteGoal(std::string& out, std::string_view goal);
void WriteFacts(std::string& out, const ConversationFacts& facts, size_t message_count,
                int64_t original_tokens, int64_t stage1_tokens);
void WriteListSection(std::string& out, std::string_view title,
                      const std::vector<std::string>& entries);
void WriteRules(std::string& out, std::string_view rules);
void WritePreferences(std::string& out, const std::vector<std::string>& preferences);
int64_t FirstNonZero(int64_t a, int64_t b);

}  // namespace tessera::compression
