#pragma once
// The text patterns of the handoff engine, compiled once and shared
// read-only (RE2 matching is safe from many threads at once). Runs of white
// space are collapsed by hand in normalizeForSimilarity, not by a pattern.

#include <re2/re2.h>

namespace tessera::compression {

struct Patterns {
  RE2 file_path;
  RE2 filler;
  RE2 file_viewer;
  RE2 problem;
  RE2 change;
  RE2 next_step;
  RE2 file_link;
  RE2 tool_preamble;
  RE2 source_file;
  RE2 decision;
  RE2 acknowledgement;
  RE2 ui_noise;
  Patterns();
};

// Compiled on first use; Init() makes that first use happen at start. A
// pattern that does not compile is a programming error and aborts.
const Patterns& CompiledPatterns();

// True when `re` matches anywhere in `text`.
bool Matches(const RE2& re, std::string_view text);

}  // namespace tessera::compression
