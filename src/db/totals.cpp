#include "db/totals.h"

namespace tessera::db {
namespace {

int64_t CountOrZero(Store& store, std::string_view sql) {
  return store.QueryRow<int64_t>(sql, ReadSingleColumn<int64_t>).value_or(0);
}

}  // namespace

int64_t CountProviders(Store& store) {
  return CountOrZero(store, "SELECT COUNT(*) FROM providers");
}

int64_t CountConversations(Store& store) {
  return CountOrZero(store, "SELECT COUNT(*) FROM conversations");
}

int64_t TotalTokens(Store& store) {
  return CountOrZero(store, "SELECT COALESCE(SUM(token_count), 0) FROM conversations");
}

}  // namespace tessera::db
