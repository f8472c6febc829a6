#pragma once
// The invariant check of the fuzz targets.

#include <cstdio>
#include <cstdlib>

// Stops the run with a message when an invariant does not hold, so that
// libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
