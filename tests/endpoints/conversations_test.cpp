/*
 * Seeds rows straight into a store, passes requests to the server in process, and compares the
 * status, headers and exact body that come back. The generation tests also follow one handoff
 * through the places it ends up: the answer, the handoffs table, the export file in the working
 * directory and the download. Expected ids such as 1 or 7 rely on a store that starts empty for
 * the test. Where a test closes the store, seeding has to come first, because later queries fail.
 */
#include <thread>
#include <vector>

#include "db/queries.h"
#include "endpoint_fixture.h"
#include "seed.h"

namespace tessera::api {
namespace {

constexpr int64_t kJan15At10 = 1736935200;  // 2025-01-15 10:00:00 UTC

class ConversationEndpointsTest : public EndpointTest {
 protected:
  // Stores one conversation with a single user message, both ending at last_unix. The assertions
  // return from this helper alone, so after a failed seed the calling test is marked failed but
  // keeps running.
  void AddConversation(std::string id, std::string provider, int64_t last_unix,
                       std::string title = "title") {
    db::Conversation c;
    c.id = std::move(id);
    c.provider_id = std::move(provider);
    c.repo = "tessera";
    c.title = std::move(title);
    // Fixed at 09:00 whatever last_unix is, so started_at and last_message_at differ in the
    // expected JSON.
    c.started_at = base::UtcInstant(kJan15At10 - 3600);
    c.last_message_at = base::UtcInstant(last_unix);
    c.status = "active";
    c.token_count = 12;
    c.message_count = 1;
    c.source_file = "/logs/" + c.id + ".jsonl";
    c.source_lines = 3;
    ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));
    db::Message m;
    m.conversation_id = c.id;
    m.role = "user";
    m.content = "Please look at " + c.id;
    m.msg_type = "text";
    m.timestamp = base::UtcInstant(last_unix);
    m.token_count = 4;
    ASSERT_TRUE(tessera::testing::SeedMessage(*store_, m));
  }
};

TEST_F(ConversationEndpointsTest, ListsFilterByProviderAndAreNeverNull) {
  ExpectJson(Call("GET", "/api/conversations"), 200, "[]");
  ExpectJson(Call("GET", "/api/handoffs"), 200, "[]");
  AddConversation("old", "p1", kJan15At10);
  AddConversation("new", "p2", kJan15At10 + 86400);

  // Returns the ids in answer order. They are copied into strings because the parsed views point
  // into the parser, which dies with the call.
  auto ids = [&](const std::string& target) {
    Response response = Call("GET", target);
    EXPECT_EQ(response.status, 200) << target;
    std::vector<std::string> found;
    simdjson::dom::parser parser;
    for (simdjson::dom::element c : parser.parse(response.body).get_array()) {
      found.emplace_back(std::string_view(c["id"]));
    }
    return found;
  };
  using Ids = std::vector<std::string>;
  // The later conversation comes first although it was added second, so insertion order would not
  // pass.
  EXPECT_EQ(ids("/api/conversations"), (Ids{"new", "old"}));
  // An empty provider_id counts as no filter, not as a search for an empty provider.
  EXPECT_EQ(ids("/api/conversations?provider_id="), (Ids{"new", "old"}));
  EXPECT_EQ(ids("/api/conversations?provider_id=p1"), (Ids{"old"}));
  ExpectJson(Call("GET", "/api/conversations?provider_id=nobody"), 200, "[]");
}

TEST_F(ConversationEndpointsTest, OneConversationAndItsMessages) {
  AddConversation("c1", "p1", kJan15At10, "<b> & \u2028");
  ExpectJson(
      Call("GET", "/api/conversations/c1"), 200,
      R"({"id":"c1","provider_id":"p1","repo":"tessera","title":"\u003cb\u003e \u0026 \u2028",)"
      R"("started_at":"2025-01-15T09:00:00Z","last_message_at":"2025-01-15T10:00:00Z",)"
      R"("status":"active","token_count":12,"message_count":1,)"
      R"("source_file":"/logs/c1.jsonl","source_lines":3,"source_gone":true})");
  ExpectJson(Call("GET", "/api/conversations/c1/messages"), 200,
             R"([{"id":1,"conversation_id":"c1","role":"user","content":"Please look at c1",)"
             R"("msg_type":"text","timestamp":"2025-01-15T10:00:00Z","token_count":4}])");
  ExpectJson(Call("GET", "/api/conversations/unknown"), 404,
             R"({"error":"Conversation not found"})");
  // Ids match by exact case: c1 exists, C1 does not.
  ExpectJson(Call("GET", "/api/conversations/C1"), 404, R"({"error":"Conversation not found"})");
  // The message list does not check that the conversation exists, so an unknown id gives an empty
  // list instead of a 404.
  ExpectJson(Call("GET", "/api/conversations/unknown/messages"), 200, "[]");
}

TEST_F(ConversationEndpointsTest, StoreFailuresAnswer500WithTheStoreText) {
  ASSERT_TRUE(store_->Close());
  for (std::string target : {"/api/conversations", "/api/conversations?provider_id=p1",
                             "/api/handoffs", "/api/conversations/c1/messages"}) {
    ExpectJson(Call("GET", target), 500, R"({"error":"sql: database is closed"})");
  }
  // Any failure to read one conversation is answered as not found.
  ExpectJson(Call("GET", "/api/conversations/c1"), 404, R"({"error":"Conversation not found"})");
}

TEST_F(ConversationEndpointsTest, StatusFiguresThatCannotBeReadShowZero) {
  AddConversation("c1", "p1", kJan15At10);
  // provider_count stays 0 because naming p1 in a conversation creates no provider row.
  ExpectJson(Call("GET", "/api/status"), 200,
             R"({"conversation_count":1,"provider_count":0,"total_tokens":12})");
  // The token sum overflows: that figure alone reads 0.
  ASSERT_TRUE(store_->Exec("UPDATE conversations SET token_count = 9223372036854775807"));
  // The first row now holds the largest int64, so the 12 tokens of this second row push the sum
  // past the limit. The conversation count still reads 2.
  AddConversation("c2", "p1", kJan15At10);
  ExpectJson(Call("GET", "/api/status"), 200,
             R"({"conversation_count":2,"provider_count":0,"total_tokens":0})");
  // With the store closed, status still answers 200 with zeros, unlike the list endpoints, which
  // answer 500.
  ASSERT_TRUE(store_->Close());
  ExpectJson(Call("GET", "/api/status"), 200,
             R"({"conversation_count":0,"provider_count":0,"total_tokens":0})");
}

class GenerateEndpointTest : public ConversationEndpointsTest {
 protected:
  // Both arguments are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes. No provider p9 is seeded; generation does not need one.
  Response Generate(const std::string& conversation, const std::string& target = "p9") {
    return Call("POST", "/api/handoffs/generate",
                R"({"conversation_id":")" + conversation + R"(","target_provider_id":")" + target +
                    R"("})");
  }
};

TEST_F(GenerateEndpointTest, AnswerStoredRecordExportAndDownloadAgree) {
  AddConversation("c1", "p1", kJan15At10);
  Response generated = Generate("c1");
  ASSERT_EQ(generated.status, 200) << generated.body;
  EXPECT_EQ(generated.Header("Content-Type").value_or(""), "application/json");
  ASSERT_TRUE(generated.body.starts_with(
      R"({"download_url":"/api/handoffs/1/download","handoff":{"id":1,)"))
      << generated.body;
  EXPECT_NE(generated.body.find(R"(},"markdown":")"), std::string::npos);

  std::string handoff = Member(generated.body, "handoff");
  EXPECT_EQ(TextMember(handoff, "from_conversation_id"), "c1");
  EXPECT_EQ(TextMember(handoff, "to_provider_id"), "p9");
  EXPECT_EQ(TextMember(handoff, "status"), "completed");
  // The answer carries the zero time, while the stored row checked further down has a real
  // creation time.
  EXPECT_EQ(TextMember(handoff, "created_at"), "0001-01-01T00:00:00Z");

  std::string markdown = TextMember(generated.body, "markdown");
  EXPECT_TRUE(markdown.starts_with("## Session Handoff\n"));
  EXPECT_TRUE(markdown.ends_with("No specific rules configured for this repo.\n")) << markdown;
  EXPECT_EQ(ReadExport(), markdown);

  Response download = Call("GET", "/api/handoffs/1/download", "", std::nullopt);
  EXPECT_EQ(download.status, 200);
  // The download is the same markdown behind a three-byte UTF-8 byte order mark, which the export
  // file and the JSON answer do not have.
  EXPECT_EQ(download.body, "\xEF\xBB\xBF" + markdown);

  auto stored = db::GetHandoff(*store_, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->to_provider_id, "p9");
  EXPECT_EQ(stored->from_conversation_id, "c1");
  EXPECT_FALSE(stored->created_at.IsZero());

  Response listed = Call("GET", "/api/handoffs");
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(listed.body.starts_with(R"([{"id":1,"from_conversation_id":"c1",)"));
}

TEST_F(GenerateEndpointTest, EmptyTargetIsStoredAsEmpty) {
  AddConversation("c1", "p1", kJan15At10);
  Response generated = Generate("c1", "");
  ASSERT_EQ(generated.status, 200);
  EXPECT_EQ(TextMember(Member(generated.body, "handoff"), "to_provider_id"), "");
  EXPECT_EQ(db::GetHandoff(*store_, 1)->to_provider_id, "");
}

TEST_F(GenerateEndpointTest, UndecodableBodiesAnswer400) {
  AddConversation("c1", "p1", kJan15At10);
  // The conversation exists and this body succeeds further down, so a 400 for it comes from the
  // content type alone. It also shows that target_provider_id may be left out.
  const std::string valid = R"({"conversation_id":"c1"})";
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
  } cases[] = {
      {valid, std::nullopt},
      {valid, "text/plain"},
      {"", "application/json"},
      {"{", "application/json"},
      {valid + " {}", "application/json"},
      {R"({"conversation_id":7})", "application/json"},
      {"[]", "application/json"},
  };
  for (const auto& c : cases) {
    ExpectJson(Call("POST", "/api/handoffs/generate", c.body, c.content_type), 400,
               R"({"error":"Invalid request"})");
  }
  EXPECT_EQ(Call("POST", "/api/handoffs/generate", valid, "application/json; charset=utf-8").status,
            200);
  // Member names are matched without regard to case, unlike conversation ids.
  EXPECT_EQ(Call("POST", "/api/handoffs/generate", R"({"CONVERSATION_ID":"c1"})").status, 200);
}

TEST_F(GenerateEndpointTest, FailuresStoreNothingAndLeaveTheExportAlone) {
  { std::ofstream(ExportPath()) << "previous handoff\n"; }
  ExpectJson(Generate("unknown"), 500,
             R"({"error":"load conversation: sql: no rows in result set"})");
  // An empty object decodes well, so it gets past the 400 check and fails at loading the
  // conversation.
  ExpectJson(Call("POST", "/api/handoffs/generate", "{}"), 500,
             R"({"error":"load conversation: sql: no rows in result set"})");

  AddConversation("c1", "p1", kJan15At10);
  ASSERT_TRUE(store_->Exec(
      "CREATE TRIGGER frozen BEFORE INSERT ON handoffs BEGIN SELECT RAISE(ABORT, 'frozen'); END"));
  // The trigger aborts the insert, and its message must reach the answer. The export must still
  // hold its earlier text afterwards, so a handoff that was not stored may not replace it.
  Response refused = Generate("c1");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("frozen"), std::string::npos) << refused.body;

  EXPECT_EQ(ReadExport(), "previous handoff\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), 0);
}

TEST_F(GenerateEndpointTest, UnwritableExportStillAnswersAndStores) {
  AddConversation("c1", "p1", kJan15At10);
  // A directory occupying the export's name makes writing the file fail.
  std::filesystem::create_directory(ExportPath());
  Response generated = Generate("c1");
  EXPECT_EQ(generated.status, 200);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(ExportPath()));
  // The directory is the sole entry left, so the failed export leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

TEST_F(GenerateEndpointTest, ConcurrentGenerationsLeaveOneWholeExport) {
  constexpr int kGenerations = 6;
  for (int i = 0; i < kGenerations; ++i) {
    // Titles are padded by 0 to 250 characters, so a mixture of two exports is unlikely to match a
    // complete one.
    AddConversation("c" + std::to_string(i), "p1", kJan15At10 + i,
                    "conversation number " + std::to_string(i) + std::string(i * 50, 'x'));
  }
  // Sized before the threads start: each writes its own element and the vector never reallocates,
  // so no lock is needed.
  std::vector<std::string> markdowns(kGenerations);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGenerations; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, so the threads must be joined before the results are read.
    threads.emplace_back([&, i] {
      Response generated = Generate("c" + std::to_string(i));
      EXPECT_EQ(generated.status, 200) << generated.body;
      markdowns[i] = TextMember(generated.body, "markdown");
    });
  }
  for (auto& thread : threads) thread.join();
  // The export must equal exactly one answer; which thread wins does not matter.
  EXPECT_EQ(std::count(markdowns.begin(), markdowns.end(), ReadExport()), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), kGenerations);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

TEST_F(ConversationEndpointsTest, DownloadIdsAndBody) {
  db::Handoff h;
  h.from_conversation_id = "c1";
  // The outer whitespace includes U+3000 and U+00A0, so trimming has to go beyond ASCII. The
  // download keeps the inner blank line and ends in a single newline.
  h.summary = "\n\t \u3000## Session Handoff\n\nbody\n\n\n \u00a0";
  h.status = "completed";
  // Seven inserts give ids 1 to 7, so 7 is the newest and 8 is absent.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(db::InsertHandoff(*store_, h));

  // Leading zeros are read as decimal, and the file name uses the parsed number: 007 becomes
  // handoff_7.md.
  Response download = Call("GET", "/api/handoffs/007/download");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.Header("Content-Type").value_or(""), "text/markdown; charset=utf-8");
  EXPECT_EQ(download.Header("Content-Disposition").value_or(""),
            "attachment; filename=\"handoff_7.md\"");
  EXPECT_TRUE(download.chunked);
  EXPECT_EQ(download.body, "\xEF\xBB\xBF## Session Handoff\n\nbody\n");
  EXPECT_EQ(Call("GET", "/api/handoffs/+7/download").body, download.body);

  // None of these parse as a signed 64-bit decimal. The last two lie one beyond either limit, and
  // %37 is refused rather than decoded to 7.
  for (std::string id : {"abc", "1.0", "0x7", "+", "-", "+-7", "7a", "%37", "9223372036854775808",
                         "-9223372036854775809"}) {
    ExpectJson(Call("GET", "/api/handoffs/" + id + "/download"), 400,
               R"({"error":"Invalid handoff id"})");
  }
  // These do parse, both int64 limits included, but match no row, hence 404 instead of 400.
  for (std::string id : {"-1", "0", "8", "9223372036854775807", "-9223372036854775808"}) {
    ExpectJson(Call("GET", "/api/handoffs/" + id + "/download"), 404,
               R"({"error":"Handoff not found"})");
  }
}

}  // namespace
}  // namespace tessera::api
