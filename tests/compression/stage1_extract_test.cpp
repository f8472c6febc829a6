/*
 * Checks the step that shrinks a conversation to a token budget. PrepareMessages cleans and scores
 * the messages, SelectMessages takes the protected ones and then the best of the rest, and the
 * result comes back in conversation order. The selection tests use hand-made candidates, so their
 * scores and token counts do not depend on the scorer or the tokenizer. The last test runs
 * Stage1Extract over a generated conversation and holds it to the result of the separate steps.
 */
#include "stage1_extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_internal.h"

namespace tessera::compression {
namespace {

ScoredMessage Candidate(size_t index, std::string role, double score, int64_t tokens,
                        std::string normalized) {
  ScoredMessage c;
  c.index = index;
  // The text is copied here and moved two lines below. Moving it first would leave the message
  // content with a moved-from string.
  c.message = Message{std::move(role), normalized, "text", tokens};
  c.score = score;
  c.normalized = std::move(normalized);
  return c;
}

// Keeps the order of the entries, so comparing the result also checks that a selection is sorted
// by position.
std::vector<size_t> Indexes(const std::vector<ScoredMessage>& entries) {
  std::vector<size_t> out;
  for (const ScoredMessage& e : entries) out.push_back(e.index);
  return out;
}

TEST(TokenBudget, ThirtyEightPercentWithinBounds) {
  // 2371 * 0.38 is 900.98 and gives 900, so the product is truncated, not rounded. Below that the
  // floor of 900 holds, as for 1000 (380), and 20000 would give 7600 but meets the ceiling of
  // 6000.
  const std::pair<int64_t, int64_t> cases[] = {{0, 900},    {1000, 900},   {2371, 900},
                                               {2500, 950}, {10000, 3800}, {20000, 6000}};
  for (auto [original, budget] : cases) EXPECT_EQ(TokenBudgetFor(original), budget) << original;
  // Stored counts stand in for the content; unset ones are counted.
  const std::vector<Message> messages = {{"user", "ignored", "text", 10000},
                                         {"user", "hello world", "text", 0}};
  // The second message has no stored count and adds the 2 tokens of its text, which makes 10002;
  // 3800.76 is truncated to 3800.
  EXPECT_EQ(TokenBudget(messages), static_cast<int64_t>(10002 * 0.38));
}

TEST(ScoreMessage, SumsTheTermsInOrder) {
  struct Case {
    const char* name;
    Message message;
    size_t index, count;
    double want;
  };
  // The expected sums list the terms one by one, so a changed weight shows which cases it touches.
  // The final 0.9 or 0.45 is recency, (index + 1) / count * 0.9: index 1 of 4 gives 0.45. In the
  // two long tool results, 700 tokens cost nothing extra and 701 cost 0.8, which fixes the
  // boundary.
  const Case cases[] = {
      {"user question about an error in a file",
       {"user", "Please fix the error in main.go?", "text", 9},
       0,
       1,
       3.0 + 2.0 + 1.5 + 0.5 + 1.3 + 0.9},
      {"assistant acknowledgement", {"assistant", "OK!", "text", 2}, 1, 4, 2.4 - 2.0 - 0.7 + 0.45},
      {"system interface label",
       {"system", "Copy to clipboard", "text", 3},
       0,
       1,
       1.2 - 0.7 - 2.5 + 0.9},
      {"other role tool use with state words",
       {"tool", "current state then next step", "tool_use", 6},
       1,
       2,
       0.8 + 0.2 + 1.2 + 0.9},
      {"tool result of 700 tokens",
       {"tool", "one two three four", "tool_result", 700},
       0,
       2,
       0.8 - 0.4 + 0.45},
      {"tool result of 701 tokens",
       {"tool", "one two three four", "tool_result", 701},
       0,
       2,
       0.8 - 0.4 + 0.45 - 0.8},
      {"source file in its own case",
       {"user", "See README.MD for all four", "text", 7},
       2,
       3,
       3.0 + 1.5 + 0.9},
  };
  for (const Case& c : cases) {
    const std::string normalized = NormalizeForSimilarity(c.message.content);
    // Compared with a tolerance, because adding decimal fractions as doubles leaves tiny errors
    // that depend on the order of the terms.
    EXPECT_NEAR(ScoreMessage(c.message, normalized, c.index, c.count), c.want, 1e-9) << c.name;
  }
}

// The first message is skipped for its type and the second because cleaning leaves nothing of it,
// yet the third keeps index 2.
TEST(PrepareMessages, SkipsThinkingAndEmptyButKeepsPositions) {
  const std::vector<Message> messages = {
      {"assistant", "pondering", "thinking", 0},
      {"user", "File path: a.go\nShowing lines 1-3", "text", 0},
      {"user", "  Please   FIX the build  ", "text", 99},
  };
  const std::vector<ScoredMessage> prepared = PrepareMessages(messages);
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0].index, 2u);
  EXPECT_EQ(prepared[0].message.content, "Please   FIX the build");
  // The stored 99 is replaced by a fresh count, since it need not match the cleaned text.
  EXPECT_EQ(prepared[0].message.token_count, CountTokens("Please   FIX the build"));
  EXPECT_EQ(prepared[0].normalized, "please fix the build");
  // Recency uses the real position: (2 + 1) / 3 * 0.9.
  EXPECT_NEAR(prepared[0].score, 3.0 + 2.0 + 0.9, 1e-9);
  EXPECT_EQ(messages[2].content, "  Please   FIX the build  ");  // input untouched
}

TEST(SelectMessages, ProtectedFirstThenBestUntilTheBudgetIsReached) {
  // Entries 0, 4 and 5 are protected: the first user message and the last two. With a budget of
  // 1470, entry 1 brings the total to 970 and entry 2 to exactly 1470. That already counts as
  // reached, so entry 3 stays out although its score equals that of entry 2.
  const std::vector<ScoredMessage> candidates = {
      Candidate(0, "user", 1, 100, "first request words"),
      Candidate(1, "assistant", 9, 850, "big answer with details"),
      Candidate(2, "assistant", 8, 500, "second answer with other things"),
      Candidate(3, "assistant", 8, 10, "tied answer of lower rank"),
      Candidate(4, "assistant", 0, 10, "before last message here"),
      Candidate(5, "user", 0, 10, "final message from user"),
  };
  // 120 after the protected ones; entry 1 carries the total past 900 and
  // still goes in; the budget then ends the pass.
  EXPECT_EQ(Indexes(SelectMessages(candidates, 900)), (std::vector<size_t>{0, 1, 4, 5}));
  // With room for more, equal scores go by index.
  EXPECT_EQ(Indexes(SelectMessages(candidates, 1470)), (std::vector<size_t>{0, 1, 2, 4, 5}));
}

TEST(SelectMessages, NearDuplicatesAreSkippedWithoutEndingThePass) {
  // Entry 1 has the best score but repeats the protected entry 0. Entry 2 is still picked after
  // it, which shows that a skipped entry does not stop the search.
  const std::vector<ScoredMessage> candidates = {
      Candidate(0, "user", 1, 10, "fix the login page now please"),
      Candidate(1, "assistant", 9, 10, "fix the login page now please"),
      Candidate(2, "assistant", 8, 10, "something else entirely different"),
      Candidate(3, "assistant", 0, 10, "ok"),
      Candidate(4, "user", 0, 10, "ok"),
  };
  // "ok" has no word of three bytes: never a near-duplicate.
  EXPECT_EQ(Indexes(SelectMessages(candidates, 900)), (std::vector<size_t>{0, 2, 3, 4}));
}

TEST(SelectMessages, ProtectionEdgeCases) {
  EXPECT_TRUE(SelectMessages({}, 900).empty());
  const std::vector<ScoredMessage> one = {Candidate(7, "assistant", 0, 5000, "only one here")};
  // A single candidate is both first and last, is returned once, and stays in although it is far
  // above the budget.
  EXPECT_EQ(Indexes(SelectMessages(one, 900)), (std::vector<size_t>{7}));
  const std::vector<ScoredMessage> two = {Candidate(0, "user", 0, 5000, "first long message"),
                                          Candidate(1, "assistant", 0, 5000, "second long one")};
  EXPECT_EQ(Indexes(SelectMessages(two, 900)), (std::vector<size_t>{0, 1}));
  // Without a user message the first candidate is protected instead.
  const std::vector<ScoredMessage> no_user = {
      Candidate(3, "assistant", 0, 10, "opening words here"),
      Candidate(4, "assistant", 5, 10000, "huge middle message"),
      Candidate(5, "assistant", 9, 10, "another middle message"),
      Candidate(6, "system", 0, 10, "penultimate words here"),
      Candidate(8, "assistant", 0, 10, "closing words here"),
  };
  // The result is the position in the conversation, 3, not the slot in the vector, 0.
  EXPECT_EQ(FirstUserIndex(no_user), 3u);
  // The protected entries 3, 6 and 8 use 30 tokens and entry 5 makes it 40. Entry 4 is then
  // admitted with its 10000 tokens, because the total was still below 900 before it.
  EXPECT_EQ(Indexes(SelectMessages(no_user, 900)), (std::vector<size_t>{3, 4, 5, 6, 8}));
  // A last message equal to the first user message is dropped for good.
  const std::vector<ScoredMessage> echo = {
      Candidate(0, "user", 0, 10, "please fix the build"),
      Candidate(1, "assistant", 1, 10, "working on the build now"),
      Candidate(2, "assistant", 9, 10, "please fix the build"),
  };
  // Not even the top score of 9 brings the repeated last message back in the second pass.
  EXPECT_EQ(Indexes(SelectMessages(echo, 900)), (std::vector<size_t>{0, 1}));
}

TEST(Stage1Extract, EmptyAndAllSkippedGiveNothing) {
  // Three conversations: one without messages, one with only thinking, and one whose texts are
  // empty after cleaning. The spelled-out type is needed because the compiler cannot deduce one
  // from nested braces.
  for (const std::vector<Message>& messages : std::vector<std::vector<Message>>{
           {},
           {{"assistant", "idea", "thinking", 0}, {"assistant", "more", "thinking", 0}},
           {{"user", " \n\t ", "text", 0}, {"user", "Copy to clipboard", "text", 0}}}) {
    const Stage1Selection selection = Stage1Extract(messages);
    EXPECT_TRUE(selection.messages.empty());
    EXPECT_EQ(selection.tokens, 0);
  }
}

TEST(Stage1Extract, ReturnsCleanedCopiesAndTheirTotal) {
  const std::vector<Message> messages = {
      {"user", "Open file:///home/me/my%20app/main.go please", "text", 0},
      {"assistant", "Done, the parser is fixed.", "text", 42},
  };
  const Stage1Selection selection = Stage1Extract(messages);
  ASSERT_EQ(selection.messages.size(), 2u);
  EXPECT_EQ(selection.messages[0].content, "Open home/me/my app/main.go please");
  EXPECT_EQ(selection.messages[0].token_count, CountTokens("Open home/me/my app/main.go please"));
  // The stored 42 is not carried over; the total below is the sum of recounted values.
  EXPECT_EQ(selection.messages[1].token_count, CountTokens("Done, the parser is fixed."));
  EXPECT_EQ(selection.tokens,
            selection.messages[0].token_count + selection.messages[1].token_count);
}

// Stage1Extract makes counts and texts only when selection needs them; its
// result must be the plain composition of the public steps.
TEST(Stage1Extract, EqualsPreparingEverythingAndSelecting) {
  const std::string sentences[] = {
      "Please fix the error in src/importer/codex.go?",
      "I updated the parser and added tests.",
      "ok",
      "  Indented line\n\n\twith blank lines  ",
      "Copy to clipboard",
      "The current state is fine, next step is the dashboard.",
      "file:///home/me/my%20app/main.go) is broken",
      "We should keep the token budget approach for the handoff.",
  };
  // 1600 words, enough to exceed the 1200 tokens above which TruncateLargePayload clips a text.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "word" + std::to_string(i) + " and more text, ";
  // Many lines that cleaning changes (indent, trailing space, blank lines,
  // CR LF) between lines it keeps: over 1200 bytes but fewer tokens.
  std::string long_lines;
  for (int i = 0; i < 60; ++i) {
    long_lines += i % 3 == 0 ? "    " : "";
    long_lines += "Step " + std::to_string(i) + ": the parser (v" + std::to_string(i % 7) +
                  ") returns value_" + std::to_string(i) + ".";
    long_lines += i % 4 == 0 ? "  \n\n" : (i % 5 == 0 ? "\r\n" : "\n");
  }
  std::vector<Message> messages;
  uint32_t state = 7;
  // A fixed start value makes a failure repeatable. Unsigned arithmetic wraps at 32 bits, and the
  // shift drops the low bits, which repeat quickly in a generator of this kind.
  auto next = [&] { return (state = state * 1664525 + 1013904223) >> 8; };
  for (int i = 0; i < 400; ++i) {
    const char* roles[] = {"user", "assistant", "system", "tool"};
    const char* types[] = {"text", "tool_result", "tool_use", "thinking", "text"};
    const uint32_t pick = next() % 23;
    std::string content = pick == 0   ? long_text
                          : pick == 1 ? long_lines
                                      : sentences[next() % std::size(sentences)];
    content += " #" + std::to_string(next() % 50);
    // The braces fix the order of the next() calls from left to right. Ordinary function arguments
    // have no such order, and the data could then differ between compilers.
    messages.push_back({roles[next() % 4], content, types[next() % 5],
                        next() % 7 == 0 ? static_cast<int64_t>(next() % 300) : 0});
  }
  for (int64_t scale : {1, 40}) {
    if (scale > 1) {
      // Multiplying leaves a count of 0 at 0, so messages without a stored count are still counted
      // from their text in the second round.
      for (Message& m : messages) m.token_count *= scale;
    }
    std::vector<ScoredMessage> reference =
        SelectMessages(PrepareMessages(messages), TokenBudget(messages));
    const Stage1Selection selection = Stage1Extract(messages);
    // Stops the test on a mismatch, because the loop below indexes both lists by the size of the
    // reference.
    ASSERT_EQ(selection.messages.size(), reference.size());
    int64_t total = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      EXPECT_EQ(selection.messages[i].content, reference[i].message.content) << i;
      EXPECT_EQ(selection.messages[i].token_count, reference[i].message.token_count) << i;
      EXPECT_EQ(selection.messages[i].role, reference[i].message.role) << i;
      total += reference[i].message.token_count;
    }
    EXPECT_EQ(selection.tokens, total);
  }
}

}  // namespace
}  // namespace tessera::compression
