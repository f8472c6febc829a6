/*
 * Checks the UTF-8 helpers against byte strings written out by hand. The first test decodes one
 * sequence at offset 0 and compares three ways of asking for its length. The second covers whole
 * strings: validation, replacement of bad bytes and encoding from code points.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessera {
namespace {

struct DecodeRow {
  std::string_view bytes;
  char32_t code_point;
  uint8_t length;
  bool valid;
};

TEST(Utf8Test, DecodesOneSequenceOrItsMaximalInvalidSubpart) {
  const DecodeRow rows[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xC0\xAF", base::kReplacementChar, 1, false},          // overlong lead
      {"\xE0\x80\x80", base::kReplacementChar, 1, false},      // overlong second byte
      {"\xED\xA0\x80", base::kReplacementChar, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", base::kReplacementChar, 1, false},  // beyond U+10FFFF
      {"\xF5\x80", base::kReplacementChar, 1, false},
      {"\x80", base::kReplacementChar, 1, false},
      {"\xE2\x82", base::kReplacementChar, 2, false},          // cut off
      {"\xF0\x9F\x98\x41", base::kReplacementChar, 3, false},  // cut off before "A"
  };
  for (const DecodeRow& row : rows) {
    const base::DecodedChar d = base::DecodeUtf8(row.bytes, 0);
    EXPECT_EQ(d.code_point, row.code_point) << row.bytes;
    EXPECT_EQ(d.length, row.length) << row.bytes;
    EXPECT_EQ(d.valid, row.valid) << row.bytes;
    // Bad input counts as 0 here, while DecodeUtf8 reports how many bytes to replace as one unit.
    EXPECT_EQ(base::ValidSequenceLength(row.bytes), row.valid ? row.length : 0u) << row.bytes;
    // DecodeChar steps a single byte over bad input: for the cut-off E2 82 it gives 1 where
    // DecodeUtf8 gives 2.
    EXPECT_EQ(base::DecodeChar(row.bytes, 0).length, row.valid ? row.length : 1) << row.bytes;
  }
}

TEST(Utf8Test, ValidityAndReplacementAsAWhatwgDecoderReadsIt) {
  // Past the eight-byte ASCII stride and at the very end.
  EXPECT_TRUE(base::IsValidUtf8("plain ascii text, then \xE2\x82\xAC"));
  // The bad byte is the ninth, just after one full stride of eight ASCII bytes.
  EXPECT_FALSE(base::IsValidUtf8("12345678\xFF"));
  EXPECT_FALSE(base::IsValidUtf8("1234567\xE2\x82"));
  // One U+FFFD per maximal invalid subpart.
  EXPECT_EQ(base::ReplaceInvalidUtf8("a\xF0\x9F\x98z\xED\xA0\x80!"),
            "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
  // The four characters take 1, 2, 3 and 4 bytes, ten in total.
  std::string encoded;
  for (char32_t c : {U'a', U'\u00DF', U'\u1E9E', U'\U0001F600'}) base::AppendUtf8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\x9F\xE1\xBA\x9E\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tessera
