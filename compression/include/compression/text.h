#pragma once
// Cleaning, clipping and comparing message texts.
//
// Conventions: texts are UTF-8 byte strings and may hold invalid bytes, which
// are carried through; a character is a code point, an invalid byte counts
// as one character and comes out as U+FFFD where a text is clipped by
// characters. White space is Unicode White_Space; case mapping is the
// Unicode simple mapping. None of these functions fails, all are pure and
// safe to call from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tessera::compression {

// Rewrites file:/// links to plain paths ("%20" -> " "), drops blank lines,
// tool-output preambles and copied interface labels, repairs three common
// mis-decodings ("â€¢" -> "-", "â†’" -> "->", "ðŸ" removed) and trims.
// Possibly empty.
std::string CleanMessageContent(std::string_view text);

// `text` unchanged when it has 1200 tokens or fewer; otherwise its first 1600
// and last 1200 characters around a truncation marker (the tool-output marker
// when `msg_type` is exactly "tool_result").
std::string TruncateLargePayload(std::string_view text, std::string_view msg_type);
// The head-marker-tail form of truncateLargePayload, whatever the text's size.
std::string ClipLargePayload(std::string_view text, std::string_view msg_type);

// The first / last `n` characters of `text`, or `text` itself when it has `n`
// characters or fewer.
std::string ClipRunes(std::string_view text, size_t n);
std::string ClipTailRunes(std::string_view text, size_t n);

// One line: the cleaned text's words joined by single spaces, stripped of
// "`*_# " at both ends, and cut to `limit` characters plus "..." when longer.
// Empty when nothing is left.
std::string CleanSnippet(std::string_view text, size_t limit);

// Lower case, white space collapsed to single spaces, trimmed.
std::string NormalizeForSimilarity(std::string_view text);

// The distinct words of `text` (split at white space) of 3 bytes or more,
// sorted by bytes. The views point into `text`.
std::vector<std::string_view> TokenSet(std::string_view text);

// Jaccard index of the two texts' token sets, 0 when either set is empty.
double Similarity(std::string_view a, std::string_view b);
// The same over sets already made by tokenSet.
double SetSimilarity(const std::vector<std::string_view>& a,
                     const std::vector<std::string_view>& b);

// Helpers the other parts of the engine share.
std::string_view TrimSpace(std::string_view text);
std::vector<std::string_view> SplitWords(std::string_view text);
// True when `text` splits into fewer than `n` words.
bool HasFewerWords(std::string_view text, size_t n);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
size_t CountChars(std::string_view text);
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace tessera::compression
