#pragma once
// The text helpers the engine shares with the session readers.
//
// Texts are UTF-8 byte strings and may hold invalid bytes; an invalid byte is
// never white space. White space is Unicode White_Space; case mapping is the
// Unicode simple mapping. All functions are pure and safe to call from any
// thread.

#include <string>
#include <string_view>
#include <vector>

namespace tessera::compression {

// `text` without white space at either end.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);

// The words of `text`, split at runs of white space. The views point into
// `text`.
[[nodiscard]] std::vector<std::string_view> SplitWords(std::string_view text);

// Lower case, one code point to one code point; an invalid byte becomes
// U+FFFD.
[[nodiscard]] std::string ToLower(std::string_view text);

}  // namespace tessera::compression
