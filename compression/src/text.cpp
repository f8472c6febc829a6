#include "compression/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "compression/tokenizer.h"
#include "patterns.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

constexpr size_t kHeadChars = 1600;
constexpr size_t kTailChars = 1200;
constexpr std::string_view kToolOutputMarker =
    "\n\n...[TRUNCATED LARGE TOOL OUTPUT FOR HANDOFF]...\n\n";
constexpr std::string_view kLongMessageMarker =
    "\n\n...[TRUNCATED LONG MESSAGE FOR HANDOFF]...\n\n";
constexpr std::string_view kSnippetEdgeChars = "`*_# ";

// Mis-decoded UTF-8 (read as Windows-1252 and encoded again) that agent
// transcripts often carry.
constexpr std::string_view kMisdecodedBullet = "\xC3\xA2\xE2\x82\xAC\xC2\xA2";
constexpr std::string_view kMisdecodedArrow = "\xC3\xA2\xE2\x80\xA0\xE2\x80\x99";
constexpr std::string_view kMisdecodedEmojiStart = "\xC3\xB0\xC5\xB8";

// file:///C:/my%20app/x.go -> C:/my app/x.go
std::string RewriteFileLinks(std::string_view text) {
  const RE2& link = CompiledPatterns().file_link;
  constexpr size_t kSchemeBytes = 8;  // "file:///"
  std::string out;
  size_t pos = 0;
  re2::StringPiece match;
  while (pos < text.size() && link.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t begin = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, begin - pos));
    std::string path(match.substr(kSchemeBytes));
    ReplaceAll(path, "%20", " ");
    out += path;
    pos = begin + match.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Every line the two patterns can match begins with one of these bytes
// (0xC5 leads "ſ", which folds to "s"); other lines skip the pattern engine.
bool MayBePreambleOrLabel(unsigned char first) {
  switch (first | 0x20) {
    case 'a':
    case 'c':
    case 'f':
    case 'm':
    case 's':
    case 't':
      return true;
    default:
      return first == '>' || first == 0xC5;
  }
}

bool IsDroppedLine(std::string_view line) {
  if (line.empty()) return true;
  if (!MayBePreambleOrLabel(static_cast<unsigned char>(line[0]))) return false;
  return Matches(CompiledPatterns().tool_preamble, line) ||
         Matches(CompiledPatterns().ui_noise, line);
}

// Writes the first `n` characters of `text` (all of it when n is larger),
// each invalid byte as U+FFFD.
void AppendChars(std::string& out, std::string_view text, size_t skip, size_t n) {
  size_t pos = 0;
  for (size_t index = 0; pos < text.size() && index < skip + n; ++index) {
    const base::DecodedChar d = base::DecodeChar(text, pos);
    if (index >= skip) {
      if (d.valid) {
        out.append(text.substr(pos, d.length));
      } else {
        base::AppendUtf8(out, base::kReplacementChar);
      }
    }
    pos += d.length;
  }
}

// Eight bytes of plain ASCII text at once: when none of them is a control
// character, no two spaces touch and a leading space does not continue a run,
// normalizing only lower-cases A-Z. Returns false for any other word.
bool LowerPlainAscii(uint64_t word, bool in_run, uint64_t* lowered) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if (word & kHigh) return false;
  if (((word + (0x80 - 0x20) * kOnes) & kHigh) != kHigh) return false;  // a byte below 0x20
  const uint64_t spaces = ~((word ^ (0x20 * kOnes)) + 0x7F * kOnes) & kHigh;
  if ((spaces & (spaces << 8)) != 0 || (in_run && (spaces & 0x80))) return false;
  const uint64_t at_least_a = (word + (0x80 - 'A') * kOnes) & kHigh;
  const uint64_t above_z = (word + (0x80 - 'Z' - 1) * kOnes) & kHigh;
  *lowered = word | ((at_least_a & ~above_z) >> 2);
  return true;
}

// Unicode's simple case mappings (UnicodeData.txt), one code point to one.
// utf8proc follows them but for one addition: it upper-cases ß (U+00DF) to
// ẞ (U+1E9E), while ß has no simple upper-case form (its full one is "SS").
// ẞ lower-cases to ß in both.
char32_t SimpleLowerCase(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t SimpleUpperCase(char32_t c) {
  constexpr char32_t kSharpS = 0xDF;
  if (c == kSharpS) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

template <typename Map>
std::string MapCase(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(map(static_cast<char32_t>(byte))));
      ++pos;
      continue;
    }
    const base::DecodedChar d = base::DecodeChar(text, pos);
    base::AppendUtf8(out, d.valid ? map(d.code_point) : base::kReplacementChar);
    pos += d.length;
  }
  return out;
}

}  // namespace

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const base::DecodedChar d = base::DecodeChar(text, begin);
    if (!d.valid || !base::IsUnicodeSpace(d.code_point)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    // The last character starts at the last lead byte of the final four.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const base::DecodedChar last = base::DecodeChar(text, start);
    if (start + last.length != end || !last.valid || !base::IsUnicodeSpace(last.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    const base::DecodedChar d = base::DecodeChar(text, pos);
    const bool space = d.valid && base::IsUnicodeSpace(d.code_point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += d.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool HasFewerWords(std::string_view text, size_t n) {
  size_t words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size() && words < n;) {
    const base::DecodedChar d = base::DecodeChar(text, pos);
    const bool space = d.valid && base::IsUnicodeSpace(d.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
    pos += d.length;
  }
  return words < n;
}

std::string ToLower(std::string_view text) {
  return MapCase(text, [](char32_t c) { return SimpleLowerCase(c); });
}

std::string ToUpper(std::string_view text) {
  return MapCase(text, [](char32_t c) { return SimpleUpperCase(c); });
}

size_t CountChars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += base::DecodeChar(text, pos).length;
  return count;
}

std::string CleanMessageContent(std::string_view text) {
  // Lines are trimmed, so a carriage return before a line feed goes with
  // the rest of the line's trailing white space.
  const bool has_link = text.find("file:///") != std::string_view::npos;
  const std::string linked = has_link ? RewriteFileLinks(text) : std::string();
  std::string joined;
  joined.reserve(text.size());
  std::string_view rest = has_link ? std::string_view(linked) : text;
  while (true) {
    const size_t newline = rest.find('\n');
    const std::string_view line = TrimSpace(rest.substr(0, newline));
    if (!IsDroppedLine(line)) {
      if (!joined.empty()) joined.push_back('\n');
      joined.append(line);
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  ReplaceAll(joined, kMisdecodedBullet, "-");
  ReplaceAll(joined, kMisdecodedArrow, "->");
  ReplaceAll(joined, kMisdecodedEmojiStart, "");
  const std::string_view trimmed = TrimSpace(joined);
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

std::string TruncateLargePayload(std::string_view text, std::string_view msg_type) {
  if (CountTokens(text) <= kLargePayloadTokens) return std::string(text);
  return ClipLargePayload(text, msg_type);
}

std::string ClipLargePayload(std::string_view text, std::string_view msg_type) {
  // clipRunes and clipTailRunes with the characters counted once.
  const size_t total = CountChars(text);
  std::string out;
  if (total <= kHeadChars) {
    out = text;
  } else {
    AppendChars(out, text, 0, kHeadChars);
  }
  out += msg_type == "tool_result" ? kToolOutputMarker : kLongMessageMarker;
  if (total <= kTailChars) {
    out += text;
  } else {
    AppendChars(out, text, total - kTailChars, kTailChars);
  }
  return out;
}

std::string ClipRunes(std::string_view text, size_t n) {
  if (CountChars(text) <= n) return std::string(text);
  std::string out;
  AppendChars(out, text, 0, n);
  return out;
}

std::string ClipTailRunes(std::string_view text, size_t n) {
  const size_t total = CountChars(text);
  if (total <= n) return std::string(text);
  std::string out;
  AppendChars(out, text, total - n, n);
  return out;
}

std::string CleanSnippet(std::string_view text, size_t limit) {
  const std::string cleaned = CleanMessageContent(text);
  std::string line;
  for (std::string_view word : SplitWords(cleaned)) {
    if (!line.empty()) line.push_back(' ');
    line.append(word);
  }
  std::string snippet(TrimChars(line, kSnippetEdgeChars));
  if (snippet.empty()) return "";
  if (CountChars(snippet) <= limit) return snippet;
  return ClipRunes(snippet, limit) + "...";
}

// Lower case, then every run of RE2's \s (tab, line feed, form feed,
// carriage return, space) as one space, then trimmed: the same text as
// lower-casing, replacing line feeds and substituting the pattern \s+ with
// one space, in one pass.
std::string NormalizeForSimilarity(std::string_view text) {
  constexpr size_t kMaxCharBytes = 4;
  std::string out(text.size() + kMaxCharBytes, '\0');
  size_t w = 0;
  bool in_run = false;
  for (size_t pos = 0; pos < text.size();) {
    if (pos + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if (uint64_t lowered; LowerPlainAscii(word, in_run, &lowered)) {
        std::memcpy(out.data() + w, &lowered, 8);
        w += 8;
        pos += 8;
        in_run = (lowered >> 56) == ' ';
        continue;
      }
    }
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
        if (!in_run) out[w++] = ' ';
        in_run = true;
        continue;
      }
      in_run = false;
      out[w++] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      continue;
    }
    in_run = false;
    const base::DecodedChar d = base::DecodeChar(text, pos);
    const char32_t lower = d.valid ? SimpleLowerCase(d.code_point) : base::kReplacementChar;
    pos += d.length;
    // A lower-case form may be longer than its source (an invalid byte becomes
    // three): keep room for one more character beyond what is left.
    if (out.size() - w < text.size() - pos + kMaxCharBytes) {
      out.resize(out.size() + text.size() - pos + 2 * kMaxCharBytes);
    }
    w = static_cast<size_t>(base::EncodeUtf8(lower, out.data() + w) - out.data());
  }
  out.resize(w);
  const std::string_view trimmed = TrimSpace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::vector<std::string_view> TokenSet(std::string_view text) {
  constexpr size_t kMinWordBytes = 3;
  std::vector<std::string_view> words = SplitWords(text);
  std::erase_if(words, [](std::string_view word) { return word.size() < kMinWordBytes; });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

double SetSimilarity(const std::vector<std::string_view>& a,
                     const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) return 0;
  size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  const size_t all = a.size() + b.size() - shared;
  return all == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(all);
}

double Similarity(std::string_view a, std::string_view b) {
  return SetSimilarity(TokenSet(a), TokenSet(b));
}

}  // namespace tessera::compression
