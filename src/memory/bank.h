#pragma once
// The memory bank: where a handoff takes the user's preferences from. For now
// it holds one fixed list of global preferences; it keeps the store so that
// stored preferences can be read later without changing its callers.

#include <string>
#include <vector>

#include "db/store.h"

namespace tessera::memory {

// A bank over `store`, which must outlive it.
class Bank {
 public:
  explicit Bank(db::Store& store) : store_(store) {}

  // A new list of the global preferences, always the same two, in order.
  [[nodiscard]] std::vector<std::string> GetGlobalPreferences() const;

 private:
  [[maybe_unused]] db::Store& store_;  // not consulted yet
};

}  // namespace tessera::memory
