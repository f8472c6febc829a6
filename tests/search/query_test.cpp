#include "search/query.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::search {
namespace {

struct Case {
  std::string typed;
  std::string expression;  // empty: the query is refused
};

// What users type, including what would be the engine's own syntax if it
// reached it unquoted.
TEST(BuildMatchExpression, QuotesEveryTermAndKeepsOnlyTheQueryLanguage) {
  const Case cases[] = {
      {"migration", R"q(("migration"))q"},
      {"fix  migration", R"q(("fix" AND "migration"))q"},
      {R"q("exact phrase")q", R"q(("exact phrase"))q"},
      {"prefix*", R"q(("prefix"*))q"},
      {R"q("src/api"*)q", R"q(("src/api"*))q"},
      {"a OR b c", R"q((("a" OR "b") AND "c"))q"},
      {"a OR b OR c", R"q((("a" OR "b" OR "c")))q"},
      {"keep -word", R"q(("keep") NOT "word")q"},
      {"NOT word keep", R"q(("keep") NOT "word")q"},
      {R"q(keep -"two words")q", R"q(("keep") NOT "two words")q"},
      {"a AND b", R"q(("a" AND "b"))q"},
      {"or and not", R"q(("or" AND "and" AND "not"))q"},
      // Operators with nothing to join are dropped.
      {"OR a", R"q(("a"))q"},
      {"a OR", R"q(("a"))q"},
      {"a OR -b", R"q(("a") NOT "b")q"},
      // A quote left open runs to the end; quotes inside words split them.
      {R"q(say "hello wor)q", R"q(("say" AND "hello wor"))q"},
      {R"q(foo"bar)q", R"q(("foo" AND "bar"))q"},
      {R"q(he said ""quoted"")q", R"q(("he" AND "said" AND "quoted"))q"},
      // The engine's syntax typed by a user is text.
      {"content:secret", R"q(("content:secret"))q"},
      {"NEAR(a b, 2)", R"q(("NEAR(a" AND "b," AND "2)"))q"},
      {"^start {col}: x", R"q(("^start" AND "{col}:" AND "x"))q"},
      {"x*y", R"q(("x*y"))q"},
      // Identifiers and paths stay one term (the engine makes them phrases).
      {"handoff_export.md", R"q(("handoff_export.md"))q"},
      {"src/api/server.go CountTokens", R"q(("src/api/server.go" AND "CountTokens"))q"},
      // Control bytes separate terms; non-ASCII letters are words.
      {std::string("a\0b\tc", 5), R"q(("a" AND "b" AND "c"))q"},
      {"café 日本語", R"q(("café" AND "日本語"))q"},
      // Refused: nothing to look for.
      {"", ""},
      {"   \t ", ""},
      {"OR", ""},
      {"AND OR NOT", ""},
      {"-foo", ""},
      {"NOT foo", ""},
      {"- - -", ""},
      {R"q(")q", ""},
      {R"q("")q", ""},
      {"* ** ()", ""},
  };
  for (const Case& c : cases) {
    auto built = BuildMatchExpression(c.typed);
    if (c.expression.empty()) {
      ASSERT_FALSE(built) << c.typed << " gave " << *built;
      EXPECT_EQ(built.error().kind, base::ErrorKind::kInvalidInput);
      EXPECT_FALSE(built.error().message.empty());
    } else {
      ASSERT_TRUE(built) << c.typed << ": " << built.error().message;
      EXPECT_EQ(*built, c.expression) << c.typed;
    }
  }
}

TEST(BuildMatchExpression, RefusesOversizedQueriesWithTheirReason) {
  auto long_query = BuildMatchExpression(std::string(kMaxQueryBytes + 1, 'a'));
  ASSERT_FALSE(long_query);
  EXPECT_NE(long_query.error().message.find("too long"), std::string::npos);

  std::string many;
  for (size_t k = 0; k <= kMaxTerms; ++k) many += "w" + std::to_string(k) + " ";
  auto too_many = BuildMatchExpression(many);
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("too many terms"), std::string::npos);

  EXPECT_EQ(BuildMatchExpression("only -exclusions").value_or(""), R"q(("only") NOT "exclusions")q");
  auto excluded = BuildMatchExpression("-only -exclusions");
  ASSERT_FALSE(excluded);
  EXPECT_NE(excluded.error().message.find("exclude"), std::string::npos);
}

}  // namespace
}  // namespace tessera::search
