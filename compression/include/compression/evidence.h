#pragma once
// Evidence extraction: what the next agent needs to know, pulled out of the
// stage-1 selection with fixed patterns and one-line snippets. Pure functions
// over values, safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compression/facts.h"
#include "compression/tokenizer.h"

namespace tessera::compression {

// After buildEvidence no list is empty: an empty one holds its fallback sentence.
struct Evidence {
  std::string goal;
  std::vector<std::string> important_files;   // at most 12
  std::vector<std::string> recent_changes;    // at most 7
  std::vector<std::string> current_problems;  // at most 6
  std::vector<std::string> decisions;         // at most 6
  std::vector<std::string> current_state;     // at most 5
  std::vector<std::string> next_actions;      // at most 6
};

// Reads only facts.Title and the selected messages (in conversation order).
Evidence BuildEvidence(const ConversationFacts& facts, const std::vector<Message>& selected);

// True for an empty snippet, chatty filler, file-viewer boilerplate, a bare
// acknowledgement, or one starting "the user performed" (any case).
bool IsLowValueSnippet(std::string_view snippet);

// File mentions in order of appearance, duplicates included, each normalized.
std::vector<std::string> ExtractFileMentions(std::string_view snippet);

// Punctuation stripped at both ends, "%20" -> " ", "/" -> "\"; empty when the
// mention lies inside node_modules.
std::string NormalizeFileMention(std::string_view match);

// One mention per lower-case key (the shortest form seen, the first on a tie),
// in ascending byte order, at most `limit`; the fallback sentence when none.
std::vector<std::string> UniqueSortedFiles(const std::vector<std::string>& mentions, size_t limit);

// Appends `text` trimmed unless it is empty, the list is full, or it is a
// near-duplicate (similarity 0.76 or more, ignoring case) of an entry.
void AppendUniqueLimited(std::vector<std::string>& list, std::string_view text, size_t limit);

void ReverseStrings(std::vector<std::string>& list);
std::vector<std::string> FallbackList(std::vector<std::string> list, std::string_view sentence);
std::string ValueOrDefault(std::string_view text, std::string_view fallback);

}  // namespace tessera::compression
