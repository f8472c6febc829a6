#pragma once
// Whole-database figures for the status answer. They never fail: any failure
// (busy, engine error, a closed store) reads 0 and is not logged. Each is one
// query of its own, so a write landing between two calls may show in one
// figure and not the other. Safe for concurrent use.

#include <cstdint>

#include "db/store.h"

namespace tessera::db {

// Number of providers.
int64_t CountProviders(Store& store);
// Number of conversations.
int64_t CountConversations(Store& store);
// Sum of the conversations' token counts; 0 when there are none or when the
// sum leaves the 64-bit range.
int64_t TotalTokens(Store& store);

}  // namespace tessera::db
