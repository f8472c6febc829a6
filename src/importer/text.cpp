#include "importer/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace tessera::importer {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Rune {
  char32_t code = kInvalid;  // kInvalid for a byte that starts no valid sequence
  size_t size = 1;
};

// Decodes the code point at the start of text; an invalid sequence (overlong,
// surrogate, beyond U+10FFFF, truncated) gives kInvalid with size 1.
Rune decodeRune(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t size = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (text.size() < size) return {};
  for (size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, size};
}

// The code point that ends text, decoded the same way.
Rune decodeLastRune(std::string_view text) {
  const size_t end = text.size();
  size_t start = end - 1;
  // A sequence is at most four bytes: step back over up to three continuation bytes.
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  Rune rune = decodeRune(text.substr(start));
  if (rune.code == kInvalid || start + rune.size != end) return {};
  return rune;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void appendRune(std::string& out, char32_t code) {
  utf8proc_uint8_t buffer[4];
  const auto size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
}

char32_t foldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_toupper(lower));
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = decodeRune(text);
    if (rune.code == kInvalid || !isSpace(rune.code)) break;
    text.remove_prefix(rune.size);
  }
  while (!text.empty()) {
    const Rune rune = decodeLastRune(text);
    if (rune.code == kInvalid || !isSpace(rune.code)) break;
    text.remove_suffix(rune.size);
  }
  return text;
}

std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_word = false;
  while (!text.empty()) {
    const Rune rune = decodeRune(text);
    const bool space = rune.code != kInvalid && isSpace(rune.code);
    if (!space) {
      if (!in_word && !out.empty()) out.push_back(' ');
      out.append(text.substr(0, rune.size));
    }
    in_word = !space;
    text.remove_prefix(rune.size);
  }
  return out;
}

std::string toLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune rune = decodeRune(text);
    if (rune.code == kInvalid) {
      appendRune(out, kReplacement);
    } else if (rune.code < 0x80) {
      out.push_back(
          static_cast<char>(rune.code >= 'A' && rune.code <= 'Z' ? rune.code + 32 : rune.code));
    } else {
      appendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(rune.code))));
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Rune ra = decodeRune(a);
    const Rune rb = decodeRune(b);
    if (ra.code == kInvalid || rb.code == kInvalid) {
      // Invalid bytes match only themselves.
      if (a.substr(0, ra.size) != b.substr(0, rb.size)) return false;
    } else if (ra.code != rb.code && foldRune(ra.code) != foldRune(rb.code)) {
      return false;
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

}  // namespace tessera::importer
