// The engine's case mapping against Unicode's own table of simple mappings.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "text_internal.h"

namespace tessera::compression {
namespace {

// Debian's unicode-data package (scripts/bootstrap.sh installs it).
constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
constexpr char32_t kCodePoints = 0x110000;
constexpr char32_t kNotOneCodePoint = 0xFFFFFFFF;

struct SimpleCase {
  bool assigned = false;
  char32_t upper = 0;  // the code point itself when it has no mapping
  char32_t lower = 0;
};

char32_t Hex(const std::string& field, char32_t fallback) {
  return field.empty() ? fallback : static_cast<char32_t>(std::stoul(field, nullptr, 16));
}

// Fields: 0 code point, 1 name ("<..., First>" and "<..., Last>" bound a
// range of characters without mappings), 12 simple uppercase, 13 simple
// lowercase.
std::vector<SimpleCase> ReadUnicodeData(std::istream& in) {
  std::vector<SimpleCase> table(kCodePoints);
  for (char32_t c = 0; c < kCodePoints; ++c) table[c] = {false, c, c};
  char32_t range_first = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
    fields.resize(15);
    const char32_t c = Hex(fields[0], 0);
    if (fields[1].ends_with(", First>")) {
      range_first = c;
      continue;
    }
    if (fields[1].ends_with(", Last>")) {
      for (char32_t r = range_first; r <= c; ++r) table[r].assigned = true;
      continue;
    }
    table[c] = {true, Hex(fields[12], c), Hex(fields[13], c)};
  }
  return table;
}

// The engine's mapping of the single code point `c`.
char32_t MapOne(std::string (*map)(std::string_view), char32_t c) {
  std::string text;
  base::AppendUtf8(text, c);
  const std::string mapped = map(text);
  const base::DecodedChar d = base::DecodeUtf8(mapped, 0);
  return d.valid && d.length == mapped.size() ? d.code_point : kNotOneCodePoint;
}

// utf8proc and the installed UnicodeData.txt may be of different Unicode
// versions. A code point assigned in only one of them is left out: the
// engine can only map what utf8proc knows, and a character the data file
// does not know has no mapping there to compare with. Surrogates are not
// characters in UTF-8 and are left out too.
TEST(CaseMapping, SimpleMappingsOfEveryCodePoint) {
  std::ifstream in(kUnicodeData);
  if (!in) GTEST_SKIP() << kUnicodeData << " is absent: install the Debian package unicode-data";
  const std::vector<SimpleCase> table = ReadUnicodeData(in);
  ASSERT_TRUE(table[0xDF].assigned && table[0x1E9E].lower == 0xDF) << "unreadable " << kUnicodeData;

  size_t compared = 0;
  std::vector<std::string> wrong;
  for (char32_t c = 0; c < kCodePoints; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool known_to_utf8proc =
        utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_CN;
    if (!table[c].assigned || !known_to_utf8proc) continue;
    ++compared;
    const char32_t upper = MapOne(ToUpper, c);
    const char32_t lower = MapOne(ToLower, c);
    if (upper != table[c].upper || lower != table[c].lower) {
      const auto hex = [](char32_t v) { return fmt::format("{:04X}", static_cast<uint32_t>(v)); };
      wrong.push_back(fmt::format("U+{}: upper {} (want {}), lower {} (want {})", hex(c),
                                  hex(upper), hex(table[c].upper), hex(lower),
                                  hex(table[c].lower)));
    }
  }
  // Unicode 15 assigns about 150,000 code points outside the surrogates.
  EXPECT_GT(compared, 100000u);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " differ, the first: " << wrong.front();
}

// Runs without the data file too: ß, the one mapping utf8proc 2.8 adds.
TEST(CaseMapping, SharpSHasNoUpperCaseForm) {
  EXPECT_EQ(ToUpper("straße ßeta"), "STRAßE ßETA");
  EXPECT_EQ(ToLower("STRAẞE"), "straße");
  EXPECT_EQ(NormalizeForSimilarity("STRAẞE"), "straße");
}

}  // namespace
}  // namespace tessera::compression
