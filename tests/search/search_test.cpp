// Search over a small seeded store: through Search() for ranking and
// filters, through the endpoint for the answer's form and its refusals.

#include "search/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../endpoints/endpoint_fixture.h"
#include "db/queries.h"
#include "search/query.h"
#include "seed.h"

namespace tessera::search {
namespace {

// Seeds a small store before each test and checks what searches over it give back, first through
// Search() and at the end through GET /api/search. SetUp() writes four conversations with seven
// messages, and the expected totals, orders and snippets follow from their exact words, so
// changing one text can shift counts in several tests. Find() runs a request and gives an empty
// result on failure, while MessageId(), Key() and HitKeys() let tests name hits without fixed row
// numbers. Tests that need more data add it to the same store_ that the searches read.
const std::string kMark(kMarkStart);
const std::string kEndMark(kMarkEnd);

class SearchTest : public api::EndpointTest {
 protected:
  // The base SetUp() has to run first, because all the seeding below writes through store_.
  void SetUp() override {
    api::EndpointTest::SetUp();
    for (const char* id : {"p1", "p2"}) {
      db::Provider provider;
      provider.id = id;
      provider.display_name = id;
      provider.provider_type = "codex";
      provider.model = "m";
      ASSERT_TRUE(db::AddProvider(*store_, provider));
    }
    // c1 has "migration" once in each of two long messages, and "fix" in both its title and its
    // first message. Only its repository path contains "tessera".
    AddConversation("c1", "p1", "/work/tessera", "Fix the schema",
                    {{"user", "2025-01-10T10:00:00Z",
                      "where did I fix that migration for handoff_export.md? It was before lunch"},
                     {"assistant", "2025-01-10T10:01:00Z",
                      "The migration lives in src/api/server.go and CountTokens was renamed to "
                      "count the tokens of every message stored in the database today"}});
    // The second time carries an offset: 09:30+02:00 is 07:30Z, earlier than the 09:00Z message
    // before it. The filter tests use this to tell a comparison of instants from one of text.
    AddConversation("c2", "p2", "/work/other", "Unrelated chat",
                    {{"user", "2025-02-01T09:00:00Z", "migration migration migration plan"},
                     {"assistant", "2025-02-01T09:30:00+02:00", "nothing to see here, café au lait"}});
    // "zebra" stands in the title and the repository but in no message, so a hit for it can only
    // come from the conversation itself.
    AddConversation("c3", "p1", "/work/zebra-repo", "Zebra notes",
                    {{"user", "2025-03-01T08:00:00Z", "plain words only"}});
    // Equal text, so equal scores: the newer one is stored first, so only
    // its time, not its row, can put it first.
    AddConversation("c4", "p1", "/work/tie", "Ties",
                    {{"user", "2025-04-02T08:00:00Z", "tiebreaker words"},
                     {"user", "2025-04-01T08:00:00Z", "tiebreaker words"}});
  }

  struct Line {
    std::string role;
    std::string time;
    std::string content;
  };

  // Needs at least one line, and valid RFC 3339 times, since the parsed values are dereferenced
  // directly. Start and last time come from the first and last line as given, not from the
  // earliest and latest: c4 starts on 2025-04-02 and ends on 2025-04-01.
  void AddConversation(const std::string& id, const std::string& provider, const std::string& repo,
                       const std::string& title, const std::vector<Line>& lines) {
    db::Conversation c;
    c.id = id;
    c.provider_id = provider;
    c.repo = repo;
    c.title = title;
    c.started_at = *base::ParseRfc3339(lines.front().time);
    c.last_message_at = *base::ParseRfc3339(lines.back().time);
    c.status = "active";
    c.source_file = "/logs/" + id + ".jsonl";
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever was stored
    // so far.
    ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));
    for (const Line& line : lines) {
      db::Message m;
      m.conversation_id = id;
      m.role = line.role;
      m.content = line.content;
      m.msg_type = "text";
      m.timestamp = *base::ParseRfc3339(line.time);
      ASSERT_TRUE(tessera::testing::SeedMessage(*store_, m));
    }
  }

  // The text must equal the stored content exactly. When it is stored more than once, as
  // "tiebreaker words" is, ORDER BY keeps the choice from depending on the query plan. A failed
  // lookup is recorded and gives -1.
  int64_t MessageId(const std::string& content) {
    auto id = store_->QueryRow<int64_t>("SELECT id FROM messages WHERE content = ? ORDER BY id",
                                        db::ReadSingleColumn<int64_t>, content);
    EXPECT_TRUE(id);
    return id ? *id : -1;
  }

  // A failed search is recorded without stopping the test, and the result then has no hits.
  // Callers therefore assert the number of hits before they index into them.
  SearchResult Find(SearchRequest request) {
    auto found = Search(*store_, request);
    EXPECT_TRUE(found) << request.query << ": " << found.error().message;
    return found ? *found : SearchResult{};
  }

  // "conversation:first words of the message" for each hit, in order; a
  // title hit as "conversation:".
  static std::vector<std::string> HitKeys(const SearchResult& result) {
    std::vector<std::string> keys;
    // The part after the colon is the message id as the hit holds it, the same form Key() builds
    // from the row id. A title hit has an empty id and gives "c3:", for example.
    for (const Hit& hit : result.hits) keys.push_back(hit.conversation_id + ":" + hit.message_id);
    return keys;
  }
  std::string Key(const std::string& conversation, const std::string& content) {
    return conversation + ":" + std::to_string(MessageId(content));
  }
};

using Keys = std::vector<std::string>;

TEST_F(SearchTest, RanksByRelevanceThenTimeAndCountsExactly) {
  SearchResult found = Find({.query = "migration"});
  // The total counts messages, not mentions: two in c1 and one in c2, although the word stands
  // three times in the latter.
  EXPECT_EQ(found.total, 3);
  ASSERT_EQ(found.hits.size(), 3u);
  // Three mentions in a four-word message outrank one in a long message.
  EXPECT_EQ(found.hits[0].message_id,
            std::to_string(MessageId("migration migration migration plan")));
  EXPECT_GE(found.hits[0].score, found.hits[1].score);
  EXPECT_GE(found.hits[1].score, found.hits[2].score);
  EXPECT_GT(found.hits[2].score, 0);

  SearchResult ties = Find({.query = "tiebreaker"});
  ASSERT_EQ(ties.hits.size(), 2u);
  // Exact equality is right for these doubles: both rows have the same words and length, so the
  // same sum is computed twice.
  EXPECT_EQ(ties.hits[0].score, ties.hits[1].score);
  EXPECT_EQ(ties.hits[0].timestamp.unix_seconds, base::ParseRfc3339("2025-04-02T08:00:00Z")->unix_seconds);

  // A run of equal scores longer than any page still puts the newest first,
  // with and without filters.
  std::vector<Line> same;
  // The minutes run from 59 down to 0, so the newest message is stored first and the oldest last.
  for (int k = 0; k < 60; ++k) {
    same.push_back({"user", fmt::format("2025-07-01T00:{:02}:00Z", 59 - k), "evenly scored words"});
  }
  AddConversation("c7", "p1", "/work/same", "Same", same);
  // With a page of one and 60 equal scores, cutting the list by score before comparing times could
  // drop the newest message. The total must stay 60 whatever the limit.
  for (SearchRequest request : {SearchRequest{.query = "evenly", .limit = 1},
                                SearchRequest{.query = "evenly", .provider_id = "p1", .limit = 1}}) {
    SearchResult newest = Find(request);
    EXPECT_EQ(newest.total, 60);
    ASSERT_EQ(newest.hits.size(), 1u);
    EXPECT_EQ(newest.hits[0].timestamp, *base::ParseRfc3339("2025-07-01T00:59:00Z"));
  }

  // A page is a slice of the same ranking; the total stays exact.
  SearchResult page = Find({.query = "migration", .limit = 1, .offset = 1});
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(HitKeys(page), Keys{HitKeys(found)[1]});
  // An offset equal to the total is past the last hit; it gives an empty page, not an error.
  EXPECT_TRUE(Find({.query = "migration", .offset = 3}).hits.empty());
}

// Search ranks with the store's own bm25 over message lengths kept in
// memory; it must give the index's bm25 values, also for rows added after
// the lengths were first read.
TEST_F(SearchTest, RankingGivesTheIndexBm25) {
  using Pair = std::pair<double, double>;
  const db::RowReader<Pair> read = [](const db::Statement& row, Pair& out) {
    return row.Scan(out.first, out.second);
  };
  // The row count keeps the check from passing on empty results, where the inner loop would
  // compare nothing. For the seeded store the seven queries match 3 + 1 + 1 + 1 + 2 + 2 + 2 = 12
  // rows.
  auto compare = [&](int64_t expected_rows) {
    int64_t rows = 0;
    for (const char* typed : {"migration", "migration plan", "\"migration plan\"", "counttok*",
                              "lunch OR café", "words -plain", "tiebreaker"}) {
      auto expression = BuildMatchExpression(typed);
      ASSERT_TRUE(expression);
      // FTS5's bm25() gives smaller, negative numbers to better matches, so it is negated to
      // compare with message_bm25(), where larger is better.
      auto scores = store_->QueryAll<Pair>(
          "SELECT message_bm25(messages_fts), -bm25(messages_fts) FROM messages_fts "
          "WHERE messages_fts MATCH ?",
          read, *expression);
      ASSERT_TRUE(scores) << scores.error().message;
      for (const auto& [ours, index] : *scores) EXPECT_EQ(ours, index) << typed;  // to the last bit
      rows += static_cast<int64_t>(scores->size());
    }
    EXPECT_EQ(rows, expected_rows);
  };
  compare(12);
  // The new rows add one match each to "migration", "words -plain" and "tiebreaker", hence 15.
  // They also change the row count and the average length, so the scores of the old rows move too
  // and stale lengths would show.
  AddConversation("c8", "p2", "/work/more", "More",
                  {{"user", "2025-08-01T00:00:00Z", "migration words for a much longer message than most"},
                   {"assistant", "2025-08-01T00:01:00Z", "tiebreaker"}});
  compare(15);
}

TEST_F(SearchTest, QueryLanguageFindsIdentifiersPathsPhrasesPrefixes) {
  // These texts repeat the ones in SetUp() and must stay identical to them, because Key() looks
  // messages up by their whole content.
  const std::string first = "where did I fix that migration for handoff_export.md? It was before lunch";
  const std::string second =
      "The migration lives in src/api/server.go and CountTokens was renamed to count the tokens "
      "of every message stored in the database today";
  const std::string plan = "migration migration migration plan";
  struct Case {
    std::string query;
    Keys keys;  // in any order
  };
  // Plain words must all be present, so "migration lunch" leaves one of three messages. Case and
  // accents don't matter: "cafe" finds "café". NEAR( and content: are not operators here: as FTS5
  // syntax the first would find c2's message and the second all three, while as words they find
  // nothing.
  const Case cases[] = {
      {"handoff_export.md", {Key("c1", first)}},
      {"src/api/server.go", {Key("c1", second)}},
      {"countTokens", {Key("c1", second)}},
      {"counttok*", {Key("c1", second)}},
      {"\"migration plan\"", {Key("c2", plan)}},
      {"\"plan migration\"", {}},
      {"migration -plan", {Key("c1", first), Key("c1", second)}},
      {"lunch OR café", {Key("c1", first), Key("c2", "nothing to see here, café au lait")}},
      {"cafe", {Key("c2", "nothing to see here, café au lait")}},
      {"migration lunch", {Key("c1", first)}},
      {"NEAR(migration plan)", {}},
      {"content:migration", {}},
  };
  for (const Case& c : cases) {
    Keys got = HitKeys(Find({.query = c.query}));
    Keys want = c.keys;
    // Only the set of hits matters here, so both sides are sorted. An unexpected title hit would
    // still fail the comparison, as its key ends in the colon.
    std::ranges::sort(got);
    std::ranges::sort(want);
    EXPECT_EQ(got, want) << c.query;
  }
}

TEST_F(SearchTest, SnippetsMarkEveryMatchedWord) {
  SearchResult found = Find({.query = "countTokens database"});
  ASSERT_EQ(found.hits.size(), 1u);
  const std::string& snippet = found.hits[0].snippet;
  // The query says "countTokens", but the marks enclose the word as the message spells it.
  EXPECT_NE(snippet.find(kMark + "CountTokens" + kEndMark), std::string::npos) << snippet;
  EXPECT_NE(snippet.find(kMark + "database" + kEndMark), std::string::npos) << snippet;
  EXPECT_EQ(found.hits[0].role, "assistant");
  EXPECT_EQ(found.hits[0].conversation_title, "Fix the schema");
  EXPECT_EQ(found.hits[0].repo, "/work/tessera");
  EXPECT_EQ(found.hits[0].provider_id, "p1");

  // A long message gives a window of about thirty words, not all of it.
  std::string long_text;
  // This makes about 1,900 characters with the match at the very end, so a snippet cut from the
  // start would miss it. Thirty words of at most ten characters, spaces included, stay below the
  // limit of 400.
  for (int k = 0; k < 200; ++k) long_text += "filler" + std::to_string(k) + " ";
  long_text += "needle";
  AddConversation("c5", "p1", "/work/long", "Long", {{"user", "2025-05-01T00:00:00Z", long_text}});
  SearchResult needle = Find({.query = "needle"});
  ASSERT_EQ(needle.hits.size(), 1u);
  EXPECT_NE(needle.hits[0].snippet.find(kMark + "needle" + kEndMark), std::string::npos);
  EXPECT_LT(needle.hits[0].snippet.size(), 400u);
}

TEST_F(SearchTest, FiltersNarrowMessagesAndTheirTotal) {
  const std::string cafe = "nothing to see here, café au lait";
  struct Case {
    SearchRequest request;
    int64_t total;
  };
  // A bare date as upper bound takes in that day: until 2025-01-10 still finds c1's messages at
  // 10:00Z and 10:01Z. Both bounds are inclusive, as the last case shows, where since and until
  // are the same instant as the message. Designated initializers must keep the order of
  // SearchRequest's members.
  const Case cases[] = {
      {{.query = "migration", .provider_id = "p1"}, 2},
      {{.query = "migration", .provider_id = "nobody"}, 0},
      {{.query = "migration", .repo = "/work/other"}, 1},
      {{.query = "migration", .role = "user"}, 2},
      {{.query = "migration", .role = "assistant"}, 1},
      {{.query = "migration", .since = ParseSince("2025-02-01")}, 1},
      {{.query = "migration", .until = ParseUntil("2025-01-10")}, 2},
      {{.query = "migration", .since = ParseSince("2025-01-10"), .until = ParseUntil("2025-01-10")},
       2},
      // 09:30+02:00 is 07:30Z: bounds compare instants, not stored text.
      {{.query = "café", .until = ParseUntil("2025-02-01T07:29:59Z")}, 0},
      {{.query = "café", .since = ParseSince("2025-02-01T07:30:00Z")}, 1},
      {{.query = "café", .since = ParseSince("2025-02-01T09:30:00+02:00"),
        .until = ParseUntil("2025-02-01T07:30:00Z")},
       1},
  };
  for (const Case& c : cases) {
    SearchResult found = Find(c.request);
    EXPECT_EQ(found.total, c.total) << c.request.query << " " << c.request.provider_id
                                    << c.request.repo << c.request.role;
    EXPECT_EQ(static_cast<int64_t>(found.hits.size()), c.total);
  }
}

TEST_F(SearchTest, TitlesAndRepositoriesMatchWithoutAnyMessage) {
  SearchResult found = Find({.query = "zebra"});
  // Title and repository both contain the word, yet the conversation counts once.
  EXPECT_EQ(found.total, 1);
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ(found.hits[0].conversation_id, "c3");
  EXPECT_EQ(found.hits[0].message_id, "");
  EXPECT_EQ(found.hits[0].snippet, kMark + "Zebra" + kEndMark + " notes");
  EXPECT_EQ(found.hits[0].timestamp, *base::ParseRfc3339("2025-03-01T08:00:00Z"));

  // A message filter leaves title hits out; a provider filter applies to them.
  EXPECT_EQ(Find({.query = "zebra", .role = "user"}).total, 0);
  EXPECT_EQ(Find({.query = "zebra", .provider_id = "p2"}).total, 0);
  // A repository matches as well; the title is still the snippet.
  SearchResult by_repo = Find({.query = "tessera"});
  ASSERT_EQ(by_repo.hits.size(), 1u);
  // The match is in the repository, so the title carries no marks.
  EXPECT_EQ(by_repo.hits[0].snippet, "Fix the schema");
  // A message and a title both match: each is a hit of its own.
  SearchResult both = Find({.query = "fix"});
  EXPECT_EQ(both.total, 2);
  ASSERT_EQ(both.hits.size(), 2u);
  // Exactly one of the two is a title hit, with no demand on which ranks first.
  EXPECT_NE(both.hits[0].message_id.empty(), both.hits[1].message_id.empty());
}

TEST_F(SearchTest, GroupsByConversationWithItsBestMessage) {
  SearchResult grouped = Find({.query = "migration", .by_conversation = true});
  // Grouping makes the total count conversations: three matching messages fall into two groups. c2
  // leads because its best message has the highest score, even though c1 has more matches.
  EXPECT_EQ(grouped.total, 2);
  ASSERT_EQ(grouped.hits.size(), 2u);
  EXPECT_EQ(grouped.hits[0].conversation_id, "c2");
  EXPECT_EQ(grouped.hits[0].message_id,
            std::to_string(MessageId("migration migration migration plan")));
  EXPECT_EQ(grouped.hits[0].matches, 1);
  EXPECT_EQ(grouped.hits[1].conversation_id, "c1");
  EXPECT_EQ(grouped.hits[1].matches, 2);
  EXPECT_NE(grouped.hits[1].snippet.find(kMark), std::string::npos);

  SearchResult with_title = Find({.query = "zebra OR plan", .by_conversation = true});
  // c3 comes in through its title alone and c2 through a message, so groups form from both kinds
  // of hit.
  EXPECT_EQ(with_title.total, 2);
  EXPECT_EQ(Find({.query = "migration", .limit = 1, .offset = 1, .by_conversation = true}).hits[0]
                .conversation_id,
            "c1");
}

TEST_F(SearchTest, DeletedProviderAndNewMessagesShowAtOnce) {
  ASSERT_TRUE(db::DeleteProvider(*store_, "p2"));
  SearchResult found = Find({.query = "migration"});
  // Deleting the provider takes its conversation c2 along, which leaves the two messages of c1.
  EXPECT_EQ(found.total, 2);
  for (const Hit& hit : found.hits) EXPECT_EQ(hit.conversation_id, "c1");
  EXPECT_EQ(Find({.query = "chat"}).total, 0);  // the deleted conversation's title

  AddConversation("c6", "p1", "/work/new", "New", {{"user", "2025-06-01T00:00:00Z", "migration again"}});
  EXPECT_EQ(Find({.query = "migration"}).total, 3);
  // Filters and grouping see new messages too.
  EXPECT_EQ(Find({.query = "migration", .provider_id = "p1"}).total, 3);
  EXPECT_EQ(Find({.query = "migration", .repo = "/work/new", .by_conversation = true}).total, 1);

  // The same session imported again under another provider is filtered by
  // the provider it has now.
  ASSERT_TRUE(db::DeleteProvider(*store_, "p1"));
  db::Provider again;
  again.id = "p3";
  again.display_name = "p3";
  again.provider_type = "codex";
  again.model = "m";
  ASSERT_TRUE(db::AddProvider(*store_, again));
  AddConversation("c6", "p3", "/work/new", "New", {{"user", "2025-06-01T00:00:00Z", "migration again"}});
  // The id c6 belonged to p1 before. A provider remembered from then would give 1 here and 0 for
  // p3 below.
  EXPECT_EQ(Find({.query = "migration", .provider_id = "p1"}).total, 0);
  EXPECT_EQ(Find({.query = "migration", .provider_id = "p3"}).total, 1);
  SearchResult grouped = Find({.query = "migration", .by_conversation = true});
  ASSERT_EQ(grouped.hits.size(), 1u);
  EXPECT_EQ(grouped.hits[0].provider_id, "p3");
}

TEST_F(SearchTest, StartUpRebuildsAnIndexThatIsOutOfStep) {
  // As a file from a build without the title index, or a damaged one: both
  // indexes lose their entries while the rows stay.
  ASSERT_TRUE(store_->Exec("INSERT INTO messages_fts(messages_fts) VALUES('delete-all')"));
  ASSERT_TRUE(store_->Exec("DROP TABLE conversations_fts"));
  // Shows that the index really is empty; without this the searches after reopening would prove no
  // rebuild.
  EXPECT_EQ(Count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'migration'"), 0);
  // The old store is closed and released before the same file is opened again, since the rebuild
  // is expected from db::Connect().
  ASSERT_TRUE(store_->Close());
  store_.reset();

  auto reopened = db::Connect(db_path_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  store_ = std::move(*reopened);
  EXPECT_EQ(Find({.query = "migration"}).total, 3);
  EXPECT_EQ(Find({.query = "schema"}).total, 1);
  EXPECT_EQ(Find({.query = "zebra"}).total, 1);
  // 2 + 2 + 1 + 2 messages: rebuilding the indexes neither loses nor doubles rows.
  EXPECT_EQ(Count("SELECT count(*) FROM messages"), 7);
}

TEST_F(SearchTest, EndpointAnswersHitsInTheirKeyOrder) {
  api::Response response = Call("GET", "/api/search?q=zebra");
  EXPECT_EQ(response.status, 200);
  const size_t score_at = response.body.find("\"score\":");
  ASSERT_NE(score_at, std::string::npos);
  // The score is cut out of the answer and put into the expected text, so the test fixes its place
  // but not its digits. "score": with its quotes and colon is 8 characters; the value runs from
  // there to the closing brace.
  const std::string score = response.body.substr(score_at + 8, response.body.find('}', score_at) - score_at - 8);
  EXPECT_GT(std::stod(score), 0) << score;
  EXPECT_EQ(response.body,
            "{\"total\":1,\"hits\":[{\"conversation_id\":\"c3\",\"conversation_title\":\"Zebra "
            "notes\",\"repo\":\"/work/zebra-repo\",\"provider_id\":\"p1\",\"message_id\":\"\","
            "\"role\":\"\",\"timestamp\":\"2025-03-01T08:00:00Z\",\"snippet\":\"\xEE\x80\x80Zebra"
            "\xEE\x80\x81 notes\",\"score\":" +
                score + "}]}");

  api::Response grouped = Call("GET", "/api/search?q=migration&group=conversation&limit=1");
  EXPECT_EQ(grouped.status, 200);
  // The total counts both groups although the page holds one.
  EXPECT_EQ(Member(grouped.body, "total"), "2");
  EXPECT_NE(grouped.body.find("\"matches\":1}"), std::string::npos) << grouped.body;

  // Larger limits are clamped, not refused.
  EXPECT_EQ(Call("GET", "/api/search?q=migration&limit=5000").status, 200);
}

TEST_F(SearchTest, EndpointRefusesWhatCannotBeSearchedWithASentence) {
  // The first seven leave no word to look for: q is missing, empty, blank, only an exclusion, or a
  // bare operator, quote or star. The rest have a usable q and one bad parameter, such as an
  // offset too large for 64 bits, month 13, or a since later than until.
  const std::string refused[] = {
      "/api/search",
      "/api/search?q=",
      "/api/search?q=%20%20",
      "/api/search?q=-foo",
      "/api/search?q=OR",
      "/api/search?q=%22",
      "/api/search?q=*",
      "/api/search?q=a&role=bot",
      "/api/search?q=a&limit=0",
      "/api/search?q=a&limit=ten",
      "/api/search?q=a&limit=-1",
      "/api/search?q=a&offset=-1",
      "/api/search?q=a&offset=99999999999999999999",
      "/api/search?q=a&since=yesterday",
      "/api/search?q=a&until=2025-13-01",
      "/api/search?q=a&since=2025-02-02&until=2025-02-01",
      "/api/search?q=a&group=provider",
  };
  for (const std::string& target : refused) {
    api::Response response = Call("GET", target);
    EXPECT_EQ(response.status, 400) << target;
    std::string error = TextMember(response.body, "error");
    EXPECT_TRUE(error.size() > 10 && error.ends_with('.')) << target << ": " << response.body;
  }
  // Odd input is text to look for, never an engine error.
  const std::string odd[] = {
      "%22unbalanced", "foo%22bar", "NEAR(a%20b)", "content%3Ax", "a%20OR", "%5Ex%7B%7D",
      "caf%C3%A9",     "%FF%FE",    "a%00b",       "%E2%80%94",  "x*y*",   "-a%20b",
  };
  // The strings are already percent-encoded and go into the URL as they are. One usable word is
  // enough: "a OR" and "-a b" pass where "OR" and "-foo" alone are refused. Only the status is
  // checked, so an answer without hits is fine.
  for (const std::string& q : odd) {
    api::Response response = Call("GET", "/api/search?q=" + q);
    EXPECT_EQ(response.status, 200) << q << ": " << response.body;
  }
}

}  // namespace
}  // namespace tessera::search
