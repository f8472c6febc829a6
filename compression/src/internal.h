#pragma once
// Entry points the library's parts share but do not publish.

#include <cstdint>
#include <string_view>
#include <vector>

#include "compression/stage1_extract.h"
#include "compression/tokenizer.h"

namespace compression {

// CountTokens(text) when that is at most `limit`; otherwise some number above
// `limit` (counting stops there).
int64_t countTokensUpTo(std::string_view text, int64_t limit);

// CountTokens of each message's raw Content where countMessageTokens needed
// it (TokenCount below 1), else -1; and their countMessageTokens total.
struct ContentCounts {
  std::vector<int64_t> content_tokens;
  int64_t original_tokens = 0;
};
ContentCounts countContents(const std::vector<Message>& messages);

// Stage1Extract for a caller that has already counted the contents. Counts
// that selection does not need are never made; every count it reports is
// the one CountTokens gives.
Stage1Selection stage1ExtractCounted(const std::vector<Message>& messages,
                                     const ContentCounts& counts);

}  // namespace compression
