// Search ranks through shortcuts (one pass over a single phrase's postings,
// equal scores ordered by times kept in memory, one snippet pass for a
// prefix). Each answer here is checked against the plain ranking: every
// match scored by the index's own bm25 in SQL, sorted best first, equal
// scores newest first, then by row. A store of short messages over a small
// vocabulary makes equal scores and equal times common, so any shortcut that
// picks, orders or counts differently shows.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../endpoints/endpoint_fixture.h"
#include "db/conversation_writes.h"
#include "db/queries.h"
#include "search/query.h"
#include "search/search.h"
#include "seed.h"

namespace tessera::search {
namespace {

constexpr int kConversations = 12;
constexpr int kMessagesEach = 40;

// What the plain ranking gives for one match.
struct Expected {
  int64_t row = 0;
  double score = 0;
  int64_t time = 0;
  std::string conversation;
  std::string snippet;
};

class RankingPathsTest : public api::EndpointTest {
 protected:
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
    static constexpr const char* kWords[] = {"alpha", "beta",  "gamma",  "delta", "epsilon",
                                             "epoch", "kappa", "lambda", "sigma", "omega"};
    std::mt19937 random(7);
    for (int c = 0; c < kConversations; ++c) {
      db::Conversation conversation;
      conversation.id = fmt::format("c{:02}", c);
      conversation.provider_id = c % 2 == 0 ? "p1" : "p2";
      conversation.repo = fmt::format("/home/dev/r{}", c % 3);
      conversation.title = fmt::format("Session {}", c);
      conversation.started_at = base::UtcInstant(1735689600 + c * 3600);
      conversation.last_message_at = conversation.started_at;
      conversation.status = "active";
      conversation.source_file = fmt::format("/logs/{}.jsonl", conversation.id);
      ASSERT_TRUE(tessera::testing::SeedConversation(*store_, conversation));
      for (int k = 0; k < kMessagesEach; ++k) {
        db::Message message;
        message.conversation_id = conversation.id;
        message.role = k % 2 == 0 ? "user" : "assistant";
        // Three to seven words, mostly the first few: many equal lengths
        // and counts, so many equal scores.
        const int length = 3 + static_cast<int>(random() % 5);
        for (int w = 0; w < length; ++w) {
          const size_t word = std::min<size_t>(random() % 16, std::size(kWords) - 1);
          message.content += (w == 0 ? "" : " ") + std::string(kWords[word]);
        }
        message.msg_type = "text";
        // Times repeat across conversations, so equal scores often have
        // equal times and only the row decides.
        message.timestamp = base::UtcInstant(1735689600 + (k % 7) * 60 + (c % 4) * 86400);
        ASSERT_TRUE(tessera::testing::SeedMessage(*store_, message));
      }
    }
    // Some stored times cannot be read; those order as the zero time.
    ASSERT_TRUE(store_->Exec("UPDATE messages SET timestamp = 'not a time' WHERE id % 23 = 0"));
  }

  // Every match of `typed` through the plain ranking, best first.
  std::vector<Expected> PlainRanking(const std::string& typed, const SearchRequest& filters) {
    auto expression = BuildMatchExpression(typed);
    EXPECT_TRUE(expression);
    const db::RowReader<Expected> read = [](const db::Statement& row, Expected& out) {
      std::string time;
      if (auto status = row.Scan(out.row, out.score, time, out.conversation, out.snippet);
          !status) {
        return status;
      }
      out.time = time.empty() ? base::Instant::kZeroUnixSeconds : std::stoll(time);
      return base::Status{};
    };
    auto rows = store_->QueryAll<Expected>(
        "SELECT m.id, -bm25(messages_fts), COALESCE(unix_seconds(m.timestamp), ''),"
        " m.conversation_id, snippet(messages_fts, 0, ?2, ?3, '…', 30)"
        " FROM messages_fts CROSS JOIN messages m ON m.id = messages_fts.rowid"
        " JOIN conversations c ON c.id = m.conversation_id"
        " WHERE messages_fts MATCH ?1 AND (?4 = '' OR c.provider_id = ?4)"
        " AND (?5 = '' OR m.role = ?5)"
        " AND (?6 = 0 OR COALESCE(unix_seconds(m.timestamp), 0) >= ?7)",
        read, *expression, kMarkStart, kMarkEnd, filters.provider_id, filters.role,
        filters.since.has_value() ? 1 : 0, filters.since.value_or(0));
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<Expected> ranked = rows ? *rows : std::vector<Expected>{};
    std::ranges::sort(ranked, [](const Expected& a, const Expected& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.time != b.time) return a.time > b.time;
      return a.row > b.row;
    });
    return ranked;
  }

  SearchResult Find(const SearchRequest& request) {
    auto found = Search(*store_, request);
    EXPECT_TRUE(found) << request.query << ": " << found.error().message;
    return found ? *found : SearchResult{};
  }
};

TEST_F(RankingPathsTest, MessageHitsMatchThePlainRanking) {
  struct Case {
    std::string name;
    SearchRequest request;
  };
  const std::vector<Case> cases = {
      {"common word", {.query = "alpha"}},
      {"common word, deep page", {.query = "alpha", .limit = 30, .offset = 50}},
      {"rarer word", {.query = "omega"}},
      {"phrase", {.query = "\"alpha beta\""}},
      {"prefix", {.query = "ep*", .limit = 50}},
      {"prefix, one hit a page", {.query = "ep*", .limit = 1, .offset = 7}},
      {"two words", {.query = "alpha gamma"}},
      {"either word", {.query = "kappa OR lambda"}},
      {"exclusion", {.query = "alpha -beta"}},
      {"filtered",
       {.query = "beta", .provider_id = "p1", .role = "user", .since = 1735689600 + 86400}},
      {"filtered prefix", {.query = "ep*", .role = "assistant"}},
      {"no hits", {.query = "zeta"}},
  };
  // Unfiltered searches order ties by the times read so far and look up the
  // rest: first none are read (no filtered search yet), then all, then all
  // but a conversation added since.
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) ASSERT_GT(Find({.query = "alpha", .role = "user"}).total, 0);
    if (pass == 2) {
      for (int k = 0; k < 30; ++k) {
        db::Conversation conversation;
        conversation.id = fmt::format("late{:02}", k);
        conversation.provider_id = "p2";
        conversation.repo = "/home/dev/late";
        conversation.title = "Late";
        conversation.started_at = base::UtcInstant(1735689600);
        conversation.last_message_at = conversation.started_at;
        conversation.status = "active";
        conversation.source_file = fmt::format("/logs/late{:02}.jsonl", k);
        ASSERT_TRUE(tessera::testing::SeedConversation(*store_, conversation));
        db::Message message;
        message.conversation_id = conversation.id;
        message.role = "user";
        message.content = k % 2 == 0 ? "alpha beta epoch" : "omega alpha";
        message.msg_type = "text";
        message.timestamp = base::UtcInstant(1735689600 + (k % 3) * 60);
        ASSERT_TRUE(tessera::testing::SeedMessage(*store_, message));
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", pass " + std::to_string(pass));
      const std::vector<Expected> plain = PlainRanking(c.request.query, c.request);
      const SearchResult found = Find(c.request);
      EXPECT_EQ(found.total, static_cast<int64_t>(plain.size()));
      const size_t first = std::min(plain.size(), static_cast<size_t>(c.request.offset));
      const size_t last = std::min(plain.size(), first + static_cast<size_t>(c.request.limit));
      ASSERT_EQ(found.hits.size(), last - first);
      for (size_t k = first; k < last; ++k) {
        const Hit& hit = found.hits[k - first];
        EXPECT_EQ(hit.message_id, std::to_string(plain[k].row)) << "rank " << k;
        EXPECT_EQ(hit.score, plain[k].score) << "rank " << k;  // to the last bit
        EXPECT_EQ(hit.snippet, plain[k].snippet) << "rank " << k;
        EXPECT_EQ(hit.conversation_id, plain[k].conversation);
      }
    }
  }
  // The common word has enough equal scores to test the order of ties.
  const std::vector<Expected> alpha = PlainRanking("alpha", {});
  int equal_neighbours = 0;
  for (size_t k = 1; k < alpha.size(); ++k)
    equal_neighbours += alpha[k].score == alpha[k - 1].score;
  EXPECT_GT(equal_neighbours, 50);
}

TEST_F(RankingPathsTest, GroupsMatchThePlainRanking) {
  for (const char* typed : {"alpha", "ep*", "\"gamma delta\"", "kappa OR omega"}) {
    SCOPED_TRACE(typed);
    // Per conversation: its best message (equal scores: the later row) and
    // its number of matches; conversations ordered as their best messages.
    std::map<std::string, std::pair<Expected, int64_t>> groups;
    for (const Expected& match : PlainRanking(typed, {})) {
      auto [at, added] = groups.try_emplace(match.conversation, match, 0);
      ++at->second.second;
      const Expected& best = at->second.first;
      if (match.score > best.score || (match.score == best.score && match.row > best.row)) {
        at->second.first = match;
      }
    }
    std::vector<std::pair<Expected, int64_t>> ranked;
    for (const auto& [id, group] : groups) ranked.push_back(group);
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
      if (a.first.score != b.first.score) return a.first.score > b.first.score;
      if (a.first.time != b.first.time) return a.first.time > b.first.time;
      return a.first.row > b.first.row;
    });
    for (int64_t offset : {0, 5}) {
      const SearchResult found =
          Find({.query = typed, .limit = 4, .offset = offset, .by_conversation = true});
      EXPECT_EQ(found.total, static_cast<int64_t>(ranked.size()));
      for (size_t k = 0; k < found.hits.size(); ++k) {
        const auto& [best, matches] = ranked[static_cast<size_t>(offset) + k];
        EXPECT_EQ(found.hits[k].conversation_id, best.conversation) << "rank " << k;
        EXPECT_EQ(found.hits[k].message_id, std::to_string(best.row)) << "rank " << k;
        EXPECT_EQ(found.hits[k].matches, matches) << "rank " << k;
        EXPECT_EQ(found.hits[k].score, best.score) << "rank " << k;
      }
      EXPECT_EQ(found.hits.size(),
                std::min<size_t>(4, ranked.size() - static_cast<size_t>(offset)));
    }
  }
}

TEST_F(RankingPathsTest, MessageExtendedInPlaceIsRankedByItsNewLength) {
  ASSERT_GT(Find({.query = "alpha"}).total, 0);  // every message's length is now in memory
  // The newest message of c00 grows, as a reply does between two syncs.
  auto stored = store_->QueryRow<std::string>(
      "SELECT content FROM messages WHERE conversation_id = 'c00' ORDER BY id DESC LIMIT 1",
      db::ReadSingleColumn<std::string>);
  ASSERT_TRUE(stored);
  db::Message grown;
  grown.conversation_id = "c00";
  grown.role = "assistant";
  grown.content =
      *stored + " zeta alpha and a long tail of words that makes this message much longer";
  ASSERT_TRUE(store_->Transaction([&](db::Conn& conn) -> base::Status {
    auto extended = db::ConversationWrites(conn).ExtendMessage("c00", 0, grown);
    if (!extended) return std::unexpected(extended.error());
    EXPECT_TRUE(extended->has_value());
    return {};
  }));
  for (const char* typed : {"zeta", "alpha", "zeta OR alpha"}) {
    SCOPED_TRACE(typed);
    const std::vector<Expected> plain = PlainRanking(typed, {});
    const SearchResult found = Find({.query = typed, .limit = 100});
    ASSERT_EQ(found.hits.size(), std::min<size_t>(100, plain.size()));
    for (size_t k = 0; k < found.hits.size(); ++k) {
      EXPECT_EQ(found.hits[k].message_id, std::to_string(plain[k].row)) << "rank " << k;
      EXPECT_EQ(found.hits[k].score, plain[k].score) << "rank " << k;
    }
  }
}

}  // namespace
}  // namespace tessera::search
