/*
 * Drives the preference, settings and handoff generation endpoints and checks both the answers and
 * the rows they leave in the store. Preferences are versioned: an edit adds a new row and links
 * the old one to it, while a delete takes the whole chain. The last test seeds a conversation
 * holding a token and shows how the stored setting and the request's own member together decide
 * whether it is redacted.
 */
#include "db/queries.h"
#include "endpoint_fixture.h"
#include "seed.h"

namespace tessera::api {
namespace {

class PreferencesEndpointTest : public EndpointTest {
 protected:
  // Returns the id as raw JSON text, a bare number that callers splice into paths and SQL without
  // quotes. The status check is an EXPECT because ASSERT only works in functions returning void.
  std::string Add(std::string_view body) {
    Response added = Call("POST", "/api/preferences", std::string(body));
    EXPECT_EQ(added.status, 201) << added.body;
    return Member(added.body, "id");
  }
};

TEST_F(PreferencesEndpointTest, AFreshStoreHasNoEntriesAndEditsKeepTheirHistory) {
  ExpectJson(Call("GET", "/api/preferences"), 200, "[]");
  const std::string rule = Add(R"({"category":"rule","content":"  Run make test.  ","repo":"shop"})");
  const std::string pref = Add(R"({"category":"preference","content":"Use tabs"})");

  // The body names only the content, so the category must be carried over from the old version
  // into the new row.
  Response edited = Call("PATCH", "/api/preferences/" + pref, R"({"content":"Use two spaces"})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  const std::string edited_id = Member(edited.body, "id");
  EXPECT_NE(edited_id, pref);
  EXPECT_EQ(TextMember(edited.body, "category"), "preference");
  // The old version is kept and points at its successor; it cannot be edited again.
  EXPECT_EQ(Count("SELECT count(*) FROM preferences WHERE id = " + pref +
                  " AND superseded_by = " + edited_id),
            1);
  EXPECT_EQ(Call("PATCH", "/api/preferences/" + pref, R"({"content":"x"})").status, 404);

  Response listed = Call("GET", "/api/preferences");
  // The leading and trailing blanks of the posted content are gone. An entry posted without a repo
  // is listed with an empty one, and superseded versions are not listed.
  EXPECT_NE(listed.body.find(R"("content":"Run make test.","repo":"shop")"), std::string::npos)
      << listed.body;
  EXPECT_NE(listed.body.find(R"("content":"Use two spaces","repo":"")"), std::string::npos);
  EXPECT_EQ(listed.body.find("Use tabs"), std::string::npos);

  // Three rows exist by now: the rule, the first version and its successor. Two deletes must clear
  // all three, and deleting an id that was never there still answers 204.
  EXPECT_EQ(Call("DELETE", "/api/preferences/" + edited_id).status, 204);
  EXPECT_EQ(Call("DELETE", "/api/preferences/" + rule).status, 204);
  EXPECT_EQ(Call("DELETE", "/api/preferences/999").status, 204);
  EXPECT_EQ(Count("SELECT count(*) FROM preferences"), 0);  // history goes with the entry
  // The search table has to be emptied along with the entries, or it would keep text of deleted
  // ones.
  EXPECT_EQ(Count("SELECT count(*) FROM preferences_fts"), 0);
}

// An id that is not a positive number, such as abc or -1, is a malformed request and gets 400. A
// well-formed id without a row, such as 42, gets 404.
TEST_F(PreferencesEndpointTest, RefusesWhatItCannotStore) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
  } cases[] = {
      {"POST", "/api/preferences", R"({"category":"wish","content":"x"})", 400},
      {"POST", "/api/preferences", R"({"category":"rule","content":"   "})", 400},
      {"POST", "/api/preferences", R"({"category":"rule","content":7})", 400},
      {"PATCH", "/api/preferences/abc", R"({"content":"x"})", 400},
      {"PATCH", "/api/preferences/42", R"({"content":"x"})", 404},
      {"DELETE", "/api/preferences/-1", "", 400},
      {"PATCH", "/api/settings", R"({"redact_handoffs":"no"})", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.target, c.body).status, c.status) << c.method << " " << c.target;
  }
}

TEST_F(PreferencesEndpointTest, RedactionFollowsTheSettingAndTheBody) {
  db::Conversation c;
  c.id = "c1";
  c.provider_id = "p1";
  c.repo = "shop";
  ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));
  // Four of the 36 filler characters are replaced by four others, so the token keeps its length:
  // the prefix plus 36 characters, 40 in all.
  const std::string key = "ghp_" + std::string(36, 'x').replace(3, 4, "7Qm2");
  db::Message m{0, "c1", "user", "push failed with GITHUB_TOKEN=" + key, "text", {}, 0};
  ASSERT_TRUE(tessera::testing::SeedMessage(*store_, m));
  // The extra text lands just before the closing brace, so it is either empty or starts with a
  // comma.
  auto generate = [&](std::string_view extra) {
    return Call("POST", "/api/handoffs/generate",
                R"({"conversation_id":"c1")" + std::string(extra) + "}");
  };

  ExpectJson(Call("GET", "/api/settings"), 200, R"({"redact_handoffs":true})");
  // Without a redact member the stored setting decides, and it is on in a fresh store. The export
  // is read before the next generation replaces it.
  Response on = generate("");
  EXPECT_EQ(on.body.find(key), std::string::npos);
  EXPECT_EQ(Member(Member(on.body, "handoff"), "redacted_count"), "1");
  EXPECT_NE(ReadExport().find("[REDACTED:github_token]"), std::string::npos);

  // The member in the body wins over the setting, for this one request.
  Response off = generate(R"(,"redact":false)");
  EXPECT_NE(TextMember(off.body, "markdown").find(key), std::string::npos);
  EXPECT_EQ(Member(Member(off.body, "handoff"), "redacted_count"), "0");

  // Now the other way round: with the setting off a plain request keeps the token, and redact true
  // in the body still removes it.
  ExpectJson(Call("PATCH", "/api/settings", R"({"redact_handoffs":false})"), 200,
             R"({"redact_handoffs":false})");
  EXPECT_NE(generate("").body.find(key), std::string::npos);
  EXPECT_EQ(generate(R"(,"redact":true)").body.find(key), std::string::npos);
}

}  // namespace
}  // namespace tessera::api
