#pragma once
// Cleaning, clipping and comparing message texts.
//
// Conventions as in compression/text.h: a character is a code point, an
// invalid byte counts as one character and comes out as U+FFFD where a text
// is clipped by characters. None of these functions fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression/text.h"

namespace tessera::compression {

// A message of more tokens than this is clipped for selection and handoffs.
inline constexpr int64_t kLargePayloadTokens = 1200;

// Rewrites file:/// links to plain paths ("%20" -> " "), drops blank lines,
// tool-output preambles and copied interface labels, repairs three common
// mis-decodings ("â€¢" -> "-", "â†’" -> "->", "ðŸ" removed) and trims.
// Possibly empty.
[[nodiscard]] std::string CleanMessageContent(std::string_view text);

// `text` unchanged when it has 1200 tokens or fewer; otherwise its first 1600
// and last 1200 characters around a truncation marker (the tool-output marker
// when `msg_type` is exactly "tool_result").
[[nodiscard]] std::string TruncateLargePayload(std::string_view text, std::string_view msg_type);
// The head-marker-tail form of TruncateLargePayload, whatever the text's size.
[[nodiscard]] std::string ClipLargePayload(std::string_view text, std::string_view msg_type);

// The first / last `n` characters of `text`, or `text` itself when it has `n`
// characters or fewer.
[[nodiscard]] std::string ClipRunes(std::string_view text, size_t n);
[[nodiscard]] std::string ClipTailRunes(std::string_view text, size_t n);

// One line: the cleaned text's words joined by single spaces, stripped of
// "`*_# " at both ends, and cut to `limit` characters plus "..." when longer.
// Empty when nothing is left.
[[nodiscard]] std::string CleanSnippet(std::string_view text, size_t limit);

// Lower case, white space collapsed to single spaces, trimmed.
[[nodiscard]] std::string NormalizeForSimilarity(std::string_view text);

// The distinct words of `text` (split at white space) of 3 bytes or more,
// sorted by bytes. The views point into `text`.
[[nodiscard]] std::vector<std::string_view> TokenSet(std::string_view text);

// Jaccard index of the two texts' token sets, 0 when either set is empty.
[[nodiscard]] double Similarity(std::string_view a, std::string_view b);
// The same over sets already made by TokenSet.
[[nodiscard]] double SetSimilarity(const std::vector<std::string_view>& a,
                                   const std::vector<std::string_view>& b);

// True when `text` splits into fewer than `n` words.
[[nodiscard]] bool HasFewerWords(std::string_view text, size_t n);
// Upper case by Unicode's simple mapping, one code point to one (ß stays
// ß); an invalid byte becomes U+FFFD.
[[nodiscard]] std::string ToUpper(std::string_view text);
[[nodiscard]] size_t CountChars(std::string_view text);
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// `text` without any of `chars` at either end.
[[nodiscard]] inline std::string_view TrimChars(std::string_view text, std::string_view chars) {
  const size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(chars) + 1 - begin);
}

}  // namespace tessera::compression
