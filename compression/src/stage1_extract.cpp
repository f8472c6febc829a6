#include "stage1_extract.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "patterns.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

constexpr double kBudgetShare = 0.38;
constexpr int64_t kMinBudget = 900;
constexpr int64_t kMaxBudget = 6000;
constexpr double kNearDuplicate = 0.88;
constexpr int64_t kLongToolResultTokens = 700;
constexpr size_t kFewWords = 4;

constexpr int64_t kUncounted = -1;

// The cleaned and clipped content of one message and, when it was needed on
// the way, its token count (kUncounted otherwise). A token is at least one
// byte, so a text of at most 1200 bytes never needs counting to pass the
// over-long test; `known_tokens` is the count of the raw content, reused when
// cleaning changed nothing.
struct Clipped {
  std::string text;
  int64_t tokens;
  bool clipped = false;  // head and tail around the marker
};

Clipped ClipForSelection(std::string cleaned, std::string_view msg_type, bool unchanged,
                         int64_t known_tokens, std::string_view raw = {},
                         const std::vector<LineCount>& raw_lines = {}) {
  int64_t tokens = unchanged ? known_tokens : kUncounted;
  if (tokens == kUncounted && cleaned.size() > static_cast<size_t>(kLargePayloadTokens)) {
    tokens = CountUpToReusingLines(cleaned, raw, raw_lines, kLargePayloadTokens);
  }
  if (tokens <= kLargePayloadTokens) return {std::move(cleaned), tokens, false};
  return {ClipLargePayload(cleaned, msg_type), kUncounted, true};
}

int64_t MaxInt(int64_t a, int64_t b) {
  return a > b ? a : b;
}

double RoleBase(std::string_view role) {
  if (role == "user") return 3.0;
  if (role == "assistant") return 2.4;
  if (role == "system") return 1.2;
  return 0.8;
}

// glibc's memmem outruns string_view::find, which probes at every occurrence
// of the needle's first letter (and "e" is everywhere).
bool Contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return Contains(text, needle); });
}

// scoreMessage over views, so that scoring needs no copy of the text.
double ScoreOf(std::string_view role, std::string_view content, std::string_view msg_type,
               int64_t tokens, std::string_view normalized, size_t index, size_t count) {
  const Patterns& p = CompiledPatterns();
  double score = RoleBase(role);
  if (msg_type == "tool_use") score += 0.2;
  if (msg_type == "tool_result") score -= 0.4;
  if (Matches(p.decision, normalized)) score += 2.0;
  if (Matches(p.source_file, content)) score += 1.5;
  if (normalized.find('?') != normalized.npos) score += 0.5;
  if (ContainsAny(normalized, {"error", "failed", "broken"})) score += 1.3;
  if (ContainsAny(normalized, {"current state", "next step"})) score += 1.2;
  const std::string_view trimmed = TrimSpace(normalized);
  if (Matches(p.acknowledgement, trimmed)) score -= 2.0;
  if (HasFewerWords(normalized, kFewWords)) score -= 0.7;
  if (Matches(p.ui_noise, trimmed)) score -= 2.5;
  score += (static_cast<double>(index + 1) /
            static_cast<double>(MaxInt(static_cast<int64_t>(count), 1))) *
           0.9;
  if (msg_type == "tool_result" && tokens > kLongToolResultTokens) score -= 0.8;
  return score;
}

// Cleans, clips and scores every message that is not skipped, keeping
// every text and count (the public prepareMessages).
std::vector<ScoredMessage> PrepareFull(const std::vector<Message>& messages) {
  std::vector<ScoredMessage> prepared;
  const size_t count = messages.size();
  for (size_t i = 0; i < count; ++i) {
    const Message& input = messages[i];
    if (input.msg_type == "thinking") continue;
    std::string cleaned = CleanMessageContent(input.content);
    if (cleaned.empty()) continue;
    Clipped clipped = ClipForSelection(std::move(cleaned), input.msg_type, false, kUncounted);
    if (clipped.tokens == kUncounted) clipped.tokens = CountTokens(clipped.text);
    ScoredMessage entry;
    entry.index = i;
    entry.message = Message{input.role, std::move(clipped.text), input.msg_type, clipped.tokens};
    entry.normalized = NormalizeForSimilarity(entry.message.content);
    entry.score = ScoreMessage(entry.message, entry.normalized, i, count);
    prepared.push_back(std::move(entry));
  }
  return prepared;
}

// The same scores without keeping the texts: a long conversation's cleaned
// and normalized copies would be allocated (and first touched) only to be
// dropped, and that costs more than cleaning again the few that selection
// looks at. Entries carry Role, MsgType, score and any count already made;
// `clipped` tells how to remake the text.
struct LightCandidates {
  std::vector<ScoredMessage> entries;
  std::vector<bool> clipped;
};

LightCandidates PrepareLight(const std::vector<Message>& messages, const ContentCounts& counts) {
  const std::vector<int64_t>& content_tokens = counts.content_tokens;
  LightCandidates out;
  const size_t count = messages.size();
  for (size_t i = 0; i < count; ++i) {
    const Message& input = messages[i];
    if (input.msg_type == "thinking") continue;
    std::string cleaned = CleanMessageContent(input.content);
    if (cleaned.empty()) continue;
    const bool unchanged = cleaned == input.content;
    // Lines that cleaning left as they were keep the counts made of them.
    Clipped clipped = ClipForSelection(std::move(cleaned), input.msg_type, unchanged,
                                       unchanged ? content_tokens[i] : kUncounted, input.content,
                                       counts.content_lines[i]);
    // Only a tool result of more than 700 bytes can have more than 700 tokens.
    if (clipped.tokens == kUncounted && input.msg_type == "tool_result" &&
        clipped.text.size() > static_cast<size_t>(kLongToolResultTokens)) {
      clipped.tokens = CountTokens(clipped.text);
    }
    const std::string normalized = NormalizeForSimilarity(clipped.text);
    ScoredMessage entry;
    entry.index = i;
    entry.message = Message{input.role, std::string(), input.msg_type, clipped.tokens};
    entry.score =
        ScoreOf(input.role, clipped.text, input.msg_type, clipped.tokens, normalized, i, count);
    out.entries.push_back(std::move(entry));
    out.clipped.push_back(clipped.clipped);
  }
  return out;
}

// Near-duplicate tests compare word sets many times: each candidate's set is
// made once, when first needed. Texts and token counts that prepareLight did
// not keep are made when an entry is first looked at or kept.
class Selection {
 public:
  using Fill = std::function<void(size_t position, ScoredMessage& entry)>;

  Selection(std::vector<ScoredMessage> candidates, int64_t budget, Fill fill)
      : candidates_(std::move(candidates)),
        budget_(budget),
        fill_(std::move(fill)),
        filled_(candidates_.size(), !fill_),
        sets_(candidates_.size()) {}

  std::vector<ScoredMessage> Run() {
    if (candidates_.empty()) return {};
    const size_t last = candidates_.size() - 1;
    const size_t protected_indexes[] = {FirstUserIndex(candidates_), candidates_[last].index,
                                        candidates_[last == 0 ? 0 : last - 1].index};
    auto is_protected = [&](size_t index) {
      return std::find(std::begin(protected_indexes), std::end(protected_indexes), index) !=
             std::end(protected_indexes);
    };
    for (size_t at = 0; at < candidates_.size(); ++at) {
      if (is_protected(candidates_[at].index) && !DuplicatesKept(at)) Keep(at);
    }
    for (size_t at : ByScore()) {
      if (is_protected(candidates_[at].index) || IsKept(at)) continue;
      if (DuplicatesKept(at)) continue;
      if (total_ >= budget_) break;
      Keep(at);
    }
    std::sort(kept_.begin(), kept_.end());  // positions follow index order
    std::vector<ScoredMessage> selected;
    selected.reserve(kept_.size());
    for (size_t at : kept_) selected.push_back(Entry(at));
    return selected;
  }

 private:
  // Positions by score, highest first; equal scores by index.
  std::vector<size_t> ByScore() const {
    std::vector<size_t> order(candidates_.size());
    for (size_t at = 0; at < order.size(); ++at) order[at] = at;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (candidates_[a].score != candidates_[b].score) {
        return candidates_[a].score > candidates_[b].score;
      }
      return candidates_[a].index < candidates_[b].index;
    });
    return order;
  }

  ScoredMessage& Entry(size_t at) {
    if (!filled_[at]) {
      fill_(at, candidates_[at]);
      filled_[at] = true;
    }
    return candidates_[at];
  }
  const std::vector<std::string_view>& WordSet(size_t at) {
    if (!sets_[at]) sets_[at] = TokenSet(Entry(at).normalized);
    return *sets_[at];
  }
  bool DuplicatesKept(size_t at) {
    if (kept_.empty()) return false;
    const std::vector<std::string_view>& words = WordSet(at);
    return std::any_of(kept_.begin(), kept_.end(), [&](size_t k) {
      return SetSimilarity(words, WordSet(k)) >= kNearDuplicate;
    });
  }
  bool IsKept(size_t at) const { return std::find(kept_.begin(), kept_.end(), at) != kept_.end(); }
  void Keep(size_t at) {
    int64_t& tokens = candidates_[at].message.token_count;
    if (tokens == kUncounted) tokens = CountTokens(Entry(at).message.content);
    kept_.push_back(at);
    total_ += tokens;
  }

  std::vector<ScoredMessage> candidates_;
  const int64_t budget_;
  const Fill fill_;
  std::vector<bool> filled_;
  std::vector<std::optional<std::vector<std::string_view>>> sets_;
  std::vector<size_t> kept_;  // positions in candidates_
  int64_t total_ = 0;
};

}  // namespace

int64_t TokenBudgetFor(int64_t original_tokens) {
  const auto budget = static_cast<int64_t>(static_cast<double>(original_tokens) * kBudgetShare);
  return std::clamp(budget, kMinBudget, kMaxBudget);
}

int64_t TokenBudget(const std::vector<Message>& messages) {
  return TokenBudgetFor(CountMessageTokens(messages));
}

double ScoreMessage(const Message& message, std::string_view normalized, size_t index,
                    size_t count) {
  return ScoreOf(message.role, message.content, message.msg_type, message.token_count, normalized,
                 index, count);
}

std::vector<ScoredMessage> PrepareMessages(const std::vector<Message>& messages) {
  return PrepareFull(messages);
}

size_t FirstUserIndex(const std::vector<ScoredMessage>& candidates) {
  for (const ScoredMessage& c : candidates) {
    if (c.message.role == "user") return c.index;
  }
  return candidates.empty() ? 0 : candidates.front().index;
}

std::vector<ScoredMessage> SelectMessages(const std::vector<ScoredMessage>& candidates,
                                          int64_t budget) {
  return Selection(candidates, budget, nullptr).Run();
}

ContentCounts CountContents(const std::vector<Message>& messages) {
  ContentCounts counts;
  counts.content_tokens.reserve(messages.size());
  counts.content_lines.resize(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    const int64_t content = message.token_count >= 1
                                ? kUncounted
                                : CountLines(message.content, &counts.content_lines[i]);
    counts.content_tokens.push_back(content);
    counts.original_tokens += message.token_count >= 1 ? message.token_count : content;
  }
  return counts;
}

Stage1Selection Stage1ExtractCounted(const std::vector<Message>& messages,
                                     const ContentCounts& counts) {
  Stage1Selection result;
  if (messages.empty()) return result;
  LightCandidates light = PrepareLight(messages, counts);
  const std::vector<bool> clipped = std::move(light.clipped);
  auto remake_text = [&](size_t position, ScoredMessage& entry) {
    const Message& input = messages[entry.index];
    std::string text = CleanMessageContent(input.content);
    if (clipped[position]) text = ClipLargePayload(text, input.msg_type);
    entry.normalized = NormalizeForSimilarity(text);
    entry.message.content = std::move(text);
  };
  Selection selection(std::move(light.entries), TokenBudgetFor(counts.original_tokens),
                      remake_text);
  for (const ScoredMessage& entry : selection.Run()) {
    // TokenCount holds CountTokens of the cleaned and clipped text.
    result.tokens += entry.message.token_count;
    result.messages.push_back(entry.message);
  }
  return result;
}

Stage1Selection Stage1Extract(const std::vector<Message>& messages) {
  return Stage1ExtractCounted(messages, CountContents(messages));
}

}  // namespace tessera::compression
