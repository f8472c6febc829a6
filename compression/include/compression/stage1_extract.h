#pragma once
// Stage-1 selection: the messages of a conversation that matter most, kept
// within a token budget derived from the conversation's size. Pure functions
// over values, safe to call from any thread; input messages are never changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression/tokenizer.h"

namespace tessera::compression {

// One candidate message.
struct ScoredMessage {
  size_t index = 0;  // position in the input list, skipped messages included
  Message message;   // Content cleaned and clipped; TokenCount that text's count
  double score = 0;
  std::string normalized;  // normalizeForSimilarity of message.Content
};

struct Stage1Selection {
  std::vector<Message> messages;  // in conversation order
  int64_t tokens = 0;             // sum of their TokenCount
};

// The selected messages and their token total; empty and 0 for an empty list
// or one whose messages are all "thinking" or clean to nothing.
Stage1Selection Stage1Extract(const std::vector<Message>& messages);

// Cleans, clips, counts, normalizes and scores every message that is not
// "thinking" and does not clean to nothing, in input order.
std::vector<ScoredMessage> PrepareMessages(const std::vector<Message>& messages);

// 38% of countMessageTokens(messages), truncated, kept within 900..6000.
int64_t TokenBudget(const std::vector<Message>& messages);
int64_t TokenBudgetFor(int64_t original_tokens);

// Salience of a prepared message at `index` of `count` input messages.
double ScoreMessage(const Message& message, std::string_view normalized, size_t index,
                    size_t count);

// The protected entries (first user message, last two) and then the best
// scored ones until the budget is reached, near-duplicates left out; in
// index order.
std::vector<ScoredMessage> SelectMessages(const std::vector<ScoredMessage>& candidates,
                                          int64_t budget);

size_t FirstUserIndex(const std::vector<ScoredMessage>& candidates);
bool IsNearDuplicate(const ScoredMessage& candidate, const std::vector<ScoredMessage>& kept);
bool ContainsIndex(const std::vector<ScoredMessage>& kept, size_t index);
int64_t MaxInt(int64_t a, int64_t b);

}  // namespace tessera::compression
