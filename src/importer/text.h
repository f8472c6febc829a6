#pragma once
// Unicode text helpers shared by the readers. Texts are UTF-8 byte strings that
// may hold invalid bytes; "white space" is the Unicode White_Space set. Invalid
// bytes are never white space. All functions are pure and thread-safe.

#include <algorithm>
#include <string>
#include <string_view>

#include "compression/text.h"

namespace tessera::importer {

// Removes white space from both ends.
using compression::TrimSpace;

// Simple (one code point to one code point) Unicode lower-casing; an invalid
// byte becomes U+FFFD.
using compression::ToLower;

// Splits at runs of white space and joins the pieces with single spaces.
std::string CollapseSpace(std::string_view text);

// Equal without regard to letter case (simple case folding per code point).
bool EqualFold(std::string_view a, std::string_view b);

// The first `limit` bytes of text, which may split a multi-byte character.
inline std::string_view BytePrefix(std::string_view text, size_t limit) {
  return text.substr(0, std::min(text.size(), limit));
}

}  // namespace tessera::importer
