#pragma once
// The memory bank: the preferences and repository rules the user keeps in the
// store (`preferences`, edited in Settings and through /api/preferences),
// read for each handoff. Nothing is made up: a store without entries gives
// empty lists.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/store.h"

namespace tessera::memory {

inline constexpr std::string_view kPreferenceCategory = "preference";
inline constexpr std::string_view kRuleCategory = "rule";

// A bank over `store`, which must outlive it.
class Bank {
 public:
  explicit Bank(db::Store& store) : store_(store) {}

  // The current preferences that apply to `repo` (the global ones, repo
  // empty, and those kept for `repo`), oldest first.
  [[nodiscard]] base::Result<std::vector<std::string>> GetPreferences(std::string_view repo) const;

  // The current rules of `repo` (with those kept for every repository),
  // oldest first.
  [[nodiscard]] base::Result<std::vector<std::string>> GetRules(std::string_view repo) const;

 private:
  db::Store& store_;
};

}  // namespace tessera::memory
