// A process whose vocabulary cannot be loaded: it warns once and counts bytes / 4.
#include <gtest/gtest.h>

#include <string>

#include "compression/handoff_document.h"
#include "compression/tokenizer.h"

namespace tessera::compression {
namespace {

TEST(AbsentVocabulary, WarnsOnceAndCountsBytesOverFour) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InitWithVocabulary("not a vocabulary"));
  Init();  // the state is decided once; no second attempt, no second warning
  EXPECT_FALSE(TokenizerLoaded());
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},
      {"abc", 0},
      {"1234567", 1},
      {"12345678", 2},
      {"<|endoftext|>", 3},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3}};
  for (const auto& [text, want] : cases) EXPECT_EQ(CountTokens(text), want) << text;
  HandoffInput input;
  input.messages = {{"user", std::string(1204, 'x'), "text", 0}};
  EXPECT_EQ(BuildHandoffDocument(input).original_tokens, 301);
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string warning = "Warning: failed to load tiktoken: ";
  ASSERT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
  // "YYYY/MM/DD HH:MM:SS " in front, one line.
  EXPECT_EQ(log.find(warning), 20u) << log;
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log.find('\n'), log.size() - 1);
}

}  // namespace
}  // namespace tessera::compression
