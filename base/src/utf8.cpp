/*
 * Checks text, or rebuilds it with replacement characters, one DecodeUtf8 step at a time.
 */
#include "base/utf8.h"

#include <cstring>

namespace tessera::base {

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // Skip ASCII eight bytes at a time: most text is mostly ASCII.
    if (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // The mask picks the top bit of every byte, so the test holds in either byte order.
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    const DecodedChar d = DecodeUtf8(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar d = DecodeUtf8(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      AppendUtf8(out, kReplacementChar);
    }
    // The length must be at least 1 for an invalid sequence too, or the loop would not end.
    pos += d.length;
  }
  return out;
}

}  // namespace tessera::base
