#pragma once
// The tokenizer's counting entry points for the engine's other parts.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "compression/tokenizer.h"

namespace tessera::compression {

// CountTokens(text) when that is at most `limit`; otherwise some number above
// `limit` (counting stops there).
[[nodiscard]] int64_t CountTokensUpTo(std::string_view text, int64_t limit);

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

// CountTokens(text), noting in `lines` what it learnt about the text's lines
// (nothing for a text that is not valid UTF-8 or when no vocabulary is
// loaded).
[[nodiscard]] int64_t CountLines(std::string_view text, std::vector<LineCount>* lines);

// CountTokensUpTo(text, limit), reusing what CountLines learnt of `counted`
// (`counted_lines`) for every line of `text` that is byte for byte a line of
// `counted`, in the same order. Where a piece ends depends only on the bytes
// from its start up to the first character after it that is not white space,
// so the pieces inside a line's content come out the same wherever the line
// stands, once a piece ends where the inner ones begin.
[[nodiscard]] int64_t CountUpToReusingLines(std::string_view text, std::string_view counted,
                                            const std::vector<LineCount>& counted_lines,
                                            int64_t limit);

}  // namespace tessera::compression
