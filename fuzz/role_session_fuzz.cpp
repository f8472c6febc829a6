// A role-tagged JSONL file (Claude Code project logs among them) of arbitrary
// bytes: parseGenericRoleJSONL reads roles and content at the top level or
// inside a `message` object.

#include "session_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SessionFile file;
  const auto parsed = tessera::importer::ParseGenericRoleJsonl(file.Write(data, size));
  fuzz::CheckMessages(parsed, tessera::importer::kMaxContentBytes, /*trimmed=*/true);
  return 0;
}
