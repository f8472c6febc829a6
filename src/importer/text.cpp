/*
 * Compares and tidies UTF-8 text: EqualFold walks two strings in step and folds both characters
 * where they differ, while CollapseSpace rebuilds a text from its words.
 */
#include "importer/text.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace tessera::importer {
namespace {

char32_t FoldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // Lowering first and then raising joins variants of a letter: σ, ς and Σ all end as Σ.
  const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c));
  return static_cast<char32_t>(utf8proc_toupper(lower));
}

}  // namespace

std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view word : compression::SplitWords(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const base::DecodedChar ra = base::DecodeChar(a, i);
    const base::DecodedChar rb = base::DecodeChar(b, j);
    if (!ra.valid || !rb.valid) {
      // Invalid bytes match only themselves.
      if (a.substr(i, ra.length) != b.substr(j, rb.length)) return false;
    } else if (ra.code_point != rb.code_point &&
               FoldRune(ra.code_point) != FoldRune(rb.code_point)) {
      return false;
    }
    // The two indexes can move apart, since the cases of a letter may differ in size: Ⱥ takes two
    // bytes, its lower case ⱥ three.
    i += ra.length;
    j += rb.length;
  }
  return i == a.size() && j == b.size();
}

}  // namespace tessera::importer
