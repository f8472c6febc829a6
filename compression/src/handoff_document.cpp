#include "compression/handoff_document.h"

#include <string_view>

#include "compression/stage1_extract.h"
#include "compression/text.h"
#include "internal.h"

namespace compression {
namespace {

constexpr int64_t kShortChatTokens = 300;
constexpr size_t kTranscriptChars = 1200;
constexpr std::string_view kHeading = "## Session Handoff\n\n";
constexpr std::string_view kShortChatGoal = "Continue this short conversation.";

std::string finish(const std::string& buffer) {
  std::string markdown(trimSpace(buffer));
  markdown.push_back('\n');
  return markdown;
}

std::string roleLabel(std::string_view role) {
  std::string label(trimSpace(toUpper(role)));
  return label.empty() ? "MESSAGE" : label;
}

}  // namespace

int64_t firstNonZero(int64_t a, int64_t b) {
  return a != 0 ? a : b;
}

void writeGoal(std::string& out, std::string_view goal) {
  out += "### Goal\n";
  out += goal;
  out += "\n\n";
}

void writeFacts(std::string& out, const ConversationFacts& facts, size_t message_count,
                int64_t original_tokens, int64_t stage1_tokens) {
  out += "### Conversation Facts\n";
  out += "- Repository: " + valueOrDefault(trimSpace(facts.Repo), "unknown") + "\n";
  out += "- Title: " + valueOrDefault(trimSpace(facts.Title), "untitled") + "\n";
  out += "- Messages captured: " +
         std::to_string(firstNonZero(facts.MessageCount, static_cast<int64_t>(message_count))) +
         "\n";
  if (!facts.StartedAt.IsZero()) {
    out += "- Started: " + formatRfc3339Seconds(facts.StartedAt) + "\n";
  }
  if (!facts.LastMessageAt.IsZero()) {
    out += "- Last message: " + formatRfc3339Seconds(facts.LastMessageAt) + "\n";
  }
  out += "- Token optimization: " + std::to_string(original_tokens) + " original tokens -> " +
         std::to_string(stage1_tokens) + " extracted evidence tokens\n\n";
}

void writeListSection(std::string& out, std::string_view title,
                      const std::vector<std::string>& entries) {
  out += "### ";
  out += title;
  out += "\n";
  for (const std::string& entry : entries) out += "- " + entry + "\n";
  out += "\n";
}

void writeRules(std::string& out, std::string_view rules) {
  const std::string_view trimmed = trimSpace(rules);
  if (trimmed.empty()) return;
  out += "### Repository Rules\n";
  out += trimmed;
  out += "\n\n";
}

void writePreferences(std::string& out, const std::vector<std::string>& preferences) {
  if (preferences.empty()) return;
  out += "### Relevant User Preferences\n";
  for (const std::string& preference : preferences) {
    const std::string_view trimmed = trimSpace(preference);
    if (trimmed.empty()) continue;
    out += "- ";
    out += trimmed;
    out += "\n";
  }
  out += "\n";
}

HandoffResult buildShortChatHandoff(const HandoffInput& input, int64_t original_tokens) {
  std::string out(kHeading);
  const std::string title = cleanSnippet(input.Facts.Title, kTitleChars);
  writeGoal(out, valueOrDefault(trimSpace(title), kShortChatGoal));
  writeFacts(out, input.Facts, input.Messages.size(), original_tokens, original_tokens);
  out += "### Transcript\n";
  for (const Message& message : input.Messages) {
    const std::string snippet = cleanSnippet(message.Content, kTranscriptChars);
    if (snippet.empty()) continue;
    out += "- " + roleLabel(message.Role) + ": " + snippet + "\n";
  }
  out += "\n### Compression Note\n";
  out += "- Chat is " + std::to_string(original_tokens) +
         " tokens, so it was preserved as-is instead of compressed.\n\n";
  writeRules(out, input.Rules);
  writePreferences(out, input.Preferences);
  HandoffResult result;
  result.Markdown = finish(out);
  result.OriginalTokens = original_tokens;
  result.Stage1Tokens = original_tokens;
  result.FinalTokens = CountTokens(result.Markdown);
  result.CompressionRatio = 0;
  return result;
}

HandoffResult BuildHandoffDocument(const HandoffInput& input) {
  const ContentCounts counts = countContents(input.Messages);
  const int64_t original = counts.original_tokens;
  if (original <= kShortChatTokens) return buildShortChatHandoff(input, original);
  const Stage1Selection selection = stage1ExtractCounted(input.Messages, counts);
  const Evidence evidence = buildEvidence(input.Facts, selection.Messages);
  std::string out(kHeading);
  writeGoal(out, evidence.Goal);
  writeFacts(out, input.Facts, input.Messages.size(), original, selection.Tokens);
  writeListSection(out, "Recent Engineering Changes", evidence.RecentChanges);
  writeListSection(out, "Current Problems", evidence.CurrentProblems);
  writeListSection(out, "Decisions", evidence.Decisions);
  writeListSection(out, "Important Files", evidence.ImportantFiles);
  writeListSection(out, "Current State", evidence.CurrentState);
  writeListSection(out, "Next Actions", evidence.NextActions);
  writeRules(out, input.Rules);
  writePreferences(out, input.Preferences);
  HandoffResult result;
  result.Markdown = finish(out);
  result.OriginalTokens = original;
  result.Stage1Tokens = selection.Tokens;
  result.FinalTokens = CountTokens(result.Markdown);
  result.CompressionRatio =
      static_cast<double>(original - result.FinalTokens) / static_cast<double>(original);
  return result;
}

}  // namespace compression
