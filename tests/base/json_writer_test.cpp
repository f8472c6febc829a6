/*
 * Checks the text that base::JsonWriter builds from strings, numbers, instants and nested
 * containers. Calls append to one writer, and Take, called on a moved writer, yields either the
 * finished text or the error. Quoted and Number do this for a single value so that tables can
 * compare plain strings, while the later tests drive a writer step by step. A value that cannot be
 * written does not stop the calls after it; the error comes out at the end.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tessera {
namespace {

std::string Quoted(std::string_view text) {
  base::JsonWriter writer;
  writer.String(text);
  return std::move(writer).Take().value();
}

// Folds a failure into the returned string, so that good values and errors can be checked with the
// same comparison.
std::string Number(double value) {
  base::JsonWriter writer;
  writer.Double(value);
  auto text = std::move(writer).Take();
  return text ? *text : "failed: " + text.error().message;
}

TEST(JsonWriterTest, StringEscapes) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1b\x1f", 6), R"("\u0000\u0001\u0008\u000c\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"é 日本 😀 \uFFFD", "\"é 日本 😀 \uFFFD\""},
  };
  for (const auto& row : rows) EXPECT_EQ(Quoted(row.in), row.out) << row.in;
}

TEST(JsonWriterTest, InvalidUtf8BecomesOneReplacementPerByte) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Each bad byte is replaced by itself, so a four-byte sequence that lacks its last byte gives
  // three replacements. Reading resumes at the next byte, which is why the "(" after \xc3
  // survives.
  const Row rows[] = {
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut short
      {"\xc3(", R"("\ufffd(")"},                              // bad continuation
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // 4-byte sequence cut short
      {"ok\x80ok", R"("ok\ufffdok")"},
  };
  for (const auto& row : rows) EXPECT_EQ(Quoted(row.in), row.out);
}

TEST(JsonWriterTest, FloatsShortestWithExponentOnlyAtTheEnds) {
  struct Row {
    double in;
    std::string out;
  };
  // Plain decimals reach from 0.000001 up to, but not including, 1e21; outside that range an
  // exponent appears, with a plus sign when it is positive. Only the digits needed to read the
  // value back are written, so 123456789012345678901.0 keeps 17 digits and is padded with zeros.
  // Negative zero keeps its sign.
  const Row rows[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& row : rows) EXPECT_EQ(Number(row.in), row.out) << row.out;
}

TEST(JsonWriterTest, FloatsReadBackExactly) {
  // The fixed start value gives the same sequence on each run. It must not be zero, because the
  // shifts and XORs below would then yield zero forever.
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double value;
    // Copying raw bits spreads the values over the whole range of exponents. Patterns that form
    // NaN or infinity are skipped, since Number returns an error text for them.
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = Number(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(JsonWriterTest, NonFiniteNumbersFailTheWriter) {
  EXPECT_EQ(Number(std::nan("")), "failed: json: unsupported value: NaN");
  EXPECT_EQ(Number(std::numeric_limits<double>::infinity()),
            "failed: json: unsupported value: +Inf");
  EXPECT_EQ(Number(-std::numeric_limits<double>::infinity()),
            "failed: json: unsupported value: -Inf");

  // The failure sticks however much is written after it.
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("ratio", std::nan(""));
  writer.Field("after", "text");
  writer.EndObject();
  EXPECT_FALSE(writer.Ok());
  EXPECT_FALSE(std::move(writer).Take().has_value());
}

TEST(JsonWriterTest, InstantsAsRfc3339AndUnwritableOnesFail) {
  base::JsonWriter writer;
  writer.BeginArray();
  writer.Time(base::ZeroInstant());
  writer.Time(base::UtcInstant(1736937000, 123'000'000));
  writer.EndArray();
  EXPECT_EQ(std::move(writer).Take().value(),
            R"(["0001-01-01T00:00:00Z","2025-01-15T10:30:00.123Z"])");

  base::JsonWriter far;
  far.Time(base::UtcInstant(253402300800));  // year 10000
  auto failed = std::move(far).Take();
  ASSERT_FALSE(failed.has_value());
  // Looks for part of the message only, so text around it may differ.
  EXPECT_NE(failed.error().message.find("year outside of range [0,9999]"), std::string::npos);
}

TEST(JsonWriterTest, NestingPlacesCommasAndColons) {
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Key("list");
  writer.BeginArray();
  // The minimum is computed because 9223372036854775808 does not fit a signed 64-bit literal.
  writer.Int(-9223372036854775807 - 1);
  writer.Bool(true);
  writer.Null();
  writer.BeginObject();
  writer.EndObject();
  writer.BeginArray();
  writer.EndArray();
  writer.EndArray();
  writer.Field("n", 42);
  writer.Key("raw");
  // Raw text goes in without quotes or escapes, but still takes its place after the key's colon.
  writer.Raw(R"({"x":1})");
  writer.EndObject();
  EXPECT_EQ(std::move(writer).Take().value(),
            R"({"list":[-9223372036854775808,true,null,{},[]],"n":42,"raw":{"x":1}})");
}

TEST(JsonWriterTest, SortedObjectOrdersKeysByBytes) {
  base::JsonWriter writer;
  // The order is by unsigned byte: "Z" (0x5a) precedes "a" (0x61), "al" precedes the longer
  // "alpha", and 0xc3 follows all ASCII. Values are given as callbacks, so each can be written
  // when its key's turn comes.
  base::WriteSortedObject(writer, {
                                {"zeta", [](base::JsonWriter& w) { w.Int(1); }},
                                {"Zeta", [](base::JsonWriter& w) { w.Int(2); }},
                                {"alpha", [](base::JsonWriter& w) { w.String("<a>"); }},
                                {"\xc3\xa9", [](base::JsonWriter& w) { w.Null(); }},
                                {"al", [](base::JsonWriter& w) { w.Bool(false); }},
                            });
  EXPECT_EQ(std::move(writer).Take().value(),
            "{\"Zeta\":2,\"al\":false,\"alpha\":\"\\u003ca\\u003e\",\"zeta\":1,\"\xc3\xa9\":null}");
}

}  // namespace
}  // namespace tessera
