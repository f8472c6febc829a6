/*
 * Runs single-value aggregate queries through one helper; an aggregate without GROUP BY yields
 * exactly one row, so kNoRows cannot arise.
 */
#include "db/totals.h"

namespace tessera::db {
namespace {

base::Result<int64_t> Count(Store& store, std::string_view sql) {
  return store.QueryRow<int64_t>(sql, ReadSingleColumn<int64_t>);
}

}  // namespace

base::Result<int64_t> CountProviders(Store& store) {
  return Count(store, "SELECT COUNT(*) FROM providers");
}

base::Result<int64_t> CountConversations(Store& store) {
  return Count(store, "SELECT COUNT(*) FROM conversations");
}

base::Result<int64_t> TotalTokens(Store& store) {
  // SUM over no rows is NULL, which the int64_t reader rejects as a Scan error.
  return Count(store, "SELECT COALESCE(SUM(token_count), 0) FROM conversations");
}

}  // namespace tessera::db
