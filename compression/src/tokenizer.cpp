#include "compression/tokenizer.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "patterns.h"
#include "token_counting.h"

// The packed vocabulary that the build links in (scripts/pack-vocabulary.mjs).
// The blob symbols are named by the build (cmake/EmbedBlob.cmake), not by us.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" const unsigned char tessera_cl100k_base[];
extern "C" const unsigned char tessera_cl100k_base_end[];
// NOLINTEND(readability-identifier-naming)

namespace tessera::compression {
namespace {

constexpr uint32_t kNoRank = UINT32_MAX;
constexpr char kVocabularyMagic[4] = {'T', 'K', 'V', '1'};

// The first min(n, 8) bytes as a little-endian word, zero-padded.
// Fixed-size loads only: a memcpy of variable length would be a library call.
inline uint64_t HeadWord(const unsigned char* p, size_t n) {
  uint64_t word;
  if (n >= 8) {
    std::memcpy(&word, p, 8);
    return word;
  }
  if (n >= 4) {  // two overlapping four-byte loads
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (static_cast<uint64_t>(high) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  return p[0] | (static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2))) |
         (static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1)));
}

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

uint64_t HashBytes(const unsigned char* p, size_t n) {
  uint64_t h = (HeadWord(p, n) ^ (n * 0xD6E8FEB86659FD93ull)) * 0x9E3779B97F4A7C15ull;
  for (size_t at = 8; at < n; at += 8) {
    h = (h ^ HeadWord(p + at, n - at)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return Mix(h);
}

// Byte string -> rank, open addressing. Each slot holds the token's first
// eight bytes and its length, so tokens of up to eight bytes (nearly every
// lookup of the merge loop) are compared without touching the pool.
class RankTable {
 public:
  bool Load(std::string_view blob, std::string* error) {
    if (blob.size() < 8 || std::memcmp(blob.data(), kVocabularyMagic, 4) != 0) {
      *error = "vocabulary blob has no valid header";
      return false;
    }
    uint32_t count;
    std::memcpy(&count, blob.data() + 4, 4);
    if (count == 0) {
      *error = "vocabulary blob holds no tokens";
      return false;
    }
    offsets_.reserve(count + 1);
    size_t pos = 8;
    for (uint32_t rank = 0; rank < count; ++rank) {
      if (pos >= blob.size()) {
        *error = "vocabulary blob is truncated";
        return false;
      }
      const size_t length = static_cast<unsigned char>(blob[pos++]);
      if (length == 0 || pos + length > blob.size()) {
        *error = "vocabulary blob is truncated";
        return false;
      }
      offsets_.push_back(static_cast<uint32_t>(pool_.size()));
      pool_.append(blob.substr(pos, length));
      pos += length;
    }
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    size_t capacity = 1;
    while (capacity < static_cast<size_t>(count) * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{});
    filter_.assign(kFilterBits / 64, 0);
    mask_ = capacity - 1;
    for (uint32_t rank = 0; rank < count; ++rank) Insert(rank);
    return true;
  }

  uint32_t Rank(const unsigned char* p, size_t n) const { return Rank(p, n, HashBytes(p, n)); }

  uint32_t Rank(const unsigned char* p, size_t n, uint64_t hash) const {
    if (!MayContain(hash)) return kNoRank;
    const uint64_t head = HeadWord(p, n);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.rank == kNoRank) return kNoRank;
      if (slot.head == head && slot.length == n &&
          (n <= 8 || std::memcmp(pool_.data() + offsets_[slot.rank] + 8, p + 8, n - 8) == 0)) {
        return slot.rank;
      }
    }
  }

 private:
  struct Slot {
    uint64_t head = 0;
    uint32_t rank = kNoRank;
    uint32_t length = 0;
  };

  // A quarter-megabyte bit filter of the tokens' hashes: most byte pairs that
  // the merge loop asks about are no token, and the filter answers those from
  // cache instead of a miss in the multi-megabyte slot table.
  static constexpr size_t kFilterBits = size_t{1} << 21;
  static size_t FilterBit(uint64_t hash) { return (hash >> 40) & (kFilterBits - 1); }
  bool MayContain(uint64_t hash) const {
    const size_t bit = FilterBit(hash);
    return (filter_[bit / 64] >> (bit % 64)) & 1;
  }

  void Insert(uint32_t rank) {
    const auto* p = reinterpret_cast<const unsigned char*>(pool_.data()) + offsets_[rank];
    const size_t n = offsets_[rank + 1] - offsets_[rank];
    const uint64_t hash = HashBytes(p, n);
    const size_t bit = FilterBit(hash);
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    if (this->Rank(p, n) != kNoRank) return;  // a duplicate keeps its lowest rank
    size_t i = hash & mask_;
    while (slots_[i].rank != kNoRank) i = (i + 1) & mask_;
    slots_[i] = Slot{HeadWord(p, n), rank, static_cast<uint32_t>(n)};
  }

  std::string pool_;
  std::vector<uint32_t> offsets_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> filter_;
  size_t mask_ = 0;
};

// Character classes of the cl100k_base split pattern.
enum : uint8_t {
  kOther = 0,  // neither letter, number nor white space
  kLetter = 1,
  kNumber = 2,
  kSpace = 4,    // Unicode White_Space
  kNewline = 8,  // carriage return or line feed (always with kSpace)
};

// Letters and numbers added in Unicode 15.1 and 16.0: tiktoken's regex engine
// (regex-syntax 0.8.5) classifies by Unicode 16.0, utf8proc 2.8 by 15.0.
// Without them counts differ for text in these scripts. Characters added in
// later versions stay unclassified, as they are for tiktoken.
struct ClassRange {
  char32_t first, last;
  uint8_t cls;
};
constexpr ClassRange kNewerClasses[] = {
    {0x1C89, 0x1C8A, kLetter},   {0xA7CB, 0xA7CD, kLetter},   {0xA7DA, 0xA7DC, kLetter},
    {0x105C0, 0x105F3, kLetter}, {0x10D40, 0x10D49, kNumber}, {0x10D4A, 0x10D65, kLetter},
    {0x10D6F, 0x10D85, kLetter}, {0x10EC2, 0x10EC4, kLetter}, {0x11380, 0x11389, kLetter},
    {0x1138B, 0x1138B, kLetter}, {0x1138E, 0x1138E, kLetter}, {0x11390, 0x113B5, kLetter},
    {0x113B7, 0x113B7, kLetter}, {0x113D1, 0x113D1, kLetter}, {0x113D3, 0x113D3, kLetter},
    {0x116D0, 0x116E3, kNumber}, {0x11BC0, 0x11BE0, kLetter}, {0x11BF0, 0x11BF9, kNumber},
    {0x13460, 0x143FA, kLetter}, {0x16100, 0x1611D, kLetter}, {0x16130, 0x16139, kNumber},
    {0x16D40, 0x16D6C, kLetter}, {0x16D70, 0x16D79, kNumber}, {0x18CFF, 0x18CFF, kLetter},
    {0x1CCF0, 0x1CCF9, kNumber}, {0x1E5D0, 0x1E5ED, kLetter}, {0x1E5F0, 0x1E5F0, kLetter},
    {0x1E5F1, 0x1E5FA, kNumber}, {0x2EBF0, 0x2EE5D, kLetter},
};

uint8_t Classify(char32_t c) {
  if (c == '\r' || c == '\n') return kSpace | kNewline;
  if (base::IsUnicodeSpace(c)) return kSpace;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return kLetter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return kNumber;
    default:
      return kOther;
  }
}

// A remembered count of one piece that needed merging. Each thread has its
// own small direct-mapped table, so no lock is needed and a result is always
// the one the merge loop gives.
constexpr size_t kCacheSlots = 16384;
constexpr size_t kCacheMaxBytes = 30;
struct CachedPiece {
  uint64_t hash = 0;
  uint32_t count = 0;
  uint8_t length = 0;
  unsigned char bytes[kCacheMaxBytes];
};

// Pieces longer than this merge with a heap instead of repeated scans.
constexpr size_t kScanMergeMaxBytes = 96;

class Tokenizer {
 public:
  bool Load(std::string_view blob, std::string* error) {
    if (!ranks_.Load(blob, error)) return false;
    classes_.resize(0x110000);
    for (char32_t c = 0; c < classes_.size(); ++c) classes_[c] = Classify(c);
    for (const ClassRange& range : kNewerClasses) {
      std::fill(classes_.begin() + range.first, classes_.begin() + range.last + 1, range.cls);
    }
    return true;
  }

  // The count of `text`, or once it passes `limit`, some count above it.
  int64_t Count(std::string_view text, int64_t limit) const {
    if (base::IsValidUtf8(text)) return CountValid(text, limit);
    return CountValid(base::ReplaceInvalidUtf8(text), limit);
  }

  // count(text, no limit), noting in `lines` each line's content and the
  // pieces wholly inside it (see LineCount). A text that is not valid UTF-8
  // notes nothing.
  int64_t CountNotingLines(std::string_view text, std::vector<LineCount>* lines) const {
    if (!base::IsValidUtf8(text)) return Count(text, std::numeric_limits<int64_t>::max());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    thread_local std::vector<Content> contents;
    contents.clear();
    for (size_t line = 0; line < n;) {
      const size_t newline = std::min(text.find('\n', line), n);
      if (const std::optional<Content> c = ContentOf(s, line, newline)) contents.push_back(*c);
      line = newline + 1;
    }
    int64_t total = 0;
    size_t k = 0;  // the first line whose last character's piece is not yet reached
    size_t first_end = 0;
    int64_t first_tokens = 0;
    bool have_first = false;
    for (size_t pos = 0; pos < n;) {
      const size_t end = PieceEnd(s, n, pos);
      const int64_t tokens = CountPiece(s + pos, end - pos);
      while (k < contents.size() && contents[k].begin < end) {
        if (!have_first) {  // this piece holds the line's first character
          first_end = end;
          first_tokens = total + tokens;
          have_first = true;
        }
        if (contents[k].last >= end) break;
        // This piece holds the line's last character.
        const Content& c = contents[k];
        if (first_end < pos) {
          lines->push_back(
              {c.begin, c.end - c.begin, first_end - c.begin, pos - c.begin, total - first_tokens});
        }
        ++k;
        have_first = false;
      }
      total += tokens;
      pos = end;
    }
    return total;
  }

  // count(text, limit), taking the inner tokens of every line of `text` that
  // matches a line noted of `counted` instead of counting them again.
  int64_t CountReusingLines(std::string_view text, std::string_view counted,
                            const std::vector<LineCount>& counted_lines, int64_t limit) const {
    if (!base::IsValidUtf8(text)) return Count(text, limit);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    int64_t total = 0;
    size_t next = 0;  // in counted_lines
    for (size_t pos = 0; pos < n && total <= limit;) {
      if (pos == 0 || s[pos - 1] == '\n') {
        const size_t line_end = std::min(text.find('\n', pos), n);
        const LineCount* known =
            FindLine(text.substr(pos, line_end - pos), counted, counted_lines, &next);
        if (known != nullptr) {
          // Pieces up to the known inner part; it is reused only when a piece
          // ends exactly where it begins.
          const size_t line = pos;
          while (pos < line + known->inner_begin) {
            const size_t end = PieceEnd(s, n, pos);
            total += CountPiece(s + pos, end - pos);
            pos = end;
          }
          if (pos == line + known->inner_begin) {
            total += known->inner_tokens;
            pos = line + known->inner_end;
          }
          continue;
        }
      }
      const size_t end = PieceEnd(s, n, pos);
      total += CountPiece(s + pos, end - pos);
      pos = end;
    }
    return total;
  }

 private:
  struct Char {
    uint8_t cls;
    uint8_t length;
  };

  Char At(const unsigned char* s, size_t n, size_t pos) const {
    if (s[pos] < 0x80) return {classes_[s[pos]], 1};
    base::DecodedChar d =
        base::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), n), pos);
    return {classes_[d.code_point], d.length};
  }

  // Lines reused from another text are looked for this far ahead of the last
  // one matched: cleaning drops lines but keeps their order.
  static constexpr size_t kLineLookahead = 4;

  // The noted line of `counted` that is byte for byte `line`, looked for
  // from `*next` on; moves `*next` past it. nullptr when there is none.
  static const LineCount* FindLine(std::string_view line, std::string_view counted,
                                   const std::vector<LineCount>& counted_lines, size_t* next) {
    const size_t stop = std::min(counted_lines.size(), *next + kLineLookahead);
    for (size_t at = *next; at < stop; ++at) {
      const LineCount& known = counted_lines[at];
      if (known.size == line.size() && counted.substr(known.begin, known.size) == line) {
        *next = at + 1;
        return &known;
      }
    }
    return nullptr;
  }

  // A line's content: from `begin` to `end`, its last character at `last`.
  struct Content {
    size_t begin, last, end;
  };

  // The content of the line [line, line_end) without white space at either
  // end; nullopt when the line is all white space.
  std::optional<Content> ContentOf(const unsigned char* s, size_t line, size_t line_end) const {
    size_t begin = line;
    while (begin < line_end) {
      const Char c = At(s, line_end, begin);
      if (!(c.cls & kSpace)) break;
      begin += c.length;
    }
    if (begin == line_end) return std::nullopt;
    size_t last = line_end;
    do {
      --last;
      while ((s[last] & 0xC0) == 0x80) --last;
    } while (At(s, line_end, last).cls & kSpace);
    return Content{begin, last, last + At(s, line_end, last).length};
  }

  int64_t CountValid(std::string_view text, int64_t limit) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    int64_t total = 0;
    for (size_t pos = 0; pos < n && total <= limit;) {
      const size_t end = PieceEnd(s, n, pos);
      total += CountPiece(s + pos, end - pos);
      pos = end;
    }
    return total;
  }

  // The end of the match of
  //   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}|
  //   ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
  // at `pos`, alternatives tried in order. Some alternative always matches.
  size_t PieceEnd(const unsigned char* s, size_t n, size_t pos) const {
    const Char first = At(s, n, pos);
    const size_t next = pos + first.length;
    if (s[pos] == '\'') {
      if (size_t length = ContractionLength(s, n, next)) return next + length;
    }
    if (first.cls & kLetter) return LetterRunEnd(s, n, next);
    if (!(first.cls & (kNumber | kNewline)) && next < n && (At(s, n, next).cls & kLetter)) {
      return LetterRunEnd(s, n, next);
    }
    if (first.cls & kNumber) {
      size_t end = next;
      for (int more = 0; more < 2 && end < n; ++more) {
        const Char c = At(s, n, end);
        if (!(c.cls & kNumber)) break;
        end += c.length;
      }
      return end;
    }
    if (s[pos] == ' ' && next < n && At(s, n, next).cls == kOther) return SymbolRunEnd(s, n, next);
    if (first.cls == kOther) return SymbolRunEnd(s, n, pos);
    return SpaceRunEnd(s, n, pos);
  }

  // 's 't 're 've 'm 'll 'd in any letter case; "ſ" folds to "s" too.
  static size_t ContractionLength(const unsigned char* s, size_t n, size_t pos) {
    if (pos >= n) return 0;
    const unsigned char c = s[pos] | 0x20;
    if (s[pos] < 0x80 && (c == 's' || c == 't' || c == 'm' || c == 'd')) return 1;
    if (s[pos] == 0xC5 && pos + 1 < n && s[pos + 1] == 0xBF) return 2;
    if (pos + 1 >= n || s[pos] >= 0x80 || s[pos + 1] >= 0x80) return 0;
    const unsigned char d = s[pos + 1] | 0x20;
    if ((c == 'r' || c == 'v') && d == 'e') return 2;
    if (c == 'l' && d == 'l') return 2;
    return 0;
  }

  size_t LetterRunEnd(const unsigned char* s, size_t n, size_t pos) const {
    while (pos < n) {
      const Char c = At(s, n, pos);
      if (!(c.cls & kLetter)) break;
      pos += c.length;
    }
    return pos;
  }

  // [^\s\p{L}\p{N}]+[\r\n]*
  size_t SymbolRunEnd(const unsigned char* s, size_t n, size_t pos) const {
    while (pos < n) {
      const Char c = At(s, n, pos);
      if (c.cls != kOther) break;
      pos += c.length;
    }
    while (pos < n && (s[pos] == '\r' || s[pos] == '\n')) ++pos;
    return pos;
  }

  // \s*[\r\n]+ | \s+(?!\S) | \s+ over the white-space run at `pos`.
  size_t SpaceRunEnd(const unsigned char* s, size_t n, size_t pos) const {
    size_t end = pos, last_start = pos, after_newline = 0;
    while (end < n) {
      const Char c = At(s, n, end);
      if (!(c.cls & kSpace)) break;
      if (c.cls & kNewline) after_newline = end + 1;
      last_start = end;
      end += c.length;
    }
    if (after_newline != 0) return after_newline;
    if (end == n || last_start == pos) return end;
    return last_start;  // leave the last white space to lead the next piece
  }

  int64_t CountPiece(const unsigned char* p, size_t n) const {
    if (n == 1) return 1;
    const uint64_t h = HashBytes(p, n);
    if (ranks_.Rank(p, n, h) != kNoRank) return 1;
    if (n > kCacheMaxBytes) return Merge(p, n);
    thread_local std::unique_ptr<CachedPiece[]> cache(new CachedPiece[kCacheSlots]);
    CachedPiece& slot = cache[h & (kCacheSlots - 1)];
    if (slot.hash == h && slot.length == n && std::memcmp(slot.bytes, p, n) == 0) {
      return slot.count;
    }
    const size_t count = Merge(p, n);
    slot.hash = h;
    slot.length = static_cast<uint8_t>(n);
    slot.count = static_cast<uint32_t>(count);
    std::memcpy(slot.bytes, p, n);
    return count;
  }

  size_t Merge(const unsigned char* p, size_t n) const {
    return n <= kScanMergeMaxBytes ? MergeByScan(p, n) : MergeByHeap(p, n);
  }

  // Byte-pair merging: repeatedly join the adjacent pair whose joined bytes
  // have the lowest rank (the leftmost one on a tie) until no pair is a token.
  // Returns the number of parts left.
  size_t MergeByScan(const unsigned char* p, size_t n) const {
    uint32_t starts[kScanMergeMaxBytes + 1];
    uint32_t pair_ranks[kScanMergeMaxBytes];
    size_t parts = n;
    for (size_t i = 0; i <= n; ++i) starts[i] = static_cast<uint32_t>(i);
    auto pair_rank = [&](size_t i) {
      return i + 2 <= parts ? ranks_.Rank(p + starts[i], starts[i + 2] - starts[i]) : kNoRank;
    };
    for (size_t i = 0; i + 1 < parts; ++i) pair_ranks[i] = pair_rank(i);
    while (parts > 1) {
      size_t best = 0;
      for (size_t i = 1; i + 1 < parts; ++i) {
        if (pair_ranks[i] < pair_ranks[best]) best = i;
      }
      if (pair_ranks[best] == kNoRank) break;
      std::memmove(starts + best + 1, starts + best + 2, (parts - best - 1) * sizeof starts[0]);
      if (best + 2 < parts - 1) {
        std::memmove(pair_ranks + best + 1, pair_ranks + best + 2,
                     (parts - best - 3) * sizeof pair_ranks[0]);
      }
      --parts;
      pair_ranks[best] = pair_rank(best);
      if (best > 0) pair_ranks[best - 1] = pair_rank(best - 1);
    }
    return parts;
  }

  // The same merge order as mergeByScan, for long pieces: parts form a linked
  // list keyed by their first byte, candidate pairs wait in a min-heap ordered
  // by (rank, position), and a popped pair is used only if it still spans the
  // same bytes.
  size_t MergeByHeap(const unsigned char* p, size_t n) const {
    struct Pair {
      uint32_t rank, start, end;
      bool operator>(const Pair& o) const {
        return rank != o.rank ? rank > o.rank : start > o.start;
      }
    };
    std::vector<uint32_t> next(n), prev(n);
    for (size_t i = 0; i < n; ++i) {
      next[i] = static_cast<uint32_t>(i + 1);
      prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
    }
    auto part_end = [&](uint32_t start) { return next[start]; };
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> heap;
    auto push_pair = [&](uint32_t left) {
      const uint32_t right = part_end(left);
      if (right >= n) return;
      const uint32_t end = part_end(right);
      const uint32_t rank = ranks_.Rank(p + left, end - left);
      if (rank != kNoRank) heap.push(Pair{rank, left, end});
    };
    for (uint32_t i = 0; i + 1 < n; ++i) push_pair(i);
    std::vector<bool> alive(n, true);
    size_t parts = n;
    while (!heap.empty()) {
      const Pair pair = heap.top();
      heap.pop();
      if (!alive[pair.start] || part_end(pair.start) >= n ||
          part_end(part_end(pair.start)) != pair.end) {
        continue;
      }
      const uint32_t right = part_end(pair.start);
      alive[right] = false;
      next[pair.start] = next[right];
      if (next[right] < n) prev[next[right]] = pair.start;
      --parts;
      push_pair(pair.start);
      if (pair.start > 0) push_pair(prev[pair.start]);
    }
    return parts;
  }

  RankTable ranks_;
  std::vector<uint8_t> classes_;
};

std::once_flag g_init_once;
const Tokenizer* g_tokenizer = nullptr;  // set once at start, never replaced
std::atomic<bool> g_initialised{false};  // spares every count the call_once

void InitOnce(std::string_view blob) {
  std::call_once(g_init_once, [blob] {
    CompiledPatterns();  // compile the text patterns at start, not on first use
    auto tokenizer = std::make_unique<Tokenizer>();
    std::string error;
    if (!tokenizer->Load(blob, &error)) {
      base::LogLine("Warning: failed to load tiktoken: " + error);
      return;
    }
    g_tokenizer = tokenizer.release();
  });
  g_initialised.store(true, std::memory_order_release);
}

std::string_view BuiltInVocabulary() {
  return std::string_view(reinterpret_cast<const char*>(tessera_cl100k_base),
                          static_cast<size_t>(tessera_cl100k_base_end - tessera_cl100k_base));
}

// The tokenizer, loading it on first use; null when the vocabulary failed to
// load. Every count goes through here, so after start-up it is one load.
const Tokenizer* LoadedTokenizer() {
  if (!g_initialised.load(std::memory_order_acquire)) InitOnce(BuiltInVocabulary());
  return g_tokenizer;
}

}  // namespace

void Init() {
  InitOnce(BuiltInVocabulary());
}

bool InitWithVocabulary(std::string_view blob) {
  InitOnce(blob);
  return g_tokenizer != nullptr;
}

bool TokenizerLoaded() {
  return LoadedTokenizer() != nullptr;
}

int64_t CountTokensUpTo(std::string_view text, int64_t limit) {
  const Tokenizer* tokenizer = LoadedTokenizer();
  if (tokenizer == nullptr) return static_cast<int64_t>(text.size() / 4);
  return tokenizer->Count(text, limit);
}

int64_t CountTokens(std::string_view text) {
  return CountTokensUpTo(text, std::numeric_limits<int64_t>::max());
}

int64_t CountLines(std::string_view text, std::vector<LineCount>* lines) {
  const Tokenizer* tokenizer = LoadedTokenizer();
  if (tokenizer == nullptr) return CountTokens(text);
  return tokenizer->CountNotingLines(text, lines);
}

int64_t CountUpToReusingLines(std::string_view text, std::string_view counted,
                              const std::vector<LineCount>& counted_lines, int64_t limit) {
  const Tokenizer* tokenizer = LoadedTokenizer();
  if (counted_lines.empty() || tokenizer == nullptr) return CountTokensUpTo(text, limit);
  return tokenizer->CountReusingLines(text, counted, counted_lines, limit);
}

int64_t CountMessageTokens(const std::vector<Message>& messages) {
  int64_t total = 0;
  for (const Message& message : messages) {
    total += message.token_count >= 1 ? message.token_count : CountTokens(message.content);
  }
  return total;
}

}  // namespace tessera::compression
