#pragma once
// Stage-1 selection: the messages of a conversation that matter most, kept
// within a token budget derived from the conversation's size. Pure functions
// over values, safe to call from any thread; input messages are never changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression/message.h"
#include "token_counting.h"

namespace tessera::compression {

// One candidate message.
struct ScoredMessage {
  size_t index = 0;  // position in the input list, skipped messages included
  Message message;   // content cleaned and clipped; token_count that text's count
  double score = 0;
  std::string normalized;  // NormalizeForSimilarity of message.content
};

struct Stage1Selection {
  std::vector<Message> messages;  // in conversation order
  int64_t tokens = 0;             // sum of their token_count
};

// The selected messages and their token total; empty and 0 for an empty list
// or one whose messages are all "thinking" or clean to nothing.
[[nodiscard]] Stage1Selection Stage1Extract(const std::vector<Message>& messages);

// CountTokens of each message's raw content where CountMessageTokens needed
// it (token_count below 1), else -1; and their CountMessageTokens total.
// `content_lines` holds, for each counted content, the counts of its lines
// (see CountLines); empty where none were made.
struct ContentCounts {
  std::vector<int64_t> content_tokens;
  std::vector<std::vector<LineCount>> content_lines;
  int64_t original_tokens = 0;
};

[[nodiscard]] ContentCounts CountContents(const std::vector<Message>& messages);

// Stage1Extract for a caller that has already counted the contents. Counts
// that selection does not need are never made; every count it reports is
// the one CountTokens gives.
[[nodiscard]] Stage1Selection Stage1ExtractCounted(const std::vector<Message>& messages,
                                                   const ContentCounts& counts);

// Cleans, clips, counts, normalizes and scores every message that is not
// "thinking" and does not clean to nothing, in input order.
[[nodiscard]] std::vector<ScoredMessage> PrepareMessages(const std::vector<Message>& messages);

// 38% of CountMessageTokens(messages), truncated, kept within 900..6000.
[[nodiscard]] int64_t TokenBudget(const std::vector<Message>& messages);
[[nodiscard]] int64_t TokenBudgetFor(int64_t original_tokens);

// Salience of a prepared message at `index` of `count` input messages.
[[nodiscard]] double ScoreMessage(const Message& message, std::string_view normalized, size_t index,
                                  size_t count);

// The protected entries (first user message, last two) and then the best
// scored ones until the budget is reached, near-duplicates left out; in
// index order.
[[nodiscard]] std::vector<ScoredMessage> SelectMessages(
    const std::vector<ScoredMessage>& candidates, int64_t budget);

// The index of the first user message, else of the first candidate; 0 for
// none.
[[nodiscard]] size_t FirstUserIndex(const std::vector<ScoredMessage>& candidates);

}  // namespace tessera::compression
