// BuildHandoffDocument over arbitrary messages and facts. It never fails:
// the Markdown is never empty, ends with exactly one line feed, and its
// token figure is its own count.

#include <cstring>
#include <string>
#include <vector>

#include "base/instant.h"
#include "check.h"
#include "compression/handoff_document.h"
#include "compression/tokenizer.h"

namespace compression = tessera::compression;

namespace {

// Reads the input as fields separated by NUL bytes.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Empty() const { return rest_.empty(); }
  // Takes the text up to the next NUL and drops both. Without a NUL it takes all that is left and
  // the reader becomes empty. On an empty reader it gives an empty string, so short inputs still
  // fill every field.
  std::string Next() {
    const size_t end = rest_.find('\0');
    std::string field(rest_.substr(0, end));
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return field;
  }
  // A small number from the next field's first byte.
  unsigned char Byte() {
    // Consumes the whole field, not just the byte that is used.
    const std::string field = Next();
    return field.empty() ? 0 : static_cast<unsigned char>(field[0]);
  }

 private:
  std::string_view rest_;
};

// Seed 0 gives a default Instant. Each further seed adds 86413 seconds, while the last argument
// cycles from -13 to 13 hours in seconds: seed 26 gives 46800, seed 27 gives -46800.
tessera::base::Instant InstantOf(unsigned char seed) {
  if (seed == 0) return {};
  return tessera::base::FixedInstant(1700000000 + int64_t{seed} * 86413, 0,
                                     (seed % 27 - 13) * 3600);
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kRoles[] = {"user", "assistant", "system", "tool", ""};
  static const char* const kTypes[] = {"text", "thinking", "tool_use", "tool_result", ""};
  Fields fields(data, size);
  compression::HandoffInput input;
  input.facts.repo = fields.Next();
  input.facts.title = fields.Next();
  input.facts.started_at = InstantOf(fields.Byte());
  input.facts.last_message_at = InstantOf(fields.Byte());
  input.facts.message_count = fields.Byte();
  input.rules = fields.Next();
  input.preferences.push_back(fields.Next());
  while (!fields.Empty()) {
    // One byte sets three properties: 207 gives role 207 % 5 = 2 (system), type 41 % 5 = 1
    // (thinking) and a token count of 7. Kinds below 200 leave the count at 0.
    const unsigned char kind = fields.Byte();
    compression::Message message;
    message.role = kRoles[kind % 5];
    message.msg_type = kTypes[kind / 5 % 5];
    message.token_count = kind >= 200 ? kind - 200 : 0;
    message.content = fields.Next();
    input.messages.push_back(std::move(message));
  }

  const compression::HandoffResult result = compression::BuildHandoffDocument(input);
  const std::string& markdown = result.markdown;
  FUZZ_CHECK(!markdown.empty());
  FUZZ_CHECK(markdown.back() == '\n');
  // The size test keeps size() - 2 from wrapping on a one-byte document.
  FUZZ_CHECK(markdown.size() < 2 || markdown[markdown.size() - 2] != '\n');
  FUZZ_CHECK(result.final_tokens == compression::CountTokens(markdown));
  FUZZ_CHECK(result.original_tokens >= 0 && result.stage1_tokens >= 0);
  return 0;
}
