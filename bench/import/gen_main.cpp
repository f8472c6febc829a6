// Writes the benchmark corpus: import_bench_gen <absolute root> [sessions per format]

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it was given.
  if (argc < 2 || argv[1][0] != '/') {
    fmt::print(stderr, "usage: {} <absolute root> [sessions per format]\n", argv[0]);
    return 2;
  }
  // 180 sessions per format apply when the argument is left out; atoi turns text that is not a
  // number into 0.
  const int per_format = argc > 2 ? std::atoi(argv[2]) : 180;
  const auto sessions = bench::BuildCorpus(argv[1], per_format, true);
  size_t messages = 0;
  for (const auto& s : sessions) messages += s.messages.size();
  fmt::print("corpus: {} sessions, {} messages under {}\n", sessions.size(), messages, argv[1]);
  return 0;
}
