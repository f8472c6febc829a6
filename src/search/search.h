#pragma once
// Full-text search over every stored message and over conversation titles
// and repositories, ranked by bm25 (best first; equal scores newest first).
//
// A message hit carries the message's id, role and stored time and a snippet
// of about 30 words around the best-matching passage. A conversation whose
// title or repository matches is a hit of its own, with an empty message id,
// its last message time and the title as snippet; such hits appear only
// while no role or time filter is set, since those filter messages. In
// snippets every matched word is wrapped in U+E000 ... U+E001, characters
// reserved for private use that no log is expected to hold, so a reader can
// highlight them without interpreting any markup from a session.
//
// Grouped by conversation, each conversation appears once: its best message
// hit (or its title hit when no message matches), with the count of its
// matching messages; the total then counts conversations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "db/store.h"

namespace tessera::search {

inline constexpr std::string_view kMarkStart = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view kMarkEnd = "\xEE\x80\x81";    // U+E001

inline constexpr int64_t kDefaultLimit = 20;
inline constexpr int64_t kMaxLimit = 100;
// Deeper pages than this are not served: every page is ranked from the top.
inline constexpr int64_t kMaxOffset = 10000;

struct SearchRequest {
  std::string query;        // as typed (see query.h)
  std::string provider_id{};  // empty: every provider
  std::string repo{};  // empty: every repository; else exactly this one
  std::string role{};  // empty: both; else "user" or "assistant"
  // Inclusive bounds on the message's time, in Unix seconds.
  std::optional<int64_t> since{};
  std::optional<int64_t> until{};
  int64_t limit = kDefaultLimit;
  int64_t offset = 0;
  bool by_conversation = false;
};

struct Hit {
  std::string conversation_id;
  std::string conversation_title;
  std::string repo;
  std::string provider_id;
  std::string message_id;  // decimal; empty for a title or repository hit
  std::string role;
  base::Instant timestamp;
  std::string snippet;
  double score = 0;
  int64_t matches = 0;  // grouped only: the conversation's matching messages
};

struct SearchResult {
  int64_t total = 0;
  std::vector<Hit> hits;
};

// Fails with ErrorKind::kInvalidInput and a sentence for the user when the
// query cannot be used (see BuildMatchExpression); other failures are the
// store's.
[[nodiscard]] base::Result<SearchResult> Search(db::Store& store, const SearchRequest& request);

// A hit's JSON object, as the API and the command line's --json give it:
// the keys in the order above, `matches` last and only when `grouped`.
void WriteJson(base::JsonWriter& writer, const Hit& hit, bool grouped);

// The bounds of a since/until parameter: RFC 3339, or YYYY-MM-DD for that
// whole UTC day (since takes its first second, until its last).
[[nodiscard]] std::optional<int64_t> ParseSince(std::string_view text);
[[nodiscard]] std::optional<int64_t> ParseUntil(std::string_view text);

}  // namespace tessera::search
