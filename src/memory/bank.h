#pragma once
// The memory bank: where a handoff takes the user's preferences from. For now
// it holds one fixed list of global preferences; it keeps the store so that
// stored preferences can be read later without changing its callers.

#include <string>
#include <vector>

#include "db/store.h"

namespace tessera::memory {

struct Bank {
  db::Store* store = nullptr;  // not owned; not consulted yet

  // A new list of the global preferences, always the same two, in order.
  std::vector<std::string> GetGlobalPreferences() const;
};

Bank NewBank(db::Store& store);

}  // namespace tessera::memory
