/*
 * Checks token counts at two levels: single texts against fixed counts taken from another
 * tokenizer, and message lists in which a stored count can replace a fresh one. The text cases
 * cover ordinary strings, malformed UTF-8, long pieces that go through a different merge, and
 * calls from several threads. Where no outside count is given, one call's result is compared with
 * another's.
 */
#include "compression/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessera::compression {
namespace {

TEST(CountTokens, KnownCountsOfTheVocabulary) {
  // Checked first so that a vocabulary that failed to load ends the test here and does not show up
  // as a row of wrong counts.
  ASSERT_TRUE(TokenizerLoaded());
  // Counts as npm tiktoken gives them; the oracle test covers many more.
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0},
      {"Hello world, this is a test.", 8},
      {"<|endoftext|>", 7},  // ordinary text, not the special token
      {"   \n\n  x", 3},
      {"I'M HE'LL 'S", 7},
  };
  for (auto [text, want] : cases) EXPECT_EQ(CountTokens(text), want) << text;
}

TEST(CountTokens, InvalidBytesCountAsReplacementCharacters) {
  // Each maximal invalid subsequence reads as one U+FFFD, as a WHATWG decoder sees it.
  EXPECT_EQ(CountTokens("a\xFF"
                        "b"),
            CountTokens("a\xEF\xBF\xBD"
                        "b"));
  // E2 82 opens a three-byte sequence that the space cuts short. The two bytes stand for one
  // replacement character together, not one apiece.
  EXPECT_EQ(CountTokens("x \xE2\x82 y"), CountTokens("x \xEF\xBF\xBD y"));
  // The same rule holds when the text ends inside a sequence: three of four bytes give a single
  // U+FFFD.
  EXPECT_EQ(CountTokens("\xF0\x9F\x98"), CountTokens("\xEF\xBF\xBD"));
}

TEST(CountTokens, LongPiecesMergeInTheSameOrder) {
  // Pieces of more than 96 bytes take the heap merge; counts from tiktoken.
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // 60 repeats of a five-letter word make 300 bytes without a space, well past the limit.
  EXPECT_EQ(CountTokens(repeat("token", 60)), 119);
  EXPECT_EQ(CountTokens(repeat("abcdefghij", 20) + "xyz"), 41);
  EXPECT_EQ(CountTokens(repeat("\xC3\x9F", 70)), 70);
  EXPECT_EQ(CountTokens(repeat(" token", 60)), 60);
}

TEST(CountTokens, SameCountsFromManyThreads) {
  const std::vector<std::string> texts = {"The quick brown fox", "日本語のテキスト",
                                          "func main() { return }", "naïve café résumé"};
  std::vector<int64_t> want;
  for (const std::string& text : texts) want.push_back(CountTokens(text));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        // The offset by t makes threads count different texts at the same moment: in round 0,
        // threads 0 to 3 take texts 0 to 3.
        const size_t i = static_cast<size_t>(round + t) % texts.size();
        // A thread writes to its own slot, so the vector needs no lock.
        if (CountTokens(texts[i]) != want[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(CountMessageTokens, StoredCountsWinOverContent) {
  const std::vector<Message> messages = {
      {"user", "Hello world, this is a test.", "text", 0},
      {"user", "Hello world, this is a test.", "text", -3},
      {"user", "anything at all", "text", 5},
      {"user", "", "text", 0},
  };
  // A stored count of 0 or below means "not counted", so the first two messages are counted afresh
  // as 8 each. The 5 is taken as it stands, whatever its content would give.
  EXPECT_EQ(CountMessageTokens(messages), 8 + 8 + 5 + 0);
  EXPECT_EQ(CountMessageTokens({}), 0);
}

}  // namespace
}  // namespace tessera::compression
