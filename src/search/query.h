#pragma once
// The query language users type into the search field, turned into an
// expression for SQLite's full-text MATCH.
//
//   words           every word must appear (in any order)
//   "exact phrase"  the words next to each other, in this order; a quote
//                   left open runs to the end of the query
//   prefix*         any word starting with "prefix"
//   a OR b          either; OR binds the terms on each side of it
//   -word, -"a b"   excludes messages that contain it (NOT before a term
//                   does the same; AND between terms is accepted and ignored)
//
// Every term reaches the engine as a double-quoted string (quotes inside
// doubled), so nothing typed is ever read as the engine's own syntax: column
// filters ("content:x"), NEAR(...), parentheses, carets and stray operators
// are plain text. The engine splits a quoted term into words as it split the
// stored text, so a code identifier or path ("CountTokens",
// "handoff_export.md", "src/api/server.go") becomes the phrase of its words
// and finds exactly the messages that contain it.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tessera::search {

// The longest query accepted, in bytes, and the most terms in one.
inline constexpr size_t kMaxQueryBytes = 1000;
inline constexpr size_t kMaxTerms = 32;

// The MATCH expression for `query`; fails, with a sentence that says what to
// change, when the query is empty, holds no word to look for (only operators
// or punctuation), only excludes, or is longer than the limits above.
[[nodiscard]] base::Result<std::string> BuildMatchExpression(std::string_view query);

}  // namespace tessera::search
