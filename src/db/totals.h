#pragma once
// Whole-database figures for the status answer. Each is one query of its
// own, so a write landing between two calls may show in one figure and not
// the other. A failure (busy, engine error, a closed store) is an error, never
// a figure; the status answer decides what it shows then. Safe for concurrent
// use.

#include <cstdint>

#include "base/result.h"
#include "db/store.h"

namespace tessera::db {

// Number of providers.
[[nodiscard]] base::Result<int64_t> CountProviders(Store& store);
// Number of conversations.
[[nodiscard]] base::Result<int64_t> CountConversations(Store& store);
// Sum of the conversations' token counts; 0 when there are none. A sum that
// leaves the 64-bit range is the engine's overflow error.
[[nodiscard]] base::Result<int64_t> TotalTokens(Store& store);

}  // namespace tessera::db
