// A Codex rollout file of arbitrary bytes: parseCodexSession reads it line
// by line, decodes every entry and keeps the session's metadata.

#include "session_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SessionFile file;
  const auto session = tessera::importer::ParseCodexSession(file.Write(data, size));
  fuzz::CheckMessages(session, tessera::importer::kMaxContentBytes, /*trimmed=*/true);
  return 0;
}
