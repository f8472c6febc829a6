/*
 * Pins the text helpers that the compression steps rest on: cleaning, clipping by tokens and
 * characters, one-line snippets, normalizing, word similarity and trimming. Many inputs are
 * written as raw byte escapes, because the rules treat ASCII spaces, Unicode spaces and invalid
 * bytes differently. The normalizer is also compared with a slower definition on generated text.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "compression/tokenizer.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct CleanCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(CleanMessageContent, RewritesDropsAndRepairs) {
  // A file link loses its scheme and all three slashes, has %20 decoded and ends before a closing
  // bracket. Interface labels go only when they fill a line, which is why "please copy to
  // clipboard" stays.
  const CleanCase cases[] = {
      {"file link stops before paren", "See file:///C:/work/my%20app/server.go)",
       "See C:/work/my app/server.go)"},
      {"upper-case scheme is no link", "FILE:///x", "FILE:///x"},
      {"two links, text between kept", "a file:///x%20y b file:///z c", "a x y b z c"},
      {"preambles and labels dropped",
       "File path: a.go\nCopy to clipboard\n> copy to clipboard\nACL\nreal text", "real text"},
      {"preamble only at line start", "Total lines: 40\nThe total lines are 40",
       "The total lines are 40"},
      {"crlf and blank lines", "a\r\n\r\n\r\nb", "a\nb"},
      {"lines trimmed of unicode space", "\xE3\x80\x80 x \xC2\xA0\n\t y", "x\ny"},
      {"mis-decoded bullet and arrow",
       "\xC3\xA2\xE2\x82\xAC\xC2\xA2 item \xC3\xA2\xE2\x80\xA0\xE2\x80\x99 next", "- item -> next"},
      {"mis-decoded emoji start only", "\xC3\xB0\xC5\xB8", ""},
      {"emoji start removed, rest kept", "ok \xC3\xB0\xC5\xB8\xC2\x98\xC2\x80!",
       "ok \xC2\x98\xC2\x80!"},
      {"invalid bytes carried through", "a\xFF b", "a\xFF b"},
      {"labels in any case, folded letters too",
       "MARKDOWN (INFORMAL)\nCite (ACL):\n\xC5\xBFhowing lines 1-9\nmar\xE2\x84\xAA"
       "down (informal)\nkept",
       "kept"},
      {"label text inside a line stays", "please copy to clipboard", "please copy to clipboard"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(CleanMessageContent(c.input), c.want) << c.name;
  }
}

TEST(TruncateLargePayload, KeepsUpTo1200TokensAndClipsAbove) {
  // " word" and " a" are one token each: 866 + 335 = 1201 tokens, 5000 characters.
  const std::string over = Repeat(" word", 866) + Repeat(" a", 335);
  const std::string limit = Repeat(" word", 866) + Repeat(" a", 334);
  // These checks guard the setup: if the tokenizer counted differently, the two texts would no
  // longer lie on either side of the limit.
  ASSERT_EQ(CountTokens(over), 1201);
  ASSERT_EQ(CountTokens(limit), 1200);
  ASSERT_EQ(CountChars(over), 5000u);

  EXPECT_EQ(TruncateLargePayload(limit, "tool_result"), limit);
  // Keeps characters 0 to 1599 and 3800 to 4999, so the 2200 in between are replaced by the note.
  EXPECT_EQ(TruncateLargePayload(over, "tool_result"),
            over.substr(0, 1600) + "\n\n...[TRUNCATED LARGE TOOL OUTPUT FOR HANDOFF]...\n\n" +
                over.substr(5000 - 1200));
  // The type is matched with its case, so "TOOL_RESULT" gets the note for ordinary messages.
  EXPECT_EQ(TruncateLargePayload(over, "TOOL_RESULT"),
            over.substr(0, 1600) + "\n\n...[TRUNCATED LONG MESSAGE FOR HANDOFF]...\n\n" +
                over.substr(5000 - 1200));
}

TEST(TruncateLargePayload, ShortTextsRepeatTheOverlap) {
  // 1300 tokens of two characters each: head and tail overlap by 200 characters.
  const std::string text = "a" + Repeat(" a", 1299);
  // The text has 2599 characters, fewer than 1600 + 1200, so the tail starts at 1399, before the
  // head ends. Clipping is decided by tokens alone.
  ASSERT_GT(CountTokens(text), 1200);
  const std::string out = TruncateLargePayload(text, "text");
  EXPECT_EQ(out, text.substr(0, 1600) + "\n\n...[TRUNCATED LONG MESSAGE FOR HANDOFF]...\n\n" +
                     text.substr(text.size() - 1200));
}

TEST(ClipRunes, CountsCharactersAndReplacesInvalidBytesOnlyWhenClipping) {
  EXPECT_EQ(ClipRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(ClipRunes("h\xC3\xA9llo", 5), "h\xC3\xA9llo");
  // The literal is split because a hex escape takes in all hex digits that follow, and b and c are
  // such digits.
  EXPECT_EQ(ClipRunes("a\xFF"
                      "bc",
                      2),
            "a\xEF\xBF\xBD");
  EXPECT_EQ(ClipRunes("a\xFF", 2), "a\xFF");  // not clipped: carried through
  EXPECT_EQ(ClipTailRunes("\xF0\x9F\x98\x80xyz", 3), "xyz");
  // Each invalid byte counts as one character and gets a replacement character of its own.
  EXPECT_EQ(ClipTailRunes("ab\xFF\xFE", 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ClipTailRunes("ab", 0), "");
}

TEST(CleanSnippet, OneLineStrippedAndLimited) {
  EXPECT_EQ(CleanSnippet("## **Fix the build** ##", 260), "Fix the build");
  EXPECT_EQ(CleanSnippet("first line\n\n  second\tline  ", 260), "first line second line");
  EXPECT_EQ(CleanSnippet("`*_# `", 260), "");
  const std::string line = Repeat("x", 300);
  const std::string snippet = CleanSnippet(line, 260);
  // The limit covers the text without the dots, so a cut snippet is up to 263 characters long.
  EXPECT_EQ(snippet, Repeat("x", 260) + "...");
  EXPECT_EQ(CleanSnippet(Repeat("\xC3\xA9", 261), 260), Repeat("\xC3\xA9", 260) + "...");
  EXPECT_EQ(CleanSnippet(Repeat("y", 260), 260), Repeat("y", 260));
}

TEST(NormalizeForSimilarity, LowerCaseSingleSpaced) {
  EXPECT_EQ(NormalizeForSimilarity("  Hello\n\tWORLD  "), "hello world");
  EXPECT_EQ(NormalizeForSimilarity("\xC3\x84RGER \xCE\xA3"), "\xC3\xA4rger \xCF\x83");
  // Only the five ASCII spaces collapse; the trim at the ends is Unicode.
  EXPECT_EQ(NormalizeForSimilarity("\xE3\x80\x80"
                                   "a\xC2\xA0\xC2\xA0"
                                   "b "),
            "a\xC2\xA0\xC2\xA0"
            "b");
}

// The one-pass normalizer against its definition: lower case, line feeds to
// spaces, runs of \s to one space, trimmed.
TEST(NormalizeForSimilarity, MatchesTheWhitespaceRunPattern) {
  const RE2 whitespace_run(R"(\s+)");
  // Some of these letters change their byte length in lower case. The vertical tab is trimmed at
  // the ends but is not part of \s in RE2, so runs of it inside the text stay.
  const char* pieces[] = {" ",        "\t",           "\n",       "\r", "\f",       "\v",
                          "\xC2\xA0", "\xE3\x80\x80", "A",        "z",  "\xC3\x84", "\xC8\xBA",
                          "\xFF",     "\xE2\x84\xAA", "\xCE\xA3", "."};
  uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 24; ++i) {
      state = state * 1103515245 + 12345;
      // The shift matters: the lowest four bits, which would pick among the 16 pieces directly,
      // repeat after 16 steps.
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    std::string want = ToLower(text);
    std::replace(want.begin(), want.end(), '\n', ' ');
    RE2::GlobalReplace(&want, whitespace_run, " ");
    EXPECT_EQ(NormalizeForSimilarity(text), std::string(TrimSpace(want))) << text;
  }
}

TEST(Similarity, JaccardOfWordsOfThreeBytesOrMore) {
  EXPECT_DOUBLE_EQ(Similarity("the build failed again", "the build failed"), 0.75);
  // Words under three bytes are ignored, so even identical texts score 0 when they have no longer
  // word.
  EXPECT_EQ(Similarity("it is ok", "it is ok"), 0);
  EXPECT_EQ(Similarity("", "anything here"), 0);
  // Punctuation belongs to the word: "error:" and "error" differ, leaving one shared word out of
  // three.
  EXPECT_DOUBLE_EQ(Similarity("error: build", "error build"), 1.0 / 3.0);
  // Repeated words count once, so both sides reduce to the same two words.
  EXPECT_DOUBLE_EQ(Similarity("same same words", "words same"), 1.0);
}

TEST(TrimSpace, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("\xC2\x85\x0B x y\xE2\x80\xA8\xE3\x80\x80"), "x y");
  // U+200B (zero width space) is not white space; an invalid byte is not either.
  EXPECT_EQ(TrimSpace("\xE2\x80\x8B x "), "\xE2\x80\x8B x");
  EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
  // The first two bytes of a three-byte space are not a space, so a cut-off sequence stays.
  EXPECT_EQ(TrimSpace("\xE3\x80"), "\xE3\x80");
}

}  // namespace
}  // namespace tessera::compression
