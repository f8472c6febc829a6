// An Antigravity overview log of arbitrary bytes: parseAntigravityLog never
// reports an error once the file is open, and the session title is the first
// user request, cut.

#include "session_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessera::importer;
  static fuzz::SessionFile file;
  const auto parsed = ParseAntigravityLog(file.Write(data, size));
  FUZZ_CHECK(!parsed.error);
  fuzz::CheckMessages(parsed, kMaxAntigravityContentBytes, /*trimmed=*/false);
  const std::string title = AntigravityTitle(parsed.messages);
  FUZZ_CHECK(!title.empty() && title.size() <= kMaxTitleBytes + kTitleEllipsis.size());
  return 0;
}
