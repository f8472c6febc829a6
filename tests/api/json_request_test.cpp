/*
 * Checks how a JSON request body is decoded into variables owned by the caller, from the
 * Content-Type check through field matching to the errors. Most cases go through Decode, which
 * binds the members of a Body to JSON names and hands back the status of DecodeJsonObject. Rows
 * that expect success start from a prefilled Body, so a field that was left alone can be told from
 * one that was written. The last test goes one level up to DecodeJsonBody, which also looks at the
 * request's headers.
 */
#include "api/json_request.h"

#include <gtest/gtest.h>

namespace tessera::api {
namespace {

struct Body {
  std::string name;
  std::string id;
  int64_t count = 0;
  bool active = false;
};

// Binds the members by pointer, so a successful decode writes straight into `body`. The JSON name
// of `active` is "is_active", not the member's own name.
base::Status Decode(std::string_view json, Body& body) {
  return DecodeJsonObject(json, {{"name", &body.name},
                                 {"id", &body.id},
                                 {"count", &body.count},
                                 {"is_active", &body.active}});
}

TEST(JsonContentTypeTest, EndsInJsonAfterCuttingParameters) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/vnd.api+json", true},
      {"text/json;", true},
      {"application/json ; charset=utf-8", false},  // the space stays before the cut
      {"application/jsonp", false},
      {"text/plain; type=json", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"text/xml", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [type, expected] : cases) {
    // "(absent)" is only a label for the trace. The nullopt itself is passed on below, so a
    // missing header and an empty one are separate cases.
    SCOPED_TRACE(std::string(type.value_or("(absent)")));
    EXPECT_EQ(IsJsonContentType(type), expected);
  }
}

TEST(JsonDecodeTest, FillsFieldsByName) {
  const struct {
    std::string json;
    Body expected;
  } cases[] = {
      {R"({"name":"Codex","id":"p1","count":-9223372036854775808,"is_active":true})",
       {"Codex", "p1", INT64_MIN, true}},
      {R"({"NAME":"upper","Is_Active":false,"count":9223372036854775807})",
       {"upper", "kept", INT64_MAX, false}},
      {R"( {"unknown":{"deep":[1,{"x":null}]},"name":"a\u003c\"\u00e9\ud83d\ude00"} )",
       {"a<\"\u00e9\U0001F600", "kept", 7, true}},
      {R"({"name":null,"count":null,"is_active":null})", {"prior", "kept", 7, true}},
      {R"({"name":"first","Name":"second"})", {"second", "kept", 7, true}},
      {R"({})", {"prior", "kept", 7, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // These values show what counts as a write. A null or a missing key leaves them, so `{}`
    // yields them all unchanged, while a repeated key overwrites even in another case: "second"
    // replaces "first".
    Body body{"prior", "kept", 7, true};
    base::Status status = Decode(c.json, body);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(body.name, c.expected.name);
    EXPECT_EQ(body.id, c.expected.id);
    EXPECT_EQ(body.count, c.expected.count);
    EXPECT_EQ(body.active, c.expected.active);
  }
}

TEST(JsonDecodeTest, ExactNameWinsOverCaseFold) {
  std::string lower;
  std::string upper;
  auto decode = [&](std::string_view json) {
    return DecodeJsonObject(json, {{"key", &lower}, {"Key", &upper}});
  };
  // "Key" matches its own entry exactly. "KEY" matches neither exactly and lands in `lower`, the
  // entry listed first, without overwriting `upper`.
  ASSERT_TRUE(decode(R"({"Key":"exact-upper","KEY":"folded"})"));
  EXPECT_EQ(upper, "exact-upper");
  EXPECT_EQ(lower, "folded");
}

TEST(JsonDecodeTest, RejectsUnusableBodies) {
  // Types are not coerced: 1.0 and 1e3 are whole numbers but still fail for an integer, as does
  // one past INT64_MAX. A lone surrogate fails the body even under an unknown key.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"name":"a",})",
      R"({"name":"a"} x)",
      R"({}{})",
      "[]",
      R"("text")",
      "null",
      "1",
      R"({"name":5})",
      R"({"name":["a"]})",
      R"({"count":"5"})",
      R"({"count":1.5})",
      R"({"count":1.0})",
      R"({"count":1e3})",
      R"({"count":9223372036854775808})",
      R"({"count":true})",
      R"({"is_active":"true"})",
      R"({"is_active":1})",
      "{\"name\":\"\xff\"}",
      R"({"name":"\ud800"})",
      R"({"unknown":"\udc00x"})",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    Body body;
    EXPECT_FALSE(Decode(json, body));
  }
}

TEST(JsonDecodeTest, TextParserSeesTheStringAndCanFail) {
  std::string seen;
  JsonTextParser parse = [&](std::string_view text) -> base::Status {
    seen = text;
    if (text == "bad") return base::Fail("parsing time \"bad\"");
    return {};
  };
  EXPECT_TRUE(
      DecodeJsonObject(R"({"created_at":"2025-01-15T10:30:00Z"})", {{"created_at", parse}}));
  EXPECT_EQ(seen, "2025-01-15T10:30:00Z");
  base::Status failed = DecodeJsonObject(R"({"created_at":"bad"})", {{"created_at", parse}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "parsing time \"bad\"");
  // `parse` accepts everything but "bad", so this failure comes from the value being a number and
  // not a string.
  EXPECT_FALSE(DecodeJsonObject(R"({"created_at":0})", {{"created_at", parse}}));
}

TEST(JsonDecodeTest, BodyNeedsAJsonContentType) {
  Request request;
  request.body = R"({"name":"x"})";
  std::string name;
  EXPECT_FALSE(DecodeJsonBody(request, {{"name", &name}}));
  request.headers = {{"Content-Type", "text/plain"}};
  EXPECT_FALSE(DecodeJsonBody(request, {{"name", &name}}));
  EXPECT_EQ(name, "");
  // The lower-case header name is found too, and the charset parameter does not get in the way.
  request.headers = {{"content-type", "application/json; charset=utf-8"}};
  EXPECT_TRUE(DecodeJsonBody(request, {{"name", &name}}));
  EXPECT_EQ(name, "x");
}

}  // namespace
}  // namespace tessera::api
