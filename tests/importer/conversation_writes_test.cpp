// The conversation and message writes on a borrowed connection.

#include "db/conversation_writes.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tessera {
namespace {

Conversation conversation(const std::string& id, const std::string& source_file) {
  Conversation c;
  c.ID = id;
  c.ProviderID = "p1";
  c.Repo = "shop";
  c.Title = "first title";
  c.StartedAt = UtcInstant(1736937000);
  c.LastMessageAt = UtcInstant(1736937060);
  c.Status = "active";
  c.TokenCount = 10;
  c.MessageCount = 2;
  c.SourceFile = source_file;
  c.SourceLines = 4;
  return c;
}

class ConversationWritesTest : public testing::StoreFixture {
 protected:
  db::Conn conn() {
    auto borrowed = store_->Borrow();
    EXPECT_TRUE(borrowed);
    return std::move(*borrowed);
  }
};

TEST_F(ConversationWritesTest, UpsertRefreshesOnlyTheRunningFigures) {
  auto c = conn();
  ASSERT_TRUE(db::UpsertConversation(c, conversation("c1", "/logs/a.jsonl")));
  Conversation later = conversation("c1", "/logs/other.jsonl");
  later.ProviderID = "p2";
  later.Title = "second title";
  later.Status = "archived";
  later.StartedAt = UtcInstant(1);
  later.LastMessageAt = UtcInstant(1736940000);
  later.TokenCount = 25;
  later.MessageCount = 5;
  later.SourceLines = 9;
  ASSERT_TRUE(db::UpsertConversation(c, later));

  auto stored = db::GetConversation(*store_, "c1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ProviderID, "p1");
  EXPECT_EQ(stored->Title, "first title");
  EXPECT_EQ(stored->Status, "active");
  EXPECT_EQ(stored->StartedAt, UtcInstant(1736937000));
  EXPECT_EQ(stored->SourceFile, "/logs/a.jsonl");
  EXPECT_EQ(stored->LastMessageAt, UtcInstant(1736940000));
  EXPECT_EQ(stored->TokenCount, 25);
  EXPECT_EQ(stored->MessageCount, 5);
  EXPECT_EQ(stored->SourceLines, 9);
}

TEST_F(ConversationWritesTest, SourceFilesStayUnique) {
  auto c = conn();
  ASSERT_TRUE(db::UpsertConversation(c, conversation("c1", "/logs/a.jsonl")));
  auto clash = db::UpsertConversation(c, conversation("c2", "/logs/a.jsonl"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message,
            "constraint failed: UNIQUE constraint failed: conversations.source_file (2067)");
  EXPECT_EQ(*db::GetSourceLines(c, "/logs/a.jsonl"), 4);
  EXPECT_EQ(*db::GetSourceLines(c, "/logs/A.jsonl"), 0);
  EXPECT_EQ(*db::GetSourceLines(c, "/logs/never.jsonl"), 0);
}

TEST_F(ConversationWritesTest, LookupsForTheSessionGate) {
  auto c = conn();
  db::ConversationWrites writes(c);
  ASSERT_TRUE(writes.UpsertConversation(conversation("c1", "/logs/a.jsonl")));
  auto found = writes.FindBySourceFile("/logs/a.jsonl");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->ID, "c1");
  EXPECT_EQ((*found)->SourceLines, 4);
  EXPECT_EQ((*found)->MessageCount, 2);
  EXPECT_FALSE(*writes.FindBySourceFile("/logs/b.jsonl"));
  EXPECT_EQ(*writes.SourceFileOf("c1"), std::optional<std::string>("/logs/a.jsonl"));
  EXPECT_FALSE(*writes.SourceFileOf("c2"));
  EXPECT_TRUE(*writes.ProviderExists(provider_.ID));
  EXPECT_FALSE(*writes.ProviderExists("gone"));
}

TEST_F(ConversationWritesTest, MessagesAreAppendedAndIndexed) {
  auto c = conn();
  db::ConversationWrites writes(c);
  Message m;
  m.ConversationID = "c1";
  m.Role = "user";
  m.Content = "refactor the parser";
  m.MsgType = "text";
  m.Timestamp = UtcInstant(1736937000, 123000000);
  m.TokenCount = 4;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writes.InsertMessage(m));
  auto stored = db::GetMessages(*store_, "c1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_LT((*stored)[0].ID, (*stored)[1].ID);
  EXPECT_EQ((*stored)[2].Content, "refactor the parser");
  EXPECT_EQ((*stored)[2].Timestamp, m.Timestamp);
  EXPECT_EQ((*stored)[2].TokenCount, 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'parser'"), 3);
}

TEST_F(ConversationWritesTest, AFailedGateReadIsAnErrorNotZero) {
  auto c = conn();
  ASSERT_TRUE(c.Exec("ALTER TABLE conversations RENAME TO conversations_gone"));
  auto lines = db::GetSourceLines(c, "/logs/a.jsonl");
  ASSERT_FALSE(lines);
  EXPECT_NE(lines.error().message.find("no such table: conversations"), std::string::npos);
}

}  // namespace
}  // namespace tessera
