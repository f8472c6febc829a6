#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/message_ranking.h"
#include "search/query.h"

namespace tessera::search {
namespace {

// Every match with its score, read once: their number is the total, and the
// page is chosen from them in memory. Filters and grouping use what the store
// keeps in memory of each message (db::MessageFacts), so no match is looked
// up unless it is on the page.
constexpr std::string_view kScores =
    "SELECT rowid, message_bm25(messages_fts) FROM messages_fts WHERE messages_fts MATCH ?1";

constexpr std::string_view kMessageById =
    "SELECT m.id, m.conversation_id, COALESCE(c.title, ''), COALESCE(c.repo, ''),"
    " COALESCE(c.provider_id, ''), m.role, m.timestamp"
    " FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE m.id = ?1";

constexpr std::string_view kTitleHits =
    "SELECT c.id, COALESCE(c.title, ''), COALESCE(c.repo, ''), COALESCE(c.provider_id, ''),"
    " c.last_message_at, -bm25(conversations_fts),"
    " COALESCE(highlight(conversations_fts, 0, ?4, ?5), '')"
    " FROM conversations_fts CROSS JOIN conversations c ON c.rowid = conversations_fts.rowid"
    " WHERE conversations_fts MATCH ?1 AND (?2 = '' OR c.provider_id = ?2)"
    " AND (?3 = '' OR c.repo = ?3)";

constexpr std::string_view kSnippet =
    "SELECT snippet(messages_fts, 0, ?3, ?4, '…', 30) FROM messages_fts"
    " WHERE messages_fts MATCH ?1 AND rowid = ?2";

// The snippets of the rows listed in ?6 (a JSON array) among the matches
// between ?4 and ?5; "+rowid" keeps the list out of the engine's plan, so it
// only filters the one pass.
constexpr std::string_view kPageSnippets =
    "SELECT rowid, snippet(messages_fts, 0, ?2, ?3, '…', 30) FROM messages_fts"
    " WHERE messages_fts MATCH ?1 AND rowid BETWEEN ?4 AND ?5"
    " AND +rowid IN (SELECT value FROM json_each(?6))";

// A hit while it is ranked: the time as Unix seconds orders equal scores.
struct Ranked {
  Hit hit;
  int64_t message_row = 0;  // 0 for a title hit
  int64_t unix_time = base::Instant::kZeroUnixSeconds;
};

base::Instant ReadTime(const std::optional<std::string>& stored) {
  if (!stored) return base::ZeroInstant();
  auto instant = base::ParseStored(*stored);
  return instant ? *instant : base::ZeroInstant();
}

bool Better(const Ranked& a, const Ranked& b) {
  if (a.hit.score != b.hit.score) return a.hit.score > b.hit.score;
  if (a.unix_time != b.unix_time) return a.unix_time > b.unix_time;
  return a.message_row > b.message_row;
}

// Reads the message and conversation columns shared by the statements.
base::Status ReadMessageColumns(const db::Statement& row, Ranked& out) {
  std::optional<std::string> stored_time;
  if (auto status = row.Scan(out.message_row, out.hit.conversation_id, out.hit.conversation_title,
                             out.hit.repo, out.hit.provider_id, out.hit.role, stored_time);
      !status) {
    return status;
  }
  out.hit.message_id = std::to_string(out.message_row);
  out.hit.timestamp = ReadTime(stored_time);
  out.unix_time = out.hit.timestamp.unix_seconds;
  return {};
}

class Searcher {
 public:
  Searcher(db::Store& store, db::Conn& conn, const SearchRequest& request, std::string expression)
      : store_(store), conn_(conn), request_(request), expression_(std::move(expression)) {}

  base::Result<SearchResult> Run() {
    // One read transaction, so the facts, the matches and the looked-up rows
    // all see the same messages while an import writes.
    if (auto begun = conn_.Exec("BEGIN"); !begun) return std::unexpected(begun.error());
    auto result = RunInTransaction();
    (void)conn_.Exec(result ? "COMMIT" : "ROLLBACK");
    return result;
  }

 private:
  base::Result<SearchResult> RunInTransaction() {
    // Filters and groups need the facts of every message. Without them the
    // facts read so far order equal scores by time, and the newest messages,
    // not read yet while an import writes, are looked up instead: catching
    // up copies the facts, which would cost a search more than it saves.
    if (Filtered() || request_.by_conversation) {
      facts_ = store_.MessageFactsOn(conn_);
      if (!facts_) return base::Fail("sql: the stored messages could not be read for search");
      AllowConversations();
    } else {
      facts_ = store_.MessageFactsSoFar();
    }
    std::vector<Ranked> ranked;
    int64_t total = 0;
    const int64_t wanted = request_.offset + request_.limit;
    if (request_.by_conversation) {
      auto groups = Groups(wanted, total);
      if (!groups) return std::unexpected(groups.error());
      ranked = std::move(*groups);
    } else {
      auto hits = MessageHits(wanted, total);
      if (!hits) return std::unexpected(hits.error());
      ranked = std::move(*hits);
    }
    if (!FiltersMessages()) {
      auto titles = TitleHits();
      if (!titles) return std::unexpected(titles.error());
      // Grouped, a conversation with matching messages is there already.
      std::unordered_set<std::string_view> grouped;
      if (request_.by_conversation && !titles->empty()) {
        for (size_t k = 0; k < matched_.size(); ++k) {
          if (matched_[k]) grouped.insert(facts_->conversations[k].id);
        }
      }
      for (Ranked& title : *titles) {
        if (grouped.contains(title.hit.conversation_id)) continue;
        ranked.push_back(std::move(title));
        ++total;
      }
    }
    if (request_.by_conversation) {
      if (auto status = KeepPage(ranked, wanted); !status) return std::unexpected(status.error());
    }
    std::ranges::sort(ranked, Better);
    SearchResult result;
    result.total = total;
    const auto first = std::min<size_t>(static_cast<size_t>(request_.offset), ranked.size());
    const auto last = std::min<size_t>(static_cast<size_t>(wanted), ranked.size());
    std::vector<int64_t> page_rows;
    for (size_t k = first; k < last; ++k) {
      if (ranked[k].message_row != 0) page_rows.push_back(ranked[k].message_row);
    }
    auto snippets = Snippets(page_rows);
    if (!snippets) return std::unexpected(snippets.error());
    for (size_t k = first; k < last; ++k) {
      Ranked& item = ranked[k];
      if (item.message_row != 0) item.hit.snippet = std::move((*snippets)[item.message_row]);
      result.hits.push_back(std::move(item.hit));
    }
    return result;
  }

  bool FiltersMessages() const {
    return !request_.role.empty() || request_.since || request_.until;
  }
  bool HasTimeBounds() const { return request_.since || request_.until; }
  int64_t Since() const { return request_.since.value_or(INT64_MIN); }
  int64_t Until() const { return request_.until.value_or(INT64_MAX); }

  // Which conversations the provider and repository filters let through.
  void AllowConversations() {
    allowed_.clear();
    for (const db::ConversationFact& conversation : facts_->conversations) {
      allowed_.push_back(
          (request_.provider_id.empty() || conversation.provider_id == request_.provider_id) &&
          (request_.repo.empty() || conversation.repo == request_.repo));
    }
  }

  // The message's facts when it passes every filter; null otherwise.
  const db::MessageFact* Passing(int64_t row_id) const {
    if (row_id < 0 || static_cast<uint64_t>(row_id) >= facts_->messages.size()) return nullptr;
    const db::MessageFact& fact = facts_->messages[static_cast<size_t>(row_id)];
    if (!fact.known || !allowed_[fact.conversation]) return nullptr;
    if (request_.role == "user" && fact.role != db::kUserRole) return nullptr;
    if (request_.role == "assistant" && fact.role != db::kAssistantRole) return nullptr;
    if (HasTimeBounds() && (fact.unix_time < Since() || fact.unix_time > Until())) return nullptr;
    return &fact;
  }

  // The matches with their scores, in row order: every one, or with `keep`
  // at least those that can be among the best `keep` (see
  // db::ScoreSinglePhrase); the count is of every one.
  base::Result<db::PhraseMatches> AllMatches(size_t keep = 0) {
    auto scanned = db::ScoreSinglePhrase(conn_.Handle(), expression_, keep);
    if (!scanned) return std::unexpected(scanned.error());
    if (*scanned) return std::move(**scanned);
    auto statement = conn_.Prepare(kScores);
    if (!statement) return std::unexpected(statement.error());
    statement->BindAll(expression_);
    db::PhraseMatches matches;
    int64_t row_id = 0;
    double score = 0;
    while (true) {
      auto has_row = statement->Step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) return matches;
      if (auto status = statement->Scan(row_id, score); !status) {
        return std::unexpected(status.error());
      }
      matches.rows.emplace_back(score, row_id);
      ++matches.count;
    }
  }

  bool Filtered() const {
    return !request_.provider_id.empty() || !request_.repo.empty() || FiltersMessages();
  }

  // The best `wanted` message hits, best first; `total` gets the number of
  // matches. Scores are read for every match, the page's rows looked up.
  base::Result<std::vector<Ranked>> MessageHits(int64_t wanted, int64_t& total) {
    // Unfiltered, every match counts, and only those that can make the
    // page need keeping.
    const bool filtered = Filtered();
    auto matches = AllMatches(filtered ? 0 : static_cast<size_t>(wanted));
    if (!matches) return std::unexpected(matches.error());
    std::vector<db::ScoredRow>& scored = matches->rows;
    total = matches->count;
    if (filtered) {
      std::erase_if(scored, [this](const db::ScoredRow& row) { return Passing(row.second) == nullptr; });
      total = static_cast<int64_t>(scored.size());
    }
    if (static_cast<int64_t>(scored.size()) > wanted) {
      // Everything scoring above the page's last score is on the page; of
      // the rows equal to it, their times decide, so all of them are kept.
      auto last = scored.begin() + (wanted - 1);
      std::ranges::nth_element(scored.begin(), last, scored.end(), std::greater<>());
      const double last_score = last->first;
      std::erase_if(scored, [last_score](const auto& row) { return row.first < last_score; });
    }
    std::vector<Ranked> hits;
    hits.reserve(scored.size());
    for (const auto& [score, row_id] : scored) {
      Ranked hit;
      hit.hit.score = score;
      hit.message_row = row_id;
      hits.push_back(std::move(hit));
    }
    if (auto status = LookUpBest(hits, wanted); !status) return std::unexpected(status.error());
    return hits;
  }

  // The stored time of a message as ReadTime gives it, from memory;
  // nothing when the message is not known there.
  std::optional<int64_t> KnownTime(int64_t row_id) const {
    if (!facts_ || row_id < 0 || static_cast<uint64_t>(row_id) >= facts_->messages.size()) {
      return std::nullopt;
    }
    const db::MessageFact& fact = facts_->messages[static_cast<size_t>(row_id)];
    if (!fact.known) return std::nullopt;
    return fact.has_time ? fact.unix_time : base::Instant::kZeroUnixSeconds;
  }

  // Keeps the best `wanted` of `items` (scored messages, and title hits
  // with their times), best first, with each message and its conversation
  // looked up; a message without its conversation is never shown. Equal
  // scores are ordered by the times kept in memory, so only the messages
  // that make the page are looked up, however many share its last score
  // (and those not in memory yet, for their times).
  base::Status LookUpBest(std::vector<Ranked>& items, int64_t wanted) {
    std::vector<bool> looked_up(items.size(), false);
    for (size_t k = 0; k < items.size(); ++k) {
      Ranked& item = items[k];
      if (item.message_row == 0) continue;
      if (auto time = KnownTime(item.message_row)) {
        item.unix_time = *time;
        continue;
      }
      auto found = LookUp(item);
      if (!found) return std::unexpected(found.error());
      looked_up[k] = true;
      // Without its conversation it is never shown: marked, and left out below.
      if (*found) {
        item = std::move(**found);
      } else {
        item.message_row = -1;
      }
    }
    // Ordered by position, so that only small numbers move while sorting.
    std::vector<size_t> order;
    for (size_t k = 0; k < items.size(); ++k) {
      if (items[k].message_row != -1) order.push_back(k);
    }
    std::ranges::sort(order, [&items](size_t a, size_t b) { return Better(items[a], items[b]); });
    std::vector<Ranked> kept;
    for (size_t at : order) {
      if (static_cast<int64_t>(kept.size()) == wanted) break;
      Ranked& item = items[at];
      if (item.message_row == 0 || looked_up[at]) {
        kept.push_back(std::move(item));
        continue;
      }
      auto found = LookUp(item);
      if (!found) return std::unexpected(found.error());
      if (*found) kept.push_back(std::move(**found));
    }
    items = std::move(kept);
    return {};
  }

  // The message of `item` with its conversation, keeping the item's score
  // and matches; nothing when the conversation is missing.
  base::Result<std::optional<Ranked>> LookUp(const Ranked& item) {
    auto statement = conn_.Prepare(kMessageById);
    if (!statement) return std::unexpected(statement.error());
    statement->BindAll(item.message_row);
    auto has_row = statement->Step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::nullopt;
    Ranked found;
    if (auto status = ReadMessageColumns(*statement, found); !status) {
      return std::unexpected(status.error());
    }
    found.hit.score = item.hit.score;
    found.hit.matches = item.hit.matches;
    return found;
  }

  // The conversations with a matching message that can be on the page:
  // each with its best message (of equal scores, the later stored) and how
  // many match; `count` gets the number of all of them. Only the scores are
  // read here; KeepPage looks up what the page shows.
  base::Result<std::vector<Ranked>> Groups(int64_t wanted, int64_t& count) {
    auto matches = AllMatches();
    if (!matches) return std::unexpected(matches.error());
    // By conversation entry: the best message and the count of matches.
    struct Group {
      double score = 0;
      int64_t message_row = 0;
      int64_t matches = 0;
    };
    std::vector<Group> groups(facts_->conversations.size());
    for (const auto& [score, row_id] : matches->rows) {
      const db::MessageFact* fact = Passing(row_id);
      if (fact == nullptr) continue;
      Group& group = groups[fact->conversation];
      ++group.matches;
      if (group.matches == 1 || score > group.score ||
          (score == group.score && row_id > group.message_row)) {
        group.score = score;
        group.message_row = row_id;
      }
    }
    std::vector<double> scores;
    matched_.assign(groups.size(), false);
    for (size_t k = 0; k < groups.size(); ++k) {
      if (groups[k].matches == 0) continue;
      matched_[k] = true;
      scores.push_back(groups[k].score);
    }
    count = static_cast<int64_t>(scores.size());
    // A group below the page's last score among groups has at least a page
    // of better ones, so it is never shown.
    double lowest = -HUGE_VAL;
    if (count > wanted) {
      std::ranges::nth_element(scores, scores.begin() + (wanted - 1), std::greater<>());
      lowest = scores[static_cast<size_t>(wanted - 1)];
    }
    std::vector<Ranked> ranked;
    for (size_t k = 0; k < groups.size(); ++k) {
      if (groups[k].matches == 0 || groups[k].score < lowest) continue;
      Ranked group;
      group.hit.conversation_id = facts_->conversations[k].id;
      group.hit.score = groups[k].score;
      group.hit.matches = groups[k].matches;
      group.message_row = groups[k].message_row;
      ranked.push_back(std::move(group));
    }
    return ranked;
  }

  // Keeps the best `wanted` groups and title hits, best first, the message
  // and conversation of each group looked up (see LookUpBest).
  base::Status KeepPage(std::vector<Ranked>& ranked, int64_t wanted) {
    if (static_cast<int64_t>(ranked.size()) > wanted) {
      auto last = ranked.begin() + (wanted - 1);
      std::ranges::nth_element(ranked.begin(), last, ranked.end(), std::greater<>(),
                               [](const Ranked& r) { return r.hit.score; });
      const double last_score = last->hit.score;
      std::erase_if(ranked, [last_score](const Ranked& r) { return r.hit.score < last_score; });
    }
    return LookUpBest(ranked, wanted);
  }

  base::Result<std::vector<Ranked>> TitleHits() {
    auto statement = conn_.Prepare(kTitleHits);
    if (!statement) return std::unexpected(statement.error());
    statement->BindAll(expression_, request_.provider_id, request_.repo, kMarkStart, kMarkEnd);
    return Collect(*statement, [](const db::Statement& row, Ranked& out) -> base::Status {
      std::optional<std::string> stored_time;
      if (auto status = row.Scan(out.hit.conversation_id, out.hit.conversation_title, out.hit.repo,
                                 out.hit.provider_id, stored_time, out.hit.score, out.hit.snippet);
          !status) {
        return status;
      }
      out.hit.timestamp = ReadTime(stored_time);
      out.unix_time = out.hit.timestamp.unix_seconds;
      return {};
    });
  }

  // The snippet of each of `rows` by row id. A word or phrase is looked up
  // row by row, each a seek in its posting list. A prefix is not: the engine
  // merges the lists of every word it starts before it can seek, so all the
  // page's rows are read in one pass over that merge.
  base::Result<std::unordered_map<int64_t, std::string>> Snippets(
      const std::vector<int64_t>& rows) {
    std::unordered_map<int64_t, std::string> snippets;
    if (rows.size() > 1 && expression_.find('*') != std::string::npos) {
      std::string listed = "[";
      for (int64_t row : rows) listed += (listed.size() > 1 ? "," : "") + std::to_string(row);
      listed += ']';
      auto statement = conn_.Prepare(kPageSnippets);
      if (!statement) return std::unexpected(statement.error());
      statement->BindAll(expression_, kMarkStart, kMarkEnd, std::ranges::min(rows),
                         std::ranges::max(rows), listed);
      while (true) {
        auto has_row = statement->Step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return snippets;
        int64_t row = 0;
        std::string snippet;
        if (auto status = statement->Scan(row, snippet); !status) {
          return std::unexpected(status.error());
        }
        snippets[row] = std::move(snippet);
      }
    }
    for (int64_t row : rows) {
      auto snippet = conn_.QueryRow<std::string>(kSnippet, db::ReadSingleColumn<std::string>,
                                                 expression_, row, kMarkStart, kMarkEnd);
      if (!snippet) return std::unexpected(snippet.error());
      snippets[row] = std::move(*snippet);
    }
    return snippets;
  }

  template <typename Reader>
  static base::Result<std::vector<Ranked>> Collect(db::Statement& statement, const Reader& read) {
    std::vector<Ranked> rows;
    while (true) {
      auto has_row = statement.Step();
      if (!has_row) return std::unexpected(has_row.error());
      if (!*has_row) return rows;
      Ranked row;
      if (auto status = read(statement, row); !status) return std::unexpected(status.error());
      rows.push_back(std::move(row));
    }
  }

  db::Store& store_;
  db::Conn& conn_;
  const SearchRequest& request_;
  std::string expression_;
  std::shared_ptr<const db::MessageFacts::Snapshot> facts_;
  std::vector<bool> allowed_;
  std::vector<bool> matched_;  // grouped: by conversation entry, whether any message matched
};

std::optional<int64_t> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto instant = base::ParseRfc3339(std::string(text) + "T00:00:00Z");
  if (!instant) return std::nullopt;
  return instant->unix_seconds;
}

}  // namespace

base::Result<SearchResult> Search(db::Store& store, const SearchRequest& request) {
  auto expression = BuildMatchExpression(request.query);
  if (!expression) return std::unexpected(expression.error());
  auto conn = store.Borrow();
  if (!conn) return std::unexpected(conn.error());
  return Searcher(store, *conn, request, std::move(*expression)).Run();
}

std::optional<int64_t> ParseSince(std::string_view text) {
  if (auto day = ParseDay(text)) return day;
  auto instant = base::ParseRfc3339(text);
  if (!instant) return std::nullopt;
  return instant->unix_seconds;
}

std::optional<int64_t> ParseUntil(std::string_view text) {
  constexpr int64_t kLastSecondOfDay = 24 * 60 * 60 - 1;
  if (auto day = ParseDay(text)) return *day + kLastSecondOfDay;
  auto instant = base::ParseRfc3339(text);
  if (!instant) return std::nullopt;
  return instant->unix_seconds;
}

void WriteJson(base::JsonWriter& writer, const Hit& hit, bool grouped) {
  writer.BeginObject();
  writer.Field("conversation_id", hit.conversation_id);
  writer.Field("conversation_title", hit.conversation_title);
  writer.Field("repo", hit.repo);
  writer.Field("provider_id", hit.provider_id);
  writer.Field("message_id", hit.message_id);
  writer.Field("role", hit.role);
  writer.Field("timestamp", hit.timestamp);
  writer.Field("snippet", hit.snippet);
  writer.Field("score", hit.score);
  if (grouped) writer.Field("matches", hit.matches);
  writer.EndObject();
}

}  // namespace tessera::search
