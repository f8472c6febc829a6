// Message texts of arbitrary bytes through the cleaning and snippet rules.
// The first byte chooses the snippet's length limit.

#include <string>

#include "check.h"
#include "text_internal.h"

namespace compression = tessera::compression;

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without this return, an empty input would have no limit byte to read, and size - 1 would wrap.
  if (size == 0) return 0;
  const size_t limit = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string cleaned = compression::CleanMessageContent(text);
  FUZZ_CHECK(cleaned.empty() || (!IsAsciiSpace(cleaned.front()) && !IsAsciiSpace(cleaned.back())));
  // A second cleaning may not lengthen the text, but it is not required to leave it unchanged.
  FUZZ_CHECK(compression::CleanMessageContent(cleaned).size() <= cleaned.size());

  const std::string snippet = compression::CleanSnippet(text, limit);
  FUZZ_CHECK(snippet.find('\n') == std::string::npos);
  // The count may exceed the limit by up to three: with a first byte of 10, a count of 13 passes
  // and 14 stops the run.
  FUZZ_CHECK(compression::CountChars(snippet) <= limit + 3);
  FUZZ_CHECK(snippet.empty() || !IsAsciiSpace(snippet.front()));

  const double similar = compression::Similarity(text, cleaned);
  FUZZ_CHECK(similar >= 0.0 && similar <= 1.0);
  return 0;
}
