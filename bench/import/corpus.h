#pragma once
// A deterministic corpus of agent session logs for the import benchmark:
// Codex rollouts, Claude Code project logs and Antigravity brain folders, with
// the noise lines real logs carry (tool calls and outputs, token counts,
// turn contexts). BuildCorpus also returns, for each session, the rows the
// store should hold after a first import, so the floor can insert exactly
// those.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct CorpusMessage {
  std::string role;
  std::string content;
  std::string stored_time;  // the store's instant text form
  int64_t tokens = 0;
};

struct CorpusSession {
  std::string id;
  std::string repo;
  std::string title;
  std::string source_file;
  int64_t lines = 0;
  std::vector<CorpusMessage> messages;
};

struct CorpusFolders {
  std::string codex;        // <root>/codex/sessions
  std::string claude;       // <root>/claude/projects
  std::string antigravity;  // <root>/antigravity/brain
};

CorpusFolders FoldersOf(const std::string& root);

// Builds the corpus under root (an absolute path); writes its files only when
// `write` is set. `sessions_per_format` scales it (180 gives about 150 MB).
// Sessions are numbered from `first_index`: corpora built with disjoint
// ranges hold the same kind of text under different session ids.
std::vector<CorpusSession> BuildCorpus(const std::string& root, int sessions_per_format,
                                       bool write, int first_index = 0);

}  // namespace bench
