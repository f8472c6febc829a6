#pragma once
// Token counting in cl100k_base, the one measure of size in the handoff
// engine.
//
// Thread safety: after Init() (or the first count) every function here is
// read-only and safe to call from any number of threads at once.

#include <cstdint>
#include <string_view>
#include <vector>

#include "compression/message.h"

namespace tessera::compression {

// Prepares the library's process-wide state: compiles the text patterns and
// loads the built-in cl100k_base vocabulary. Call once at start, before any
// other thread exists; later calls do nothing. A vocabulary that cannot be
// loaded is not an error: the line "Warning: failed to load tiktoken: <why>"
// is logged once and every count from then on is bytes / 4.
void Init();

// As Init(), but loads the vocabulary from `blob` (the packed form the build
// produces). Whichever of Init/InitWithVocabulary runs first decides the
// process's state for good. Returns true when the vocabulary is loaded.
[[nodiscard]] bool InitWithVocabulary(std::string_view blob);

// True when counts use the real tokenizer, false when they use bytes / 4.
[[nodiscard]] bool TokenizerLoaded();

// Number of cl100k_base tokens of `text`, with no special tokens recognised
// ("<|endoftext|>" is ordinary text); bytes / 4 (rounded down) when the
// vocabulary could not be loaded. Never fails: bytes that are not valid UTF-8
// are counted as U+FFFD each (per maximal invalid subsequence), as a
// JavaScript caller decoding the same bytes would count them.
[[nodiscard]] int64_t CountTokens(std::string_view text);

// Sum over `messages` of TokenCount when it is 1 or more, else of
// CountTokens(Content). 0 for an empty list.
[[nodiscard]] int64_t CountMessageTokens(const std::vector<Message>& messages);

}  // namespace tessera::compression
