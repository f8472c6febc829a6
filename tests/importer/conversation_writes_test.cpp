// The conversation and message writes on a borrowed connection.

#include "db/conversation_writes.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tessera {
namespace {

// Checks the conversation and message writes by running them on one borrowed connection and
// reading the rows back, through the same object or through the store's own queries. Conversations
// come from a builder that varies just the id and source file, and a test changes further fields
// when it wants to see which are kept. The fixture gives each test a store holding a single
// provider, so ids and paths can repeat from test to test.
db::Conversation MakeConversation(const std::string& id, const std::string& source_file) {
  db::Conversation c;
  c.id = id;
  c.provider_id = "p1";
  c.repo = "shop";
  c.title = "first title";
  c.started_at = base::UtcInstant(1736937000);
  c.last_message_at = base::UtcInstant(1736937060);
  c.status = "active";
  c.token_count = 10;
  c.message_count = 2;
  c.source_file = source_file;
  c.source_lines = 4;
  return c;
}

class ConversationWritesTest : public testing::StoreFixture {
 protected:
  // Moves the connection out of the borrow result, so the test's local variable owns it until the
  // test body ends.
  db::Conn OpenConn() {
    auto borrowed = store_->Borrow();
    EXPECT_TRUE(borrowed);
    return std::move(*borrowed);
  }
};

TEST_F(ConversationWritesTest, UpsertRefreshesOnlyTheRunningFigures) {
  auto c = OpenConn();
  db::ConversationWrites writes(c);
  ASSERT_TRUE(writes.UpsertConversation(MakeConversation("c1", "/logs/a.jsonl")));
  db::Conversation later = MakeConversation("c1", "/logs/other.jsonl");
  later.provider_id = "p2";
  later.title = "second title";
  later.status = "archived";
  // Earlier than the stored start, so a write that kept the smaller of the two values would fail
  // the check below.
  later.started_at = base::UtcInstant(1);
  later.last_message_at = base::UtcInstant(1736940000);
  later.token_count = 25;
  later.message_count = 5;
  later.source_lines = 9;
  ASSERT_TRUE(writes.UpsertConversation(later));

  auto stored = db::GetConversation(*store_, "c1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->provider_id, "p1");
  EXPECT_EQ(stored->title, "first title");
  EXPECT_EQ(stored->status, "active");
  EXPECT_EQ(stored->started_at, base::UtcInstant(1736937000));
  EXPECT_EQ(stored->source_file, "/logs/a.jsonl");
  EXPECT_EQ(stored->last_message_at, base::UtcInstant(1736940000));
  // Figures are replaced, not added up: 10 tokens and then 25 leave 25, not 35.
  EXPECT_EQ(stored->token_count, 25);
  EXPECT_EQ(stored->message_count, 5);
  EXPECT_EQ(stored->source_lines, 9);
}

TEST_F(ConversationWritesTest, SourceFilesStayUnique) {
  auto c = OpenConn();
  db::ConversationWrites writes(c);
  ASSERT_TRUE(writes.UpsertConversation(MakeConversation("c1", "/logs/a.jsonl")));
  // A new id with a path already taken is an error, not an update of c1, even though a repeated id
  // is accepted.
  auto clash = writes.UpsertConversation(MakeConversation("c2", "/logs/a.jsonl"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message,
            "constraint failed: UNIQUE constraint failed: conversations.source_file (2067)");
  EXPECT_EQ(*writes.GetSourceLines("/logs/a.jsonl"), 4);
  // Paths are compared with case, and a path without a row reads as 0 lines, not as an error.
  EXPECT_EQ(*writes.GetSourceLines("/logs/A.jsonl"), 0);
  EXPECT_EQ(*writes.GetSourceLines("/logs/never.jsonl"), 0);
}

TEST_F(ConversationWritesTest, LookupsForTheSessionGate) {
  auto c = OpenConn();
  db::ConversationWrites writes(c);
  ASSERT_TRUE(writes.UpsertConversation(MakeConversation("c1", "/logs/a.jsonl")));
  auto found = writes.FindBySourceFile("/logs/a.jsonl");
  // Two layers: the outer result says whether the query ran, the inner optional whether a row was
  // found.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "c1");
  EXPECT_EQ((*found)->source_lines, 4);
  EXPECT_EQ((*found)->message_count, 2);
  EXPECT_FALSE(*writes.FindBySourceFile("/logs/b.jsonl"));
  EXPECT_EQ(*writes.SourceFileOf("c1"), std::optional<std::string>("/logs/a.jsonl"));
  EXPECT_FALSE(*writes.SourceFileOf("c2"));
  EXPECT_TRUE(*writes.ProviderExists(provider_.id));
  EXPECT_FALSE(*writes.ProviderExists("gone"));
}

TEST_F(ConversationWritesTest, MessagesAreAppendedAndIndexed) {
  auto c = OpenConn();
  db::ConversationWrites writes(c);
  db::Message m;
  // This test stores no conversation c1, so the insert has to work without one.
  m.conversation_id = "c1";
  m.role = "user";
  m.content = "refactor the parser";
  m.msg_type = "text";
  m.timestamp = base::UtcInstant(1736937000, 123000000);
  m.token_count = 4;
  // The same message three times must give three rows: nothing is dropped as a duplicate.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writes.InsertMessage(m));
  auto stored = db::GetMessages(*store_, "c1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_LT((*stored)[0].id, (*stored)[1].id);
  EXPECT_EQ((*stored)[2].content, "refactor the parser");
  EXPECT_EQ((*stored)[2].timestamp, m.timestamp);
  EXPECT_EQ((*stored)[2].token_count, 4);
  // The full-text table must follow the inserts with no extra call from the writer.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'parser'"), 3);
}

TEST_F(ConversationWritesTest, AFailedGateReadIsAnErrorNotZero) {
  auto c = OpenConn();
  // Takes the table away so that the query itself fails. Since 0 already means a path without a
  // row, a failure read as 0 would make a stored file look new.
  ASSERT_TRUE(c.Exec("ALTER TABLE conversations RENAME TO conversations_gone"));
  auto lines = db::ConversationWrites(c).GetSourceLines("/logs/a.jsonl");
  ASSERT_FALSE(lines);
  EXPECT_NE(lines.error().message.find("no such table: conversations"), std::string::npos);
}

}  // namespace
}  // namespace tessera
