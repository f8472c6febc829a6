/*
 * Reads stored entries of one category for a repository and hands back only their text; the two
 * public getters differ just in the category they pass.
 */
#include "memory/bank.h"

#include "db/queries.h"

namespace tessera::memory {
namespace {

base::Result<std::vector<std::string>> Contents(db::Store& store, std::string_view category,
                                                std::string_view repo) {
  auto entries = db::GetPreferencesFor(store, category, repo);
  // A failed read reaches the caller as an error, so it can't be mistaken for an empty list.
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> contents;
  contents.reserve(entries->size());
  // Moving out is fine because `entries` is local and dropped on return; the query's order is
  // kept.
  for (db::Preference& entry : *entries) contents.push_back(std::move(entry.content));
  return contents;
}

}  // namespace

base::Result<std::vector<std::string>> Bank::GetPreferences(std::string_view repo) const {
  return Contents(store_, kPreferenceCategory, repo);
}

base::Result<std::vector<std::string>> Bank::GetRules(std::string_view repo) const {
  return Contents(store_, kRuleCategory, repo);
}

}  // namespace tessera::memory
