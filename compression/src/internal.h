#pragma once
// Entry points the library's parts share but do not publish.

#include <cstdint>
#include <string_view>
#include <vector>

#include "compression/stage1_extract.h"
#include "compression/tokenizer.h"

namespace tessera::compression {

// A message of more tokens than this is clipped for selection and handoffs.
inline constexpr int64_t kLargePayloadTokens = 1200;
// The longest title a document or its evidence shows, in characters.
inline constexpr size_t kTitleChars = 260;

// `text` without any of `chars` at either end.
inline std::string_view TrimChars(std::string_view text, std::string_view chars) {
  const size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(chars) + 1 - begin);
}

// CountTokens(text) when that is at most `limit`; otherwise some number above
// `limit` (counting stops there).
int64_t CountTokensUpTo(std::string_view text, int64_t limit);

// What one counting of a text learnt about one of its lines: the line's
// content (`size` bytes from `begin`, no line feed, no white space at either
// end) and the pieces of the cl100k_base split that lie wholly inside it,
// past the piece holding its first character and before the one holding its
// last: from `inner_begin` to `inner_end` bytes into the content, together
// `inner_tokens` tokens.
struct LineCount {
  size_t begin = 0;
  size_t size = 0;
  size_t inner_begin = 0;
  size_t inner_end = 0;
  int64_t inner_tokens = 0;
};

// CountTokens of each message's raw Content where countMessageTokens needed
// it (TokenCount below 1), else -1; and their countMessageTokens total.
// `content_lines` holds, for each counted content, the counts of its lines
// (see countLines); empty where none were made.
struct ContentCounts {
  std::vector<int64_t> content_tokens;
  std::vector<std::vector<LineCount>> content_lines;
  int64_t original_tokens = 0;
};

// CountTokens(text), noting in `lines` what it learnt about the text's lines
// (nothing for a text that is not valid UTF-8 or when no vocabulary is
// loaded).
int64_t CountLines(std::string_view text, std::vector<LineCount>* lines);

// countTokensUpTo(text, limit), reusing what countLines learnt of `counted`
// (`counted_lines`) for every line of `text` that is byte for byte a line of
// `counted`, in the same order. Where a piece ends depends only on the bytes
// from its start up to the first character after it that is not white space,
// so the pieces inside a line's content come out the same wherever the line
// stands, once a piece ends where the inner ones begin.
int64_t CountUpToReusingLines(std::string_view text, std::string_view counted,
                              const std::vector<LineCount>& counted_lines, int64_t limit);

ContentCounts CountContents(const std::vector<Message>& messages);

// Stage1Extract for a caller that has already counted the contents. Counts
// that selection does not need are never made; every count it reports is
// the one CountTokens gives.
Stage1Selection Stage1ExtractCounted(const std::vector<Message>& messages,
                                     const ContentCounts& counts);

}  // namespace tessera::compression
