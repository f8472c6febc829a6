#pragma once
// Evidence extraction: what the next agent needs to know, pulled out of the
// stage-1 selection with fixed patterns and one-line snippets. Pure functions
// over values, safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compression/handoff_types.h"

namespace tessera::compression {

// The longest title a document or its evidence shows, in characters.
inline constexpr size_t kTitleChars = 260;

// After BuildEvidence no list is empty: an empty one holds its fallback sentence.
struct Evidence {
  std::string goal;
  std::vector<std::string> important_files;   // at most 12
  std::vector<std::string> recent_changes;    // at most 7
  std::vector<std::string> current_problems;  // at most 6
  std::vector<std::string> decisions;         // at most 6
  std::vector<std::string> current_state;     // at most 5
  std::vector<std::string> next_actions;      // at most 6
};

// Reads only facts.title and the selected messages (in conversation order).
[[nodiscard]] Evidence BuildEvidence(const ConversationFacts& facts,
                                     const std::vector<Message>& selected);

// True for an empty snippet, chatty filler, file-viewer boilerplate, a bare
// acknowledgement, or one starting "the user performed" (any case).
[[nodiscard]] bool IsLowValueSnippet(std::string_view snippet);

// File mentions in order of appearance, duplicates included, each as written
// with punctuation stripped at both ends and "%20" -> " "; none from inside
// node_modules or from inside a URL or a longer word.
[[nodiscard]] std::vector<std::string> ExtractFileMentions(std::string_view snippet);

// One mention per lower-case key (the shortest form seen, the first on a tie),
// in ascending byte order, at most `limit`; the fallback sentence when none.
[[nodiscard]] std::vector<std::string> UniqueSortedFiles(const std::vector<std::string>& mentions,
                                                         size_t limit);

// Appends `text` trimmed unless it is empty, the list is full, or it is a
// near-duplicate (similarity 0.76 or more, ignoring case) of an entry.
void AppendUniqueLimited(std::vector<std::string>& list, std::string_view text, size_t limit);

// `text`, or `fallback` when `text` is empty.
[[nodiscard]] std::string ValueOrDefault(std::string_view text, std::string_view fallback);

}  // namespace tessera::compression
