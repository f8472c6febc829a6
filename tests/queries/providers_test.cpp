/*
 * Runs the provider queries against a fresh database for each test and checks what they return and
 * which rows they leave behind. Small builder functions make records with fixed values, so a test
 * spells out only the fields it cares about. Results are read back both through the query
 * functions and through plain SQL counts, because a query that hid rows would otherwise vouch for
 * itself. The delete tests share a fixture with two providers, one to remove and one that must
 * survive untouched.
 */
#include <fstream>
#include <iterator>

#include "db/queries.h"
#include "seed.h"
#include "test_store.h"

namespace tessera::db {
namespace {

using testing::SeedConversation;
using testing::SeedMessages;

// An empty id asks AddProvider to generate one; any other id is stored as given.
db::Provider NamedProvider(std::string id, std::string name) {
  db::Provider p;
  p.id = std::move(id);
  p.display_name = std::move(name);
  p.provider_type = "codex";
  p.model = "auto";
  p.color = "#0ea5e9";
  return p;
}

// The id is copied rather than moved because the title and the source file are built from it
// afterwards.
db::Conversation ConversationOf(std::string id, std::string provider, std::string repo) {
  db::Conversation c;
  c.id = id;
  c.provider_id = std::move(provider);
  c.repo = std::move(repo);
  c.title = "title of " + id;
  c.status = "active";
  c.source_file = "/logs/" + id + ".jsonl";
  c.last_message_at = base::UtcInstant(1736935200);
  return c;
}

db::Message MessageOf(std::string conversation, std::string content) {
  db::Message m;
  m.conversation_id = std::move(conversation);
  m.role = "user";
  m.content = std::move(content);
  m.msg_type = "text";
  m.timestamp = base::UtcInstant(1736935200);
  return m;
}

// An empty to_provider makes a handoff that names no target provider.
db::Handoff HandoffOf(std::string from, std::string to_provider) {
  db::Handoff h;
  h.from_conversation_id = std::move(from);
  h.to_provider_id = std::move(to_provider);
  h.summary = "## Session Handoff\n";
  h.status = "completed";
  return h;
}

using ProviderQueriesTest = StoreTest;

// AddProvider writes the generated id back into the caller's record, which is how the test can
// find the row. The active flag goes the other way: the row is stored active although the record
// said false.
TEST_F(ProviderQueriesTest, AddFillsVersion4IdAndStoresActiveWithUtcCreationTime) {
  db::Provider added = NamedProvider("", "Codex");
  added.is_active = false;
  ASSERT_TRUE(AddProvider(*store_, added));
  // A version 4 UUID in text form has 32 lowercase hex digits and 4 dashes. Index 14 holds the
  // version digit, and index 19 the variant, which leaves only 8, 9, a or b there.
  ASSERT_EQ(added.id.size(), 36u);
  EXPECT_EQ(added.id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(added.id[dash], '-');
  EXPECT_EQ(added.id[14], '4');
  EXPECT_NE(std::string("89ab").find(added.id[19]), std::string::npos);
  EXPECT_FALSE(added.is_active);  // the caller's record is left as it was

  auto stored = GetProvider(*store_, added.id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->display_name, "Codex");
  EXPECT_TRUE(stored->is_active);
  EXPECT_EQ(stored->created_at.zone, base::ZoneKind::kUtc);
  // The creation time is kept in whole seconds, so providers added in quick succession can tie;
  // the list order test relies on a rule for that.
  EXPECT_EQ(stored->created_at.nanos, 0);
  EXPECT_FALSE(stored->created_at.IsZero());

  db::Provider other = NamedProvider("", "Other");
  ASSERT_TRUE(AddProvider(*store_, other));
  EXPECT_NE(other.id, added.id);
}

TEST_F(ProviderQueriesTest, DuplicateIdFailsAndKeepsTheFirstRow) {
  db::Provider first = NamedProvider("p1", "First");
  ASSERT_TRUE(AddProvider(*store_, first));
  db::Provider second = NamedProvider("p1", "Second");
  auto added = AddProvider(*store_, second);
  ASSERT_FALSE(added);
  // The whole text is compared, including the code in brackets, so a change in how database errors
  // are worded shows up here.
  EXPECT_EQ(added.error().message,
            "constraint failed: UNIQUE constraint failed: providers.id (1555)");
  EXPECT_EQ(GetProvider(*store_, "p1")->display_name, "First");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 1);
}

// The key is looked for in three places: the raw column, the bytes of the database file and the
// list returned after reopening. The caller's record must still hold the clear key after the
// insert.
TEST_F(ProviderQueriesTest, ApiKeyIsNeverStoredOrReturnedInClearText) {
  const std::string api_key = "sk-proj-CLEARTEXT-4d1c9a";
  db::Provider provider = NamedProvider("p1", "Claude");
  provider.api_key_encrypted = api_key;
  ASSERT_TRUE(AddProvider(*store_, provider));
  EXPECT_EQ(provider.api_key_encrypted, api_key);

  // Plain SQL is used because GetProviders returns the key field empty, which would say nothing
  // about what is stored.
  auto stored = store_->QueryRow<std::string>(
      "SELECT api_key_encrypted FROM providers WHERE id = 'p1'", ReadSingleColumn<std::string>);
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->size(), api_key.size());
  EXPECT_EQ(stored->find("CLEARTEXT"), std::string::npos);

  ASSERT_TRUE(store_->Close());
  std::ifstream file(db_path_, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), {}};
  // A file that failed to open would give no bytes, and the search below would then pass without
  // having looked at anything.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("CLEARTEXT"), std::string::npos);
  // TearDown closes any store it still finds, so the closed one is dropped here.
  store_.reset();

  auto reopened = Connect(db_path_);
  ASSERT_TRUE(reopened);
  auto providers = GetProviders(**reopened);
  ASSERT_TRUE(providers);
  ASSERT_EQ(providers->size(), 1u);
  EXPECT_TRUE((*providers)[0].api_key_encrypted.empty());
}

TEST_F(ProviderQueriesTest, EmptyApiKeyIsStoredAsEmptyText) {
  db::Provider provider = NamedProvider("p1", "Plain");
  ASSERT_TRUE(AddProvider(*store_, provider));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers WHERE api_key_encrypted = ''"), 1);
  // HOME points into the test's folder, so a key file would have appeared here. With an empty key
  // nothing is sealed and the folder is not even created.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "home" / ".config" / "tessera"));
}

TEST_F(ProviderQueriesTest, LookupIsExactAndListsAreEmptyWithoutRows) {
  auto none = GetProviders(*store_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto stats = GetProviderStats(*store_);
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->empty());

  db::Provider provider = NamedProvider("Abc", "Mixed");
  ASSERT_TRUE(AddProvider(*store_, provider));
  // Only the exact spelling "Abc" may match. The empty id is an ordinary miss too, reported with
  // the same kNoRows kind as an unknown one.
  for (std::string_view id : {"abc", "ABC", "unknown", ""}) {
    auto found = GetProvider(*store_, id);
    ASSERT_FALSE(found) << id;
    EXPECT_EQ(found.error().message, "sql: no rows in result set");
    EXPECT_EQ(found.error().kind, base::ErrorKind::kNoRows);
  }
}

// Insertion order is c, a, b, and b is then dated back to 2020. The expected b, c, a therefore
// shows that time comes first and that c stays ahead of a, which sorting by id would reverse.
TEST_F(ProviderQueriesTest, ListIsOldestFirstAndTiesKeepInsertionOrder) {
  for (std::string id : {"c", "a", "b"}) {
    db::Provider p = NamedProvider(id, id);
    ASSERT_TRUE(AddProvider(*store_, p));
  }
  ASSERT_TRUE(
      store_->Exec("UPDATE providers SET created_at = '2020-01-01 00:00:00' WHERE id = 'b'"));
  auto providers = GetProviders(*store_);
  ASSERT_TRUE(providers);
  std::vector<std::string> ids;
  for (const auto& p : *providers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
}

// Sets up two providers, three conversations with two messages each and four handoffs. The
// messages of "gone" contain "vanishing" and those of "kept" contain "lasting", so the search
// index can be checked separately for each provider.
class DeleteProviderTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base class opens store_, which everything below writes to, so it has to run first.
    StoreTest::SetUp();
    for (std::string id : {"gone", "kept"}) {
      db::Provider p = NamedProvider(id, id);
      ASSERT_TRUE(AddProvider(*store_, p));
    }
    for (auto [conversation, provider] :
         {std::pair{"g1", "gone"}, {"g2", "gone"}, {"k1", "kept"}}) {
      ASSERT_TRUE(SeedConversation(*store_, ConversationOf(conversation, provider, "")));
      // Here provider is a character pointer; making it a string compares the text instead of the
      // addresses.
      std::string word = std::string(provider) == "gone" ? "vanishing" : "lasting";
      ASSERT_TRUE(SeedMessages(*store_, {MessageOf(conversation, word + " one"),
                                         MessageOf(conversation, word + " two")}));
    }
    // Each handoff covers one case when "gone" is deleted: g1 to kept goes with its conversation,
    // k1 to gone goes because of its target, k1 to kept stays, and g2 without a target goes with
    // its conversation.
    for (auto [from, to] : {std::pair{"g1", "kept"}, {"k1", "gone"}, {"k1", "kept"}, {"g2", ""}}) {
      db::Handoff h = HandoffOf(from, to);
      ASSERT_TRUE(InsertHandoff(*store_, h));
    }
  }

  // The word is pasted into the SQL text, so pass a plain word without quotes or search operators.
  int64_t Matches(const std::string& word) {
    return Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '" + word + "'");
  }
  // This insert adds no row. It is a command to the full-text index to check itself, and the
  // statement fails if the check finds a problem.
  void ExpectIndexInStep() {
    EXPECT_TRUE(store_->Exec("INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')"));
  }
};

// Of 3 conversations, 6 messages and 4 handoffs, the delete leaves 1, 2 and 1. Totals are checked
// beside the filtered counts, so that both leftovers and rows removed by mistake are noticed.
TEST_F(DeleteProviderTest, RemovesEverythingThatHangsOnTheProviderAndNothingElse) {
  ASSERT_TRUE(DeleteProvider(*store_, "gone"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations WHERE provider_id = 'gone'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE conversation_id = 'k1'"), 2);
  // Left: the kept provider's own handoff to itself.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs WHERE from_conversation_id = 'k1' AND "
                  "to_provider_id = 'kept'"),
            1);
  EXPECT_EQ(Matches("vanishing"), 0);
  EXPECT_EQ(Matches("lasting"), 2);
  ExpectIndexInStep();
}

// Deleting an id that matches no row succeeds. "GONE" differs from an existing id only in case, so
// it also shows that the match is exact.
TEST_F(DeleteProviderTest, UnknownIdDeletesNothing) {
  ASSERT_TRUE(DeleteProvider(*store_, "GONE"));
  ASSERT_TRUE(DeleteProvider(*store_, "nobody"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 6);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), 4);
}

// The trigger rejects the removal of the provider row itself. Conversations, messages, handoffs
// and index entries must all be back afterwards, which holds only if the steps share one
// transaction.
TEST_F(DeleteProviderTest, AFailingStepUndoesTheWholeDelete) {
  ASSERT_TRUE(
      store_->Exec("CREATE TRIGGER refuse_provider_delete BEFORE DELETE ON providers "
                   "BEGIN SELECT RAISE(ABORT, 'provider is pinned'); END"));
  auto deleted = DeleteProvider(*store_, "gone");
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message.find("provider is pinned"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 6);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM handoffs"), 4);
  // Two conversations with two messages each give 4 matches, so the index was rolled back together
  // with the tables.
  EXPECT_EQ(Matches("vanishing"), 4);
  ExpectIndexInStep();
}

TEST_F(ProviderQueriesTest, StatsCountPerProvider) {
  for (std::string id : {"busy", "idle"}) {
    db::Provider p = NamedProvider(id, id);
    ASSERT_TRUE(AddProvider(*store_, p));
  }
  // The latest time sits in the second row, so taking the first or last row would fail. Row c has
  // neither a repo nor a time, yet its chat and its 5 tokens still count.
  struct Row {
    std::string id, repo;
    int64_t tokens;
    base::Instant last;
  } rows[] = {
      {"a", "tessera", 10, base::UtcInstant(1736935200)},
      {"b", "tessera", 20, base::UtcInstant(1737021600, 500000000)},
      {"c", "", 5, base::ZeroInstant()},
      {"d", "other", 7, base::UtcInstant(1736000000)},
  };
  for (const auto& row : rows) {
    db::Conversation c = ConversationOf(row.id, "busy", row.repo);
    c.token_count = row.tokens;
    c.last_message_at = row.last;
    ASSERT_TRUE(SeedConversation(*store_, c));
  }
  auto stats = GetProviderStats(*store_);
  ASSERT_TRUE(stats) << stats.error().message;
  ASSERT_EQ(stats->size(), 2u);
  const db::ProviderStats& busy = (*stats)[0];
  EXPECT_EQ(busy.provider.id, "busy");
  EXPECT_EQ(busy.chat_count, 4);
  // The sum is 10 + 20 + 5 + 7 = 42. The repos are "tessera" twice, "other" and an empty one,
  // which is not counted, giving 2.
  EXPECT_EQ(busy.total_tokens, 42);
  EXPECT_EQ(busy.repo_count, 2);
  // The time is row b's, returned as text with the half second written as .5 and no trailing
  // zeros.
  EXPECT_EQ(busy.last_message_at, "2025-01-16 10:00:00.5 +0000 UTC");
  const db::ProviderStats& idle = (*stats)[1];
  EXPECT_EQ(idle.provider.id, "idle");
  EXPECT_EQ(idle.chat_count, 0);
  EXPECT_EQ(idle.total_tokens, 0);
  EXPECT_EQ(idle.repo_count, 0);
  // A provider without chats has no last time at all, as opposed to an empty text.
  EXPECT_FALSE(idle.last_message_at.has_value());
}

// Without the conversations table no figure can be read, yet the provider is still listed with
// zeros and no time. Only a failure to read the provider list itself makes the whole call fail.
TEST_F(ProviderQueriesTest, StatsFigureThatCannotBeReadKeepsItsStartingValue) {
  db::Provider p = NamedProvider("p1", "Lonely");
  ASSERT_TRUE(AddProvider(*store_, p));
  ASSERT_TRUE(store_->Exec("DROP TABLE conversations"));
  auto stats = GetProviderStats(*store_);
  ASSERT_TRUE(stats) << stats.error().message;
  ASSERT_EQ(stats->size(), 1u);
  EXPECT_EQ((*stats)[0].provider.id, "p1");
  EXPECT_EQ((*stats)[0].chat_count, 0);
  EXPECT_EQ((*stats)[0].total_tokens, 0);
  EXPECT_EQ((*stats)[0].repo_count, 0);
  EXPECT_FALSE((*stats)[0].last_message_at.has_value());

  ASSERT_TRUE(store_->Exec("DROP TABLE providers"));
  auto failed = GetProviderStats(*store_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no such table: providers"), std::string::npos);
}

}  // namespace
}  // namespace tessera::db
