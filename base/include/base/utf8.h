#pragma once
// UTF-8 decoding and validity, shared by the JSON writer, the session readers
// and the handoff engine. Texts are byte strings that may hold invalid
// sequences; each helper says how it treats them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
  char32_t code_point;  // kReplacementChar when !valid
  uint8_t length;       // bytes of the sequence; for an invalid one, its maximal subpart (>= 1)
  bool valid;
};

// Decodes the sequence starting at text[pos] (pos < text.size()). Overlong
// forms, surrogates, code points beyond U+10FFFF and cut-off sequences are
// invalid.
[[nodiscard]] inline DecodedChar DecodeUtf8(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<size_t>(k) >= left) return {kReplacementChar, static_cast<uint8_t>(k), false};
    const unsigned char b = s[k];
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacementChar, static_cast<uint8_t>(k), false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<uint8_t>(need + 1), true};
}

// One character as the text functions count it: an invalid byte is one
// character of its own.
[[nodiscard]] inline DecodedChar DecodeChar(std::string_view text, size_t pos) {
  DecodedChar d = DecodeUtf8(text, pos);
  if (!d.valid) d.length = 1;
  return d;
}

// Writes the UTF-8 form of `cp` at `out` (room for 4 bytes); returns the end.
inline char* EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(cp, bytes));
}

// Length of the valid sequence at the start of `bytes`, or 0 when the first
// byte does not begin one. `bytes` must not be empty.
[[nodiscard]] inline size_t ValidSequenceLength(std::string_view bytes) {
  const DecodedChar d = DecodeUtf8(bytes, 0);
  return d.valid ? d.length : 0;
}

[[nodiscard]] bool IsValidUtf8(std::string_view text);

// The text with every maximal invalid subsequence replaced by U+FFFD, the
// way a WHATWG decoder (Node's Buffer#toString) reads it.
[[nodiscard]] std::string ReplaceInvalidUtf8(std::string_view text);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool IsUnicodeSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace tessera::base
