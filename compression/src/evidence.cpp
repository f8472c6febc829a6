/*
 * Turns the selected messages into a goal, a file list and five lists of one-line snippets.
 * BuildEvidence sets the goal from the title, then makes a forward pass in which ScanMessage sorts
 * useful snippets by pattern and gathers file mentions, and a backward pass in which CurrentState
 * picks the latest status. Both passes add snippets through AppendUniqueLimited, which enforces
 * the caps and drops near-duplicates. Fallback sentences go in last, since one placed earlier
 * would take up a slot and join the duplicate check.
 */
#include "evidence.h"

#include <algorithm>
#include <map>

#include "patterns.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

constexpr size_t kScanChars = 320;
constexpr size_t kStateChars = 360;
// The comments on Evidence in evidence.h repeat these caps; change both together.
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
// A leading dot belongs to the path (./run.sh, .github/ci.yml).
constexpr std::string_view kMentionStartChars = "`'\",;:()[]{}<>";

void ReverseStrings(std::vector<std::string>& list) {
  std::reverse(list.begin(), list.end());
}

// `list`, or the one `sentence` when it is empty.
std::vector<std::string> FallbackList(std::vector<std::string> list, std::string_view sentence) {
  if (list.empty()) list.emplace_back(sentence);
  return list;
}

// Punctuation stripped at both ends (a leading dot stays) and "%20" -> " "; the slashes stay as
// written, so a POSIX path stays one and a Windows path stays one. Empty when
// the mention lies inside node_modules.
std::string NormalizeFileMention(std::string_view match) {
  // Only the end set holds the dot, so "(./run.sh)." becomes "./run.sh". Text made up wholly of
  // stripped characters yields an empty string.
  const size_t first = match.find_first_not_of(kMentionStartChars);
  const size_t last = match.find_last_not_of(kMentionEdgeChars);
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return "";
  std::string mention(match.substr(first, last - first + 1));
  ReplaceAll(mention, "%20", " ");
  if (ToLower(mention).find("node_modules") != std::string::npos) return "";
  return mention;
}

bool IsPathContinuation(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_.@+-/\\:~").find(c) != std::string_view::npos;
}

void ScanMessage(Evidence& evidence, const Message& message, std::string_view cleaned_title,
                 std::vector<std::string>& mentions) {
  const Patterns& p = CompiledPatterns();
  const std::string snippet = CleanSnippet(message.content, kScanChars);
  if (snippet.empty() || IsLowValueSnippet(snippet)) return;
  // The goal changes only while it still equals the cleaned title, so once a different user
  // snippet has replaced it, later ones leave it alone.
  if (message.role == "user" && evidence.goal == cleaned_title) evidence.goal = snippet;
  for (std::string& mention : ExtractFileMentions(snippet)) mentions.push_back(std::move(mention));
  const std::string lower = ToLower(snippet);
  // A snippet enters at most one of these three lists, problems first: text matching both problem
  // and decision is filed as a problem. A user message that reads like a change still gets the
  // decision test.
  if (Matches(p.problem, lower)) {
    AppendUniqueLimited(evidence.current_problems, snippet, kProblemLimit);
  } else if (message.role == "assistant" && Matches(p.change, lower)) {
    AppendUniqueLimited(evidence.recent_changes, snippet, kChangeLimit);
  } else if (Matches(p.decision, lower)) {
    AppendUniqueLimited(evidence.decisions, snippet, kDecisionLimit);
  }
  // Tested apart from the chain above, so one snippet can be both a problem and a next action.
  if (Matches(p.next_step, lower)) {
    AppendUniqueLimited(evidence.next_actions, snippet, kNextActionLimit);
  }
}

// Walks back from the last message; the last few always qualify, earlier ones
// only when they name a problem or a next step.
std::vector<std::string> CurrentState(const std::vector<Message>& selected) {
  const Patterns& p = CompiledPatterns();
  std::vector<std::string> state;
  const size_t n = selected.size();
  // The index is tested and then lowered, so the body sees n - 1 down to 0. Stopping at the limit
  // keeps the newest entries.
  for (size_t i = n; i-- > 0 && state.size() < kStateLimit;) {
    const std::string snippet = CleanSnippet(selected[i].content, kStateChars);
    if (snippet.empty() || IsLowValueSnippet(snippet)) continue;
    const std::string lower = ToLower(snippet);
    // Adding on the left avoids n - 4 wrapping around for short lists. With n = 10, indexes 6 to 9
    // qualify by position; with n = 3, all do. Low-value messages skipped above still use up their
    // positions.
    if (Matches(p.problem, lower) || Matches(p.next_step, lower) || i + kRecentMessages >= n) {
      AppendUniqueLimited(state, snippet, kStateLimit);
    }
  }
  // Entries were collected newest first; this restores conversation order.
  ReverseStrings(state);
  return state;
}

}  // namespace

Evidence BuildEvidence(const ConversationFacts& facts, const std::vector<Message>& selected) {
  Evidence evidence;
  const std::string cleaned_title = CleanSnippet(facts.title, kTitleChars);
  // Must precede the scan, because ScanMessage compares the goal with the cleaned title.
  evidence.goal = ValueOrDefault(TrimSpace(cleaned_title), kDefaultGoal);
  std::vector<std::string> mentions;
  for (const Message& message : selected) ScanMessage(evidence, message, cleaned_title, mentions);
  evidence.current_state = CurrentState(selected);
  // UniqueSortedFiles supplies its own fallback, so this list is not wrapped below.
  evidence.important_files = UniqueSortedFiles(mentions, kFileLimit);
  evidence.recent_changes = FallbackList(std::move(evidence.recent_changes), kNoChanges);
  evidence.current_problems = FallbackList(std::move(evidence.current_problems), kNoProblems);
  evidence.decisions = FallbackList(std::move(evidence.decisions), kNoDecisions);
  evidence.current_state = FallbackList(std::move(evidence.current_state), kNoState);
  evidence.next_actions = FallbackList(std::move(evidence.next_actions), kNoNextActions);
  return evidence;
}

bool IsLowValueSnippet(std::string_view snippet) {
  const Patterns& p = CompiledPatterns();
  const std::string lower = ToLower(TrimSpace(snippet));
  return lower.empty() || Matches(p.filler, lower) || Matches(p.file_viewer, lower) ||
         Matches(p.acknowledgement, lower) || lower.starts_with("the user performed");
}

std::vector<std::string> ExtractFileMentions(std::string_view snippet) {
  const RE2& file_path = CompiledPatterns().file_path;
  std::vector<std::string> mentions;
  size_t pos = 0;
  re2::StringPiece match;
  while (pos < snippet.size() &&
         file_path.Match(snippet, pos, snippet.size(), RE2::UNANCHORED, &match, 1)) {
    // The search ran on the whole snippet with a start offset, so the character before the match
    // can still be read.
    const size_t begin = static_cast<size_t>(match.data() - snippet.data());
    // A match that starts inside a word, a URL or after a scheme's colon
    // (https://host/x.go, a-b:c.go) is part of something else, not a path.
    const bool inside_token = begin > 0 && IsPathContinuation(snippet[begin - 1]);
    std::string mention = inside_token ? "" : NormalizeFileMention(match);
    if (!mention.empty()) mentions.push_back(std::move(mention));
    const size_t end = static_cast<size_t>(match.data() - snippet.data()) + match.size();
    // An empty match would be found again at the same place forever, so the scan steps one byte
    // past it.
    pos = match.empty() ? end + 1 : end;
  }
  return mentions;
}

std::vector<std::string> UniqueSortedFiles(const std::vector<std::string>& mentions, size_t limit) {
  std::map<std::string, std::string> by_key;
  for (const std::string& mention : mentions) {
    std::string key = ToLower(mention);
    if (key.empty()) continue;
    auto [it, inserted] = by_key.try_emplace(std::move(key), mention);
    if (!inserted && mention.size() < it->second.size()) it->second = mention;
  }
  std::vector<std::string> files;
  for (auto& [key, mention] : by_key) files.push_back(std::move(mention));
  // The map is ordered by lower-case key, the result by the bytes as written: "a.cpp" precedes
  // "README.md" in the map but follows it here. The cut comes after the sort, so it drops the last
  // names in this order, not the latest mentions.
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return FallbackList(std::move(files), kNoFiles);
}

void AppendUniqueLimited(std::vector<std::string>& list, std::string_view text, size_t limit) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty() || list.size() >= limit) return;
  const std::string lower = ToLower(trimmed);
  for (const std::string& entry : list) {
    // The first wording stays; a later similar text is dropped even when it is longer.
    if (Similarity(ToLower(entry), lower) >= kNearDuplicate) return;
  }
  list.emplace_back(trimmed);
}

std::string ValueOrDefault(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() ? fallback : text);
}

}  // namespace tessera::compression
