#include "compression/evidence.h"

#include <algorithm>
#include <map>

#include "compression/text.h"
#include "internal.h"
#include "patterns.h"

namespace compression {
namespace {

constexpr size_t kScanChars = 320;
constexpr size_t kStateChars = 360;
constexpr size_t kFileLimit = 12;
constexpr size_t kChangeLimit = 7;
constexpr size_t kProblemLimit = 6;
constexpr size_t kDecisionLimit = 6;
constexpr size_t kStateLimit = 5;
constexpr size_t kNextActionLimit = 6;
constexpr size_t kRecentMessages = 4;
constexpr double kNearDuplicate = 0.76;

constexpr std::string_view kDefaultGoal = "Continue the imported conversation.";
constexpr std::string_view kNoFiles =
    "No specific source file was extracted from the retained evidence.";
constexpr std::string_view kNoChanges =
    "No concrete completed engineering changes were extracted from the transcript.";
constexpr std::string_view kNoProblems =
    "No explicit unresolved blocker was extracted from the retained evidence.";
constexpr std::string_view kNoDecisions =
    "No durable architecture or implementation decision was extracted.";
constexpr std::string_view kNoState = "No reliable current state was extracted.";
constexpr std::string_view kNoNextActions =
    "Review the current repo state and continue from the latest user request.";
constexpr std::string_view kMentionEdgeChars = "`'\".,;:()[]{}<>";

void scanMessage(Evidence& evidence, const Message& message, std::string_view cleaned_title,
                 std::vector<std::string>& mentions) {
  const Patterns& p = patterns();
  const std::string snippet = cleanSnippet(message.Content, kScanChars);
  if (snippet.empty() || isLowValueSnippet(snippet)) return;
  if (message.Role == "user" && evidence.Goal == cleaned_title) evidence.Goal = snippet;
  for (std::string& mention : extractFileMentions(snippet)) mentions.push_back(std::move(mention));
  const std::string lower = toLower(snippet);
  if (matches(p.problem, lower)) {
    appendUniqueLimited(evidence.CurrentProblems, snippet, kProblemLimit);
  } else if (message.Role == "assistant" && matches(p.change, lower)) {
    appendUniqueLimited(evidence.RecentChanges, snippet, kChangeLimit);
  } else if (matches(p.decision, lower)) {
    appendUniqueLimited(evidence.Decisions, snippet, kDecisionLimit);
  }
  if (matches(p.nextStep, lower)) {
    appendUniqueLimited(evidence.NextActions, snippet, kNextActionLimit);
  }
}

// Walks back from the last message; the last few always qualify, earlier ones
// only when they name a problem or a next step.
std::vector<std::string> currentState(const std::vector<Message>& selected) {
  const Patterns& p = patterns();
  std::vector<std::string> state;
  const size_t n = selected.size();
  for (size_t i = n; i-- > 0 && state.size() < kStateLimit;) {
    const std::string snippet = cleanSnippet(selected[i].Content, kStateChars);
    if (snippet.empty() || isLowValueSnippet(snippet)) continue;
    const std::string lower = toLower(snippet);
    if (matches(p.problem, lower) || matches(p.nextStep, lower) || i + kRecentMessages >= n) {
      appendUniqueLimited(state, snippet, kStateLimit);
    }
  }
  reverseStrings(state);
  return state;
}

}  // namespace

Evidence buildEvidence(const ConversationFacts& facts, const std::vector<Message>& selected) {
  Evidence evidence;
  const std::string cleaned_title = cleanSnippet(facts.Title, kTitleChars);
  evidence.Goal = valueOrDefault(trimSpace(cleaned_title), kDefaultGoal);
  std::vector<std::string> mentions;
  for (const Message& message : selected) scanMessage(evidence, message, cleaned_title, mentions);
  evidence.CurrentState = currentState(selected);
  evidence.ImportantFiles = uniqueSortedFiles(mentions, kFileLimit);
  evidence.RecentChanges = fallbackList(std::move(evidence.RecentChanges), kNoChanges);
  evidence.CurrentProblems = fallbackList(std::move(evidence.CurrentProblems), kNoProblems);
  evidence.Decisions = fallbackList(std::move(evidence.Decisions), kNoDecisions);
  evidence.CurrentState = fallbackList(std::move(evidence.CurrentState), kNoState);
  evidence.NextActions = fallbackList(std::move(evidence.NextActions), kNoNextActions);
  return evidence;
}

bool isLowValueSnippet(std::string_view snippet) {
  const Patterns& p = patterns();
  const std::string lower = toLower(trimSpace(snippet));
  return lower.empty() || matches(p.filler, lower) || matches(p.fileViewer, lower) ||
         matches(p.acknowledgement, lower) || lower.starts_with("the user performed");
}

std::vector<std::string> extractFileMentions(std::string_view snippet) {
  const RE2& file_path = patterns().filePath;
  std::vector<std::string> mentions;
  size_t pos = 0;
  re2::StringPiece match;
  while (pos < snippet.size() &&
         file_path.Match(snippet, pos, snippet.size(), RE2::UNANCHORED, &match, 1)) {
    std::string mention = normalizeFileMention(match);
    if (!mention.empty()) mentions.push_back(std::move(mention));
    const size_t end = static_cast<size_t>(match.data() - snippet.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
  }
  return mentions;
}

std::string normalizeFileMention(std::string_view match) {
  std::string mention(trimChars(match, kMentionEdgeChars));
  replaceAll(mention, "%20", " ");
  std::replace(mention.begin(), mention.end(), '/', '\\');
  if (toLower(mention).find("node_modules") != std::string::npos) return "";
  return mention;
}

std::vector<std::string> uniqueSortedFiles(const std::vector<std::string>& mentions, size_t limit) {
  std::map<std::string, std::string> by_key;
  for (const std::string& mention : mentions) {
    std::string key = toLower(mention);
    if (key.empty()) continue;
    auto [it, inserted] = by_key.try_emplace(std::move(key), mention);
    if (!inserted && mention.size() < it->second.size()) it->second = mention;
  }
  std::vector<std::string> files;
  for (auto& [key, mention] : by_key) files.push_back(std::move(mention));
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return fallbackList(std::move(files), kNoFiles);
}

void appendUniqueLimited(std::vector<std::string>& list, std::string_view text, size_t limit) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty() || list.size() >= limit) return;
  const std::string lower = toLower(trimmed);
  for (const std::string& entry : list) {
    if (similarity(toLower(entry), lower) >= kNearDuplicate) return;
  }
  list.emplace_back(trimmed);
}

void reverseStrings(std::vector<std::string>& list) {
  std::reverse(list.begin(), list.end());
}

std::vector<std::string> fallbackList(std::vector<std::string> list, std::string_view sentence) {
  if (list.empty()) list.emplace_back(sentence);
  return list;
}

std::string valueOrDefault(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() ? fallback : text);
}

}  // namespace compression
