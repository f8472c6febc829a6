/*
 * Builds handoff documents from small conversations and compares the Markdown and the token
 * figures with fixed expectations. The total of the stored token counts decides the shape: up to
 * 300 gives a transcript, more gives the full set of sections. ShortChat and FullConversation
 * supply one input for each shape, and the last test calls WriteFacts on its own. Totals such as
 * 101 and 308 follow from the exact wording, so a changed heading has to be matched in both the
 * text and the numbers.
 */
#include "compression/handoff_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/instant.h"
#include "compression/tokenizer.h"
#include "handoff_sections.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

// 2025-03-01T12:05:09Z
constexpr int64_t kMarchFirstNoon = 1740830709;

// Each message carries one oddity: plain text, blank content, a missing role, and a padded role on
// a message of type "thinking".
HandoffInput ShortChat() {
  HandoffInput input;
  // Differs from the four messages below on purpose: a count set in the facts is the one printed
  // as "Messages captured".
  input.facts.message_count = 40;
  input.messages = {
      {"user", "Hi there, can you fix the build?", "text", 0},
      {"assistant", "  ", "text", 0},
      {"", "What's next?", "text", 0},
      {" tool ", "**Thinking** about it", "thinking", 0},
  };
  return input;
}

TEST(BuildHandoffDocument, ShortChatIsATranscript) {
  const HandoffResult result = BuildHandoffDocument(ShortChat());
  // The blank message leaves no line, the missing role becomes MESSAGE, and " tool " is trimmed
  // and upper-cased. The thinking message is kept here, and only its leading asterisks go, since
  // marks are stripped at the ends of a text and not inside it.
  EXPECT_EQ(result.markdown,
            "## Session Handoff\n"
            "\n"
            "### Goal\n"
            "Continue this short conversation.\n"
            "\n"
            "### Conversation Facts\n"
            "- Repository: unknown\n"
            "- Title: untitled\n"
            "- Messages captured: 40\n"
            "- Token optimization: 19 original tokens -> 19 extracted evidence tokens\n"
            "\n"
            "### Transcript\n"
            "- USER: Hi there, can you fix the build?\n"
            "- MESSAGE: What's next?\n"
            "- TOOL: Thinking** about it\n"
            "\n"
            "### Compression Note\n"
            "- Chat is 19 tokens, so it was preserved as-is instead of compressed.\n");
  EXPECT_EQ(result.original_tokens, 19);
  EXPECT_EQ(result.stage1_tokens, 19);
  EXPECT_EQ(result.final_tokens, 101);
  // The document is longer than the chat, and (19 - 101) / 19 would be negative. A transcript
  // reports 0 instead.
  EXPECT_EQ(result.compression_ratio, 0);
}

// Role labels are upper-cased by Unicode's simple mapping, under which ß has
// no upper-case form; "ẞ" would also cost one more token per label.
TEST(BuildHandoffDocument, RoleLabelsKeepSharpS) {
  HandoffInput input;
  input.messages = {{"straße", "Hello", "text", 0}, {"ßeta", "Hi", "text", 0}};
  const HandoffResult result = BuildHandoffDocument(input);
  const std::string transcript = "### Transcript\n- STRAßE: Hello\n- ßETA: Hi\n";
  const size_t at = result.markdown.find(transcript);
  // Has to stop the test on failure, because replace() below throws when its position is npos.
  ASSERT_NE(at, std::string::npos) << result.markdown;
  EXPECT_EQ(result.markdown.find("ẞ"), std::string::npos) << result.markdown;
  EXPECT_EQ(result.final_tokens, CountTokens(result.markdown));
  std::string with_capital = result.markdown;
  with_capital.replace(at, transcript.size(), "### Transcript\n- STRAẞE: Hello\n- ẞETA: Hi\n");
  EXPECT_EQ(CountTokens(with_capital), result.final_tokens + 2);
}

// Blank rules bring no section at all, but a list of blank preferences still brings its heading,
// without bullets. The goal uses the title stripped of its outer marks, whereas the facts print it
// unchanged. The ratio is 0, as there is no original total to divide by.
TEST(BuildHandoffDocument, EmptyConversationIsAShortChatOfZeroTokens) {
  HandoffInput input;
  input.facts.title = "## Login *bug*";
  input.rules = " \n ";
  input.preferences = {" ", ""};
  const HandoffResult result = BuildHandoffDocument(input);
  EXPECT_EQ(result.markdown,
            "## Session Handoff\n"
            "\n"
            "### Goal\n"
            "Login *bug\n"
            "\n"
            "### Conversation Facts\n"
            "- Repository: unknown\n"
            "- Title: ## Login *bug*\n"
            "- Messages captured: 0\n"
            "- Token optimization: 0 original tokens -> 0 extracted evidence tokens\n"
            "\n"
            "### Transcript\n"
            "\n"
            "### Compression Note\n"
            "- Chat is 0 tokens, so it was preserved as-is instead of compressed.\n"
            "\n"
            "### Relevant User Preferences\n");
  EXPECT_EQ(result.original_tokens, 0);
  EXPECT_EQ(result.compression_ratio, 0);
}

// Leaves the message count and the time of the last message unset, so the document counts the
// seven messages itself and prints no "Last message" line.
HandoffInput FullConversation() {
  HandoffInput input;
  input.facts.repo = "  tessera  ";
  input.facts.title = "Fix login flow";
  // Two hours east of UTC, so 12:05:09Z is printed as 14:05:09+02:00.
  input.facts.started_at = base::FixedInstant(kMarchFirstNoon, 0, 2 * 3600);
  // Stored counts of 50 each make the conversation 350 tokens, above the
  // transcript threshold, while the selection recounts the real texts.
  input.messages = {
      {"user", "Please fix the login page, it shows a blank page", "text", 50},
      {"assistant", "Updated: `src/auth/login.go`, added a session check.", "text", 50},
      {"user", "We should keep the token refresh approach.", "text", 50},
      {"assistant", "Fixed the redirect (web/app.js); the error banner is gone.", "text", 50},
      {"user", "Next step: run the integration tests.", "text", 50},
      {"assistant", "Thanks!", "text", 50},
      {"user", "Can we also check the logout button? It is still broken.", "text", 50},
  };
  input.rules = "\nKeep commits small.\nRun make test before pushing.\n";
  input.preferences = {"Always use structured logging", "  ",
                       "Prefer early returns over nested if-statements"};
  return input;
}

// One message may stand under several headings: the token refresh sentence is a decision, part of
// the current state and a next action. The redirect message reports a fix but mentions an error,
// and it is listed with the problems, not the changes. The "Updated" message is missing from
// Current State, being neither among the latest nor a problem or next step. "Thanks!" appears
// nowhere.
TEST(BuildHandoffDocument, FullDocumentReachesEverySection) {
  const HandoffResult result = BuildHandoffDocument(FullConversation());
  EXPECT_EQ(result.markdown,
            "## Session Handoff\n"
            "\n"
            "### Goal\n"
            "Please fix the login page, it shows a blank page\n"
            "\n"
            "### Conversation Facts\n"
            "- Repository: tessera\n"
            "- Title: Fix login flow\n"
            "- Messages captured: 7\n"
            "- Started: 2025-03-01T14:05:09+02:00\n"
            "- Token optimization: 350 original tokens -> 69 extracted evidence tokens\n"
            "\n"
            "### Recent Engineering Changes\n"
            "- Updated: `src/auth/login.go`, added a session check.\n"
            "\n"
            "### Current Problems\n"
            "- Please fix the login page, it shows a blank page\n"
            "- Fixed the redirect (web/app.js); the error banner is gone.\n"
            "- Can we also check the logout button? It is still broken.\n"
            "\n"
            "### Decisions\n"
            "- We should keep the token refresh approach.\n"
            "\n"
            "### Important Files\n"
            "- src/auth/login.go\n"
            "- web/app.js\n"
            "\n"
            "### Current State\n"
            "- Please fix the login page, it shows a blank page\n"
            "- We should keep the token refresh approach.\n"
            "- Fixed the redirect (web/app.js); the error banner is gone.\n"
            "- Next step: run the integration tests.\n"
            "- Can we also check the logout button? It is still broken.\n"
            "\n"
            "### Next Actions\n"
            "- We should keep the token refresh approach.\n"
            "- Next step: run the integration tests.\n"
            "- Can we also check the logout button? It is still broken.\n"
            "\n"
            "### Repository Rules\n"
            "Keep commits small.\n"
            "Run make test before pushing.\n"
            "\n"
            "### Relevant User Preferences\n"
            "- Always use structured logging\n"
            "- Prefer early returns over nested if-statements\n");
  EXPECT_EQ(result.original_tokens, 350);
  EXPECT_EQ(result.stage1_tokens, 69);
  EXPECT_EQ(result.final_tokens, 308);
  // The share saved: (350 - 308) / 350 = 0.12. It is measured against the stored total, not
  // against the 69 tokens of extracted evidence.
  EXPECT_DOUBLE_EQ(result.compression_ratio, 42.0 / 350.0);
}

// The rewrite sees each quoted message whole, before snippets cut it, in both
// shapes of document; the figures before the document stay those of the input.
TEST(BuildHandoffDocument, RewritesQuotedMessagesWholeBeforeCuttingThem) {
  // Long enough to push PLANTED far behind the start of the message, so a rewrite that ran on an
  // already cut snippet would not see it.
  const std::string tail(400, 'x');
  for (int64_t stored : {5, 80}) {  // a transcript, then a full document
    HandoffInput input = FullConversation();
    // Seven messages of 5 tokens make 35, below the threshold; seven of 80 make 560, above it.
    for (Message& m : input.messages) m.token_count = stored;
    input.messages[0].content += " " + tail + " PLANTED";
    std::vector<std::string> seen;
    // Records the text before changing it, so that "seen" can be compared with the input message.
    // It captures a local vector by reference, which works because the document is built while
    // that vector is alive.
    input.rewrite_quoted = [&seen](std::string& text) {
      seen.push_back(text);
      ReplaceAll(text, "blank", "BLANK");
    };
    const HandoffResult result = BuildHandoffDocument(input);
    EXPECT_NE(std::find(seen.begin(), seen.end(), input.messages[0].content), seen.end()) << stored;
    EXPECT_EQ(result.markdown.find("blank"), std::string::npos) << result.markdown;
    EXPECT_NE(result.markdown.find("BLANK"), std::string::npos) << result.markdown;
    EXPECT_EQ(result.original_tokens, stored * 7);
  }
}

// The stored count stands in for the size of a very short text, which lets one token decide: 300
// still gives a transcript, 301 gives the sections.
TEST(BuildHandoffDocument, ThresholdIsThreeHundredTokens) {
  HandoffInput input;
  input.messages = {{"user", "Please fix the build", "text", 300}};
  EXPECT_NE(BuildHandoffDocument(input).markdown.find("### Transcript\n"), std::string::npos);
  input.messages[0].token_count = 301;
  const HandoffResult full = BuildHandoffDocument(input);
  EXPECT_NE(full.markdown.find("### Recent Engineering Changes\n"), std::string::npos);
  EXPECT_EQ(full.markdown.find("### Transcript"), std::string::npos);
}

TEST(BuildHandoffDocument, RatioIsNegativeWhenTheDocumentOutgrowsTheConversation) {
  HandoffInput input;
  input.messages = {{"user", "Please fix the build", "text", 301}};
  for (int i = 0; i < 250; ++i) input.rules += " rule";
  const HandoffResult result = BuildHandoffDocument(input);
  // Without this guard the checks below could fail merely because the rules text was too short to
  // outgrow the conversation.
  ASSERT_GT(result.final_tokens, 301);
  // Not clamped at zero: a document of 400 tokens, for example, would give (301 - 400) / 301,
  // about -0.33.
  EXPECT_DOUBLE_EQ(result.compression_ratio, (301.0 - result.final_tokens) / 301.0);
  EXPECT_LT(result.compression_ratio, 0);
}

// A message count of 0 in the facts counts as unset, so the 12 passed to the call is printed.
TEST(WriteFacts, TimesInTheirOwnOffsetAndDefaults) {
  ConversationFacts facts;
  facts.message_count = 0;
  // Fractions of a second are cut off, not rounded: 999999999 nanoseconds after 12:05:09 still
  // prints as 12:05:09Z.
  facts.started_at = base::UtcInstant(kMarchFirstNoon, 999999999);
  // Five and a half hours west of UTC checks the sign and the minutes of the offset: 12:05:09
  // becomes 06:35:09-05:30.
  facts.last_message_at = base::FixedInstant(kMarchFirstNoon, 0, -(5 * 3600 + 30 * 60));
  std::string out;
  WriteFacts(out, facts, 12, 400, 120);
  EXPECT_EQ(out,
            "### Conversation Facts\n"
            "- Repository: unknown\n"
            "- Title: untitled\n"
            "- Messages captured: 12\n"
            "- Started: 2025-03-01T12:05:09Z\n"
            "- Last message: 2025-03-01T06:35:09-05:30\n"
            "- Token optimization: 400 original tokens -> 120 extracted evidence tokens\n\n");
}

}  // namespace
}  // namespace tessera::compression
