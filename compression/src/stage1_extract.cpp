#include "compression/stage1_extract.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "compression/text.h"
#include "internal.h"
#include "patterns.h"

namespace compression {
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

Clipped clipForSelection(std::string cleaned, std::string_view msg_type, bool unchanged,
                         int64_t known_tokens, std::string_view raw = {},
                         const std::vector<LineCount>& raw_lines = {}) {
  int64_t tokens = unchanged ? known_tokens : kUncounted;
  if (tokens == kUncounted && cleaned.size() > static_cast<size_t>(kLargePayloadTokens)) {
    tokens = countUpToReusingLines(cleaned, raw, raw_lines, kLargePayloadTokens);
  }
  if (tokens <= kLargePayloadTokens) return {std::move(cleaned), tokens, false};
  return {clipLargePayload(cleaned, msg_type), kUncounted, true};
}

double roleBase(std::string_view role) {
  if (role == "user") return 3.0;
  if (role == "assistant") return 2.4;
  if (role == "system") return 1.2;
  return 0.8;
}

// glibc's memmem outruns string_view::find, which probes at every occurrence
// of the needle's first letter (and "e" is everywhere).
bool contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return contains(text, needle); });
}

// scoreMessage over views, so that scoring needs no copy of the text.
double scoreOf(std::string_view role, std::string_view content, std::string_view msg_type,
               int64_t tokens, std::string_view normalized, size_t index, size_t count) {
  const Patterns& p = patterns();
  double score = roleBase(role);
  if (msg_type == "tool_use") score += 0.2;
  if (msg_type == "tool_result") score -= 0.4;
  if (matches(p.decision, normalized)) score += 2.0;
  if (matches(p.sourceFile, content)) score += 1.5;
  if (normalized.find('?') != normalized.npos) score += 0.5;
  if (containsAny(normalized, {"error", "failed", "broken"})) score += 1.3;
  if (containsAny(normalized, {"current state", "next step"})) score += 1.2;
  const std::string_view trimmed = trimSpace(normalized);
  if (matches(p.acknowledgement, trimmed)) score -= 2.0;
  if (hasFewerWords(normalized, kFewWords)) score -= 0.7;
  if (matches(p.uiNoise, trimmed)) score -= 2.5;
  score += (static_cast<double>(index + 1) /
            static_cast<double>(maxInt(static_cast<int64_t>(count), 1))) *
           0.9;
  if (msg_type == "tool_result" && tokens > kLongToolResultTokens) score -= 0.8;
  return score;
}

// Cleans, clips and scores every message that is not skipped, keeping
// every text and count (the public prepareMessages).
std::vector<scoredMessage> prepareFull(const std::vector<Message>& messages) {
  std::vector<scoredMessage> prepared;
  const size_t count = messages.size();
  for (size_t i = 0; i < count; ++i) {
    const Message& input = messages[i];
    if (input.MsgType == "thinking") continue;
    std::string cleaned = cleanMessageContent(input.Content);
    if (cleaned.empty()) continue;
    Clipped clipped = clipForSelection(std::move(cleaned), input.MsgType, false, kUncounted);
    if (clipped.tokens == kUncounted) clipped.tokens = CountTokens(clipped.text);
    scoredMessage entry;
    entry.index = i;
    entry.message = Message{input.Role, std::move(clipped.text), input.MsgType, clipped.tokens};
    entry.normalized = normalizeForSimilarity(entry.message.Content);
    entry.score = scoreMessage(entry.message, entry.normalized, i, count);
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
  std::vector<scoredMessage> entries;
  std::vector<bool> clipped;
};

LightCandidates prepareLight(const std::vector<Message>& messages, const ContentCounts& counts) {
  const std::vector<int64_t>& content_tokens = counts.content_tokens;
  LightCandidates out;
  const size_t count = messages.size();
  for (size_t i = 0; i < count; ++i) {
    const Message& input = messages[i];
    if (input.MsgType == "thinking") continue;
    std::string cleaned = cleanMessageContent(input.Content);
    if (cleaned.empty()) continue;
    const bool unchanged = cleaned == input.Content;
    // Lines that cleaning left as they were keep the counts made of them.
    Clipped clipped = clipForSelection(std::move(cleaned), input.MsgType, unchanged,
                                       unchanged ? content_tokens[i] : kUncounted, input.Content,
                                       counts.content_lines[i]);
    // Only a tool result of more than 700 bytes can have more than 700 tokens.
    if (clipped.tokens == kUncounted && input.MsgType == "tool_result" &&
        clipped.text.size() > static_cast<size_t>(kLongToolResultTokens)) {
      clipped.tokens = CountTokens(clipped.text);
    }
    const std::string normalized = normalizeForSimilarity(clipped.text);
    scoredMessage entry;
    entry.index = i;
    entry.message = Message{input.Role, std::string(), input.MsgType, clipped.tokens};
    entry.score =
        scoreOf(input.Role, clipped.text, input.MsgType, clipped.tokens, normalized, i, count);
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
  using Fill = std::function<void(size_t position, scoredMessage& entry)>;

  Selection(std::vector<scoredMessage> candidates, int64_t budget, Fill fill)
      : candidates_(std::move(candidates)),
        budget_(budget),
        fill_(std::move(fill)),
        filled_(candidates_.size(), !fill_),
        sets_(candidates_.size()) {}

  std::vector<scoredMessage> run() {
    if (candidates_.empty()) return {};
    const size_t last = candidates_.size() - 1;
    const size_t protected_indexes[] = {firstUserIndex(candidates_), candidates_[last].index,
                                        candidates_[last == 0 ? 0 : last - 1].index};
    auto isProtected = [&](size_t index) {
      return std::find(std::begin(protected_indexes), std::end(protected_indexes), index) !=
             std::end(protected_indexes);
    };
    for (size_t at = 0; at < candidates_.size(); ++at) {
      if (isProtected(candidates_[at].index) && !duplicatesKept(at)) keep(at);
    }
    for (size_t at : byScore()) {
      if (isProtected(candidates_[at].index) || isKept(at)) continue;
      if (duplicatesKept(at)) continue;
      if (total_ >= budget_) break;
      keep(at);
    }
    std::sort(kept_.begin(), kept_.end());  // positions follow index order
    std::vector<scoredMessage> selected;
    selected.reserve(kept_.size());
    for (size_t at : kept_) selected.push_back(entry(at));
    return selected;
  }

 private:
  // Positions by score, highest first; equal scores by index.
  std::vector<size_t> byScore() const {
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

  scoredMessage& entry(size_t at) {
    if (!filled_[at]) {
      fill_(at, candidates_[at]);
      filled_[at] = true;
    }
    return candidates_[at];
  }
  const std::vector<std::string_view>& wordSet(size_t at) {
    if (!sets_[at]) sets_[at] = tokenSet(entry(at).normalized);
    return *sets_[at];
  }
  bool duplicatesKept(size_t at) {
    if (kept_.empty()) return false;
    const std::vector<std::string_view>& words = wordSet(at);
    return std::any_of(kept_.begin(), kept_.end(), [&](size_t k) {
      return setSimilarity(words, wordSet(k)) >= kNearDuplicate;
    });
  }
  bool isKept(size_t at) const { return std::find(kept_.begin(), kept_.end(), at) != kept_.end(); }
  void keep(size_t at) {
    int64_t& tokens = candidates_[at].message.TokenCount;
    if (tokens == kUncounted) tokens = CountTokens(entry(at).message.Content);
    kept_.push_back(at);
    total_ += tokens;
  }

  std::vector<scoredMessage> candidates_;
  const int64_t budget_;
  const Fill fill_;
  std::vector<bool> filled_;
  std::vector<std::optional<std::vector<std::string_view>>> sets_;
  std::vector<size_t> kept_;  // positions in candidates_
  int64_t total_ = 0;
};

}  // namespace

int64_t maxInt(int64_t a, int64_t b) {
  return a > b ? a : b;
}

int64_t tokenBudgetFor(int64_t original_tokens) {
  const auto budget = static_cast<int64_t>(static_cast<double>(original_tokens) * kBudgetShare);
  return std::clamp(budget, kMinBudget, kMaxBudget);
}

int64_t tokenBudget(const std::vector<Message>& messages) {
  return tokenBudgetFor(countMessageTokens(messages));
}

double scoreMessage(const Message& message, std::string_view normalized, size_t index,
                    size_t count) {
  return scoreOf(message.Role, message.Content, message.MsgType, message.TokenCount, normalized,
                 index, count);
}

std::vector<scoredMessage> prepareMessages(const std::vector<Message>& messages) {
  return prepareFull(messages);
}

size_t firstUserIndex(const std::vector<scoredMessage>& candidates) {
  for (const scoredMessage& c : candidates) {
    if (c.message.Role == "user") return c.index;
  }
  return candidates.empty() ? 0 : candidates.front().index;
}

bool isNearDuplicate(const scoredMessage& candidate, const std::vector<scoredMessage>& kept) {
  return std::any_of(kept.begin(), kept.end(), [&](const scoredMessage& k) {
    return similarity(candidate.normalized, k.normalized) >= kNearDuplicate;
  });
}

bool containsIndex(const std::vector<scoredMessage>& kept, size_t index) {
  return std::any_of(kept.begin(), kept.end(),
                     [&](const scoredMessage& k) { return k.index == index; });
}

std::vector<scoredMessage> selectMessages(const std::vector<scoredMessage>& candidates,
                                          int64_t budget) {
  return Selection(candidates, budget, nullptr).run();
}

ContentCounts countContents(const std::vector<Message>& messages) {
  ContentCounts counts;
  counts.content_tokens.reserve(messages.size());
  counts.content_lines.resize(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    const int64_t content = message.TokenCount >= 1
                                ? kUncounted
                                : countLines(message.Content, &counts.content_lines[i]);
    counts.content_tokens.push_back(content);
    counts.original_tokens += message.TokenCount >= 1 ? message.TokenCount : content;
  }
  return counts;
}

Stage1Selection stage1ExtractCounted(const std::vector<Message>& messages,
                                     const ContentCounts& counts) {
  Stage1Selection result;
  if (messages.empty()) return result;
  LightCandidates light = prepareLight(messages, counts);
  const std::vector<bool> clipped = std::move(light.clipped);
  auto remakeText = [&](size_t position, scoredMessage& entry) {
    const Message& input = messages[entry.index];
    std::string text = cleanMessageContent(input.Content);
    if (clipped[position]) text = clipLargePayload(text, input.MsgType);
    entry.normalized = normalizeForSimilarity(text);
    entry.message.Content = std::move(text);
  };
  Selection selection(std::move(light.entries), tokenBudgetFor(counts.original_tokens), remakeText);
  for (const scoredMessage& entry : selection.run()) {
    // TokenCount holds CountTokens of the cleaned and clipped text.
    result.Tokens += entry.message.TokenCount;
    result.Messages.push_back(entry.message);
  }
  return result;
}

Stage1Selection Stage1Extract(const std::vector<Message>& messages) {
  return stage1ExtractCounted(messages, countContents(messages));
}

}  // namespace compression
