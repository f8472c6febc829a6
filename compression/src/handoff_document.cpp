/*
 * Turns a conversation into a Markdown handoff and reports its token counts. The contents are
 * counted first, and that total picks one of two paths: a small conversation has its messages
 * quoted one by one, a larger one is narrowed to selected messages, from which the list sections
 * are built. Both paths append to a single string, so the order of the Write calls is the order of
 * the sections.
 */
#include "compression/handoff_document.h"

#include <string_view>

#include "base/instant.h"
#include "evidence.h"
#include "handoff_sections.h"
#include "stage1_extract.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

constexpr int64_t kShortChatTokens = 300;
constexpr size_t kTranscriptChars = 1200;
constexpr std::string_view kHeading = "## Session Handoff\n\n";
constexpr std::string_view kShortChatGoal = "Continue this short conversation.";

// Sections end with a blank line, so the buffer's tail is trimmed and exactly one line feed put
// back.
std::string Finish(const std::string& buffer) {
  std::string markdown(TrimSpace(buffer));
  markdown.push_back('\n');
  return markdown;
}

// A role of " user " becomes "USER"; an empty or blank one becomes "MESSAGE", so no bullet starts
// with a bare colon.
std::string RoleLabel(std::string_view role) {
  std::string label(TrimSpace(ToUpper(role)));
  return label.empty() ? "MESSAGE" : label;
}

int64_t FirstNonZero(int64_t a, int64_t b) {
  return a != 0 ? a : b;
}

}  // namespace

void WriteGoal(std::string& out, std::string_view goal) {
  out += "### Goal\n";
  out += goal;
  out += "\n\n";
}

void WriteFacts(std::string& out, const ConversationFacts& facts, size_t message_count,
                int64_t original_tokens, int64_t stage1_tokens) {
  out += "### Conversation Facts\n";
  out += "- Repository: " + ValueOrDefault(TrimSpace(facts.repo), "unknown") + "\n";
  out += "- Title: " + ValueOrDefault(TrimSpace(facts.title), "untitled") + "\n";
  // A count of 0 in the facts means unset: with 12 messages in the list, 0 prints 12, while 40
  // prints 40.
  out += "- Messages captured: " +
         std::to_string(FirstNonZero(facts.message_count, static_cast<int64_t>(message_count))) +
         "\n";
  if (!facts.started_at.IsZero()) {
    out += "- Started: " + base::FormatRfc3339Seconds(facts.started_at) + "\n";
  }
  if (!facts.last_message_at.IsZero()) {
    out += "- Last message: " + base::FormatRfc3339Seconds(facts.last_message_at) + "\n";
  }
  out += "- Token optimization: " + std::to_string(original_tokens) + " original tokens -> " +
         std::to_string(stage1_tokens) + " extracted evidence tokens\n\n";
}

void WriteListSection(std::string& out, std::string_view title,
                      const std::vector<std::string>& entries) {
  // The heading is written even when there are no entries, whereas empty rules or preferences
  // leave no heading behind.
  out += "### ";
  out += title;
  out += "\n";
  for (const std::string& entry : entries) out += "- " + entry + "\n";
  out += "\n";
}

void WriteRules(std::string& out, std::string_view rules) {
  const std::string_view trimmed = TrimSpace(rules);
  if (trimmed.empty()) return;
  out += "### Repository Rules\n";
  out += trimmed;
  out += "\n\n";
}

void WritePreferences(std::string& out, const std::vector<std::string>& preferences) {
  if (preferences.empty()) return;
  out += "### Relevant User Preferences\n";
  for (const std::string& preference : preferences) {
    const std::string_view trimmed = TrimSpace(preference);
    if (trimmed.empty()) continue;
    out += "- ";
    out += trimmed;
    out += "\n";
  }
  out += "\n";
}

namespace {

// The text the document quotes from a message: rewritten when the caller asks.
std::string QuotedText(const HandoffInput& input, const std::string& content) {
  // Without a callback the text is returned as it is; with one, a copy is edited, since the
  // caller's messages are const here.
  if (!input.rewrite_quoted) return content;
  std::string text = content;
  input.rewrite_quoted(text);
  return text;
}

HandoffResult BuildShortChatHandoff(const HandoffInput& input, int64_t original_tokens) {
  std::string out(kHeading);
  const std::string title = CleanSnippet(input.facts.title, kTitleChars);
  WriteGoal(out, ValueOrDefault(TrimSpace(title), kShortChatGoal));
  WriteFacts(out, input.facts, input.messages.size(), original_tokens, original_tokens);
  out += "### Transcript\n";
  for (const Message& message : input.messages) {
    // Rewriting comes before the cut, so the callback gets the whole message and the limit applies
    // to its result.
    const std::string snippet = CleanSnippet(QuotedText(input, message.content), kTranscriptChars);
    if (snippet.empty()) continue;
    out += "- " + RoleLabel(message.role) + ": " + snippet + "\n";
  }
  out += "\n### Compression Note\n";
  out += "- Chat is " + std::to_string(original_tokens) +
         " tokens, so it was preserved as-is instead of compressed.\n\n";
  WriteRules(out, input.rules);
  WritePreferences(out, input.preferences);
  HandoffResult result;
  result.markdown = Finish(out);
  result.original_tokens = original_tokens;
  result.stage1_tokens = original_tokens;
  result.final_tokens = CountTokens(result.markdown);
  // Set, not computed: an empty conversation arrives here with 0 original tokens, and the long
  // path's formula would divide by it.
  result.compression_ratio = 0;
  return result;
}

}  // namespace

HandoffResult BuildHandoffDocument(const HandoffInput& input) {
  const ContentCounts counts = CountContents(input.messages);
  const int64_t original = counts.original_tokens;
  if (original <= kShortChatTokens) return BuildShortChatHandoff(input, original);
  // The counts are looked up by message position, so they must come from this same list.
  Stage1Selection selection = Stage1ExtractCounted(input.messages, counts);
  // Runs after selection, so scoring and selection.tokens rest on the text before rewriting, and
  // before BuildEvidence, so the evidence is drawn from the rewritten text.
  if (input.rewrite_quoted) {
    for (Message& message : selection.messages) input.rewrite_quoted(message.content);
  }
  const Evidence evidence = BuildEvidence(input.facts, selection.messages);
  std::string out(kHeading);
  WriteGoal(out, evidence.goal);
  WriteFacts(out, input.facts, input.messages.size(), original, selection.tokens);
  WriteListSection(out, "Recent Engineering Changes", evidence.recent_changes);
  WriteListSection(out, "Current Problems", evidence.current_problems);
  WriteListSection(out, "Decisions", evidence.decisions);
  WriteListSection(out, "Important Files", evidence.important_files);
  WriteListSection(out, "Current State", evidence.current_state);
  WriteListSection(out, "Next Actions", evidence.next_actions);
  WriteRules(out, input.rules);
  WritePreferences(out, input.preferences);
  HandoffResult result;
  result.markdown = Finish(out);
  result.original_tokens = original;
  result.stage1_tokens = selection.tokens;
  result.final_tokens = CountTokens(result.markdown);
  // The share of tokens saved: 1000 down to 400 gives 0.6, and a document longer than its source
  // gives a negative value. The early return for short chats keeps original above 300, so the
  // divisor is never zero.
  result.compression_ratio =
      static_cast<double>(original - result.final_tokens) / static_cast<double>(original);
  return result;
}

}  // namespace tessera::compression
