/*
 * Stores conversations, messages and handoffs through the query functions and reads them back, to
 * pin down which values survive a rewrite, how rows are ordered and how failures look. Each test
 * seeds its own rows through store_ and then queries them. Lookups of one record by id report a
 * missing row as an error, while lists come back empty and the source line figure becomes 0. Tests
 * that need a failing database close the store, after which queries on it return errors, so
 * closing comes after the other checks.
 */
#include "db/queries.h"
#include "seed.h"
#include "test_store.h"

namespace tessera::db {
namespace {

using testing::SeedConversation;
using testing::SeedMessage;

// Base for the times below; adding kDay gives 2025-01-16 10:00:00 UTC.
constexpr int64_t kJan15At10 = 1736935200;  // 2025-01-15 10:00:00 UTC
constexpr int64_t kDay = 86400;

// The source file is derived from the id, so different ids also get different files. That matters
// because a source file may occur once in the table; a test that wants a clash sets source_file
// itself. The id is copied into the record, not moved, because it is needed again for the path.
db::Conversation MakeConversation(std::string id, std::string provider, base::Instant last) {
  db::Conversation c;
  c.id = id;
  c.provider_id = std::move(provider);
  c.repo = "tessera";
  c.title = "first title";
  c.started_at = base::UtcInstant(kJan15At10 - 3600);
  c.last_message_at = last;
  c.status = "active";
  c.token_count = 100;
  c.message_count = 4;
  c.source_file = "/logs/" + id + ".jsonl";
  c.source_lines = 10;
  return c;
}

// Leaves the id alone, since the database assigns it. The conversation need not exist: the message
// test stores rows for c1 and c2 without seeding either.
db::Message MakeMessage(std::string conversation, std::string content, base::Instant at) {
  db::Message m;
  m.conversation_id = std::move(conversation);
  m.role = "assistant";
  m.content = std::move(content);
  m.msg_type = "text";
  m.timestamp = at;
  m.token_count = 3;
  return m;
}

// Keeps the order of the list, so comparing the result checks the sorting too.
std::vector<std::string> Ids(const std::vector<db::Conversation>& list) {
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.id);
  return ids;
}

using ConversationQueriesTest = StoreTest;

// Writing an id again updates the row in place. The provider, repo, title, status, start time and
// source file stay as first written, while the last message time, both counts and the source lines
// take the new values. Counts are replaced, not added up: 100 followed by 180 gives 180.
TEST_F(ConversationQueriesTest, UpsertRefreshesCountsAndKeepsFirstValues) {
  db::Conversation first = MakeConversation("c1", "p1", base::UtcInstant(kJan15At10));
  ASSERT_TRUE(SeedConversation(*store_, first));

  db::Conversation again = first;
  again.provider_id = "p2";
  again.repo = "elsewhere";
  again.title = "second title";
  again.status = "archived";
  again.started_at = base::UtcInstant(kJan15At10 + kDay);
  // The extra quarter second shows that fractions of a second survive storage.
  again.last_message_at = base::UtcInstant(kJan15At10 + kDay, 250000000);
  again.token_count = 180;
  again.message_count = 7;
  again.source_file = "/logs/moved.jsonl";
  again.source_lines = 25;
  ASSERT_TRUE(SeedConversation(*store_, again));

  auto stored = GetConversation(*store_, "c1");
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->provider_id, "p1");
  EXPECT_EQ(stored->repo, "tessera");
  EXPECT_EQ(stored->title, "first title");
  EXPECT_EQ(stored->status, "active");
  EXPECT_EQ(stored->started_at, first.started_at);
  EXPECT_EQ(stored->source_file, "/logs/c1.jsonl");
  EXPECT_EQ(stored->last_message_at, again.last_message_at);
  EXPECT_EQ(stored->token_count, 180);
  EXPECT_EQ(stored->message_count, 7);
  EXPECT_EQ(stored->source_lines, 25);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 1);
}

// The update in place goes by conversation id. A new id with a known source file is therefore no
// update but a breach of the unique constraint, and nothing of it is written: c1 keeps its 10
// lines, not 99, and c2 does not exist.
TEST_F(ConversationQueriesTest, SourceFileBelongsToOneConversation) {
  ASSERT_TRUE(SeedConversation(*store_, MakeConversation("c1", "p1", base::UtcInstant(kJan15At10))));
  db::Conversation clash = MakeConversation("c2", "p1", base::UtcInstant(kJan15At10));
  clash.source_file = "/logs/c1.jsonl";
  clash.source_lines = 99;
  auto written = SeedConversation(*store_, clash);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "constraint failed: UNIQUE constraint failed: conversations.source_file (2067)");
  // The fallback of -1 sets a failed query apart from the 0 that stands for an unknown file.
  EXPECT_EQ(GetSourceLines(*store_, "/logs/c1.jsonl").value_or(-1), 10);
  EXPECT_FALSE(GetConversation(*store_, "c2"));
}

TEST_F(ConversationQueriesTest, SourceLinesOfAnExactPathOrZero) {
  ASSERT_TRUE(SeedConversation(*store_, MakeConversation("c1", "p1", base::UtcInstant(kJan15At10))));
  EXPECT_EQ(GetSourceLines(*store_, "/logs/c1.jsonl").value_or(-1), 10);
  EXPECT_EQ(GetSourceLines(*store_, "/LOGS/c1.jsonl").value_or(-1), 0);
  EXPECT_EQ(GetSourceLines(*store_, "/logs/other.jsonl").value_or(-1), 0);
  EXPECT_EQ(GetSourceLines(*store_, "").value_or(-1), 0);
  // Has to come after the lookups above, which need an open store.
  ASSERT_TRUE(store_->Close());
  auto failed = GetSourceLines(*store_, "/logs/c1.jsonl");  // a failure is no figure
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, base::ErrorKind::kClosed);
}

// The rows are seeded out of order, with the zero instant first, so the order of writing can't
// pass for sorting.
TEST_F(ConversationQueriesTest, ListsAreMostRecentFirstWithTheZeroInstantLast) {
  struct Row {
    std::string id, provider;
    base::Instant last;
  } rows[] = {
      {"zero", "p1", base::ZeroInstant()},
      {"jan15", "p1", base::UtcInstant(kJan15At10)},
      {"jan16", "p2", base::UtcInstant(kJan15At10 + kDay)},
      {"jan15-again", "p1", base::UtcInstant(kJan15At10)},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(SeedConversation(*store_, MakeConversation(row.id, row.provider, row.last)));
  }
  auto all = GetConversations(*store_);
  ASSERT_TRUE(all) << all.error().message;
  // Equal times: the row written later comes first.
  EXPECT_EQ(Ids(*all), (std::vector<std::string>{"jan16", "jan15-again", "jan15", "zero"}));
  EXPECT_TRUE(all->back().last_message_at.IsZero());

  auto mine = GetConversationsByProvider(*store_, "p1");
  ASSERT_TRUE(mine);
  EXPECT_EQ(Ids(*mine), (std::vector<std::string>{"jan15-again", "jan15", "zero"}));
  // Providers match by exact text, case included, and an unknown one gives an empty list, not an
  // error.
  for (std::string_view provider : {"P1", "nobody", ""}) {
    auto none = GetConversationsByProvider(*store_, provider);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << provider;
  }
}

TEST_F(ConversationQueriesTest, UnknownConversationIsNoRows) {
  auto found = GetConversation(*store_, "missing");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "sql: no rows in result set");
  EXPECT_EQ(found.error().kind, base::ErrorKind::kNoRows);
  auto none = GetConversations(*store_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Messages sort the opposite way from conversations: oldest first, with the lower id first at
// equal times. "late" and both "twice" rows share one time and so keep the order in which they
// were written.
TEST_F(ConversationQueriesTest, MessagesComeOldestFirstWithZeroInstantFirst) {
  base::Instant late = base::UtcInstant(kJan15At10 + 60);
  base::Instant early = base::UtcInstant(kJan15At10, 123000000);
  ASSERT_TRUE(SeedMessage(*store_, MakeMessage("c1", "late", late)));
  ASSERT_TRUE(SeedMessage(*store_, MakeMessage("c1", "early", early)));
  ASSERT_TRUE(SeedMessage(*store_, MakeMessage("c1", "unknown time", base::ZeroInstant())));
  ASSERT_TRUE(SeedMessage(*store_, MakeMessage("c2", "elsewhere", early)));
  db::Message twice = MakeMessage("c1", "twice", late);
  twice.id = 999;  // ignored: the database numbers messages
  ASSERT_TRUE(SeedMessage(*store_, twice));
  // Storing the same record again adds a second row; equal content and time are not merged.
  ASSERT_TRUE(SeedMessage(*store_, twice));

  auto messages = GetMessages(*store_, "c1");
  ASSERT_TRUE(messages) << messages.error().message;
  std::vector<std::string> contents;
  for (const auto& m : *messages) contents.push_back(m.content);
  EXPECT_EQ(contents,
            (std::vector<std::string>{"unknown time", "early", "late", "twice", "twice"}));
  // Positions 3 and 4 are the two "twice" rows, after the unknown time, "early" and "late".
  const db::Message& first_twice = (*messages)[3];
  const db::Message& second_twice = (*messages)[4];
  EXPECT_LT(first_twice.id, second_twice.id);
  EXPECT_NE(first_twice.id, 999);
  EXPECT_EQ((*messages)[1].timestamp, early);
  EXPECT_EQ((*messages)[1].role, "assistant");
  EXPECT_EQ((*messages)[1].token_count, 3);

  auto none = GetMessages(*store_, "unknown");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// InsertHandoff writes the new id into the record it is given, and the later lookups depend on
// that.
TEST_F(ConversationQueriesTest, InsertedHandoffIsReadBackNewestFirst) {
  auto empty = GetHandoffs(*store_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  db::Handoff first;
  first.from_conversation_id = "c1";
  first.to_provider_id = "";
  first.summary = "## Session Handoff\n\n<b> & more\n";
  first.original_tokens = 1000;
  first.stage1_tokens = 400;
  first.final_tokens = 250;
  // Agrees with the token figures, 1 - 250 / 1000, and has an exact binary form, so the equality
  // check after reading it back needs no tolerance.
  first.compression_ratio = 0.75;
  first.status = "completed";
  ASSERT_TRUE(InsertHandoff(*store_, first));
  EXPECT_GT(first.id, 0);
  EXPECT_TRUE(first.created_at.IsZero());  // not read back into the record
  // The copy carries the id of the first record, yet the insert ignores it and assigns a higher
  // one.
  db::Handoff second = first;
  ASSERT_TRUE(InsertHandoff(*store_, second));
  EXPECT_GT(second.id, first.id);

  auto stored = GetHandoff(*store_, first.id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->summary, first.summary);
  EXPECT_EQ(stored->to_provider_id, "");
  EXPECT_EQ(stored->status, "completed");
  EXPECT_EQ(stored->compression_ratio, 0.75);
  EXPECT_EQ(stored->final_tokens, 250);
  // The database sets the creation time, in UTC and in whole seconds, so two quick inserts can
  // share it.
  EXPECT_EQ(stored->created_at.zone, base::ZoneKind::kUtc);
  EXPECT_EQ(stored->created_at.nanos, 0);
  EXPECT_FALSE(stored->created_at.IsZero());

  auto all = GetHandoffs(*store_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, second.id);  // same second: the later one first
  EXPECT_EQ((*all)[1].id, first.id);

  // Ids grow with each insert, so second.id + 1 is not taken yet; 0 and -1 lie below the assigned
  // range.
  for (int64_t id : {int64_t{0}, int64_t{-1}, second.id + 1}) {
    auto missing = GetHandoff(*store_, id);
    ASSERT_FALSE(missing) << id;
    EXPECT_EQ(missing.error().message, "sql: no rows in result set");
  }
}

// A caller can tell from an id of 0 that the record was not stored.
TEST_F(ConversationQueriesTest, FailedHandoffInsertLeavesTheIdUnset) {
  ASSERT_TRUE(store_->Close());
  db::Handoff h;
  h.status = "completed";
  auto written = InsertHandoff(*store_, h);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "sql: database is closed");
  EXPECT_EQ(h.id, 0);
}

}  // namespace
}  // namespace tessera::db
