// The service's import of the benchmark corpus: a first import of its three
// folders (one provider each), then a sync of the unchanged folders, beside
// one plain read of every session file for comparison. The stored figures are
// checked against the corpus.
//
// import_bench_tessera <corpus root> <sessions per format> <database path>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "corpus.h"
#include "db/queries.h"
#include "db/store.h"
#include "db/totals.h"
#include "importer/importer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One read of every session file, through a 1 MiB buffer; returns the bytes.
size_t ReadAll(const std::vector<bench::CorpusSession>& sessions) {
  // Static storage keeps the 1 MiB buffer off the stack.
  static char buffer[1 << 20];
  size_t total = 0;
  for (const auto& s : sessions) {
    const int fd = ::open(s.source_file.c_str(), O_RDONLY);
    // A file that cannot be opened adds nothing to the total.
    if (fd < 0) continue;
    // read gives 0 at the end of the file and -1 on an error; both end the loop, so the cast sees
    // positive counts only.
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(got);
    ::close(fd);
  }
  return total;
}

// Folders and providers are paired by position, so providers must hold at most three entries in
// the order codex, claude, antigravity. Returns the sum of the imported counts; the first failure
// ends the process, so no partial sum comes back.
int64_t ImportAll(tessera::db::Store& store, const bench::CorpusFolders& folders,
                  std::vector<tessera::db::Provider>& providers) {
  int64_t imported = 0;
  const std::string paths[] = {folders.codex, folders.claude, folders.antigravity};
  for (size_t i = 0; i < providers.size(); ++i) {
    auto result = tessera::importer::ImportProvider(store, paths[i], providers[i]);
    if (!result) {
      fmt::print(stderr, "import failed: {}\n", result.error().message);
      std::exit(1);
    }
    imported += result->imported;
  }
  return imported;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: {} <corpus root> <sessions per format> <database>\n", argv[0]);
    return 2;
  }
  const auto sessions = bench::BuildCorpus(argv[1], std::atoi(argv[2]), false);
  const auto folders = bench::FoldersOf(argv[1]);
  auto store = tessera::db::Connect(argv[3]);
  if (!store) return 1;
  std::vector<tessera::db::Provider> providers(3);
  // Same order as the paths in ImportAll; changing one without the other would import a folder
  // under the wrong provider type.
  const char* types[] = {"codex", "claude", "antigravity"};
  for (size_t i = 0; i < providers.size(); ++i) {
    providers[i].display_name = types[i];
    providers[i].provider_type = types[i];
    providers[i].color = "#8B5CF6";
    if (!tessera::db::AddProvider(**store, providers[i])) return 1;
  }

  // The corpus is built, the store opened and the providers added by now, so only the import is
  // timed.
  auto start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  const int64_t imported = ImportAll(**store, folders, providers);
  const double first = Since(start);
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;

  // The expected figures come from the generated sessions: two sessions with 3 and 5 messages give
  // want_messages 8.
  int64_t want_messages = 0, want_tokens = 0;
  for (const auto& s : sessions) {
    want_messages += static_cast<int64_t>(s.messages.size());
    for (const auto& m : s.messages) want_tokens += m.tokens;
  }
  const auto messages = (*store)->QueryRow<int64_t>("SELECT COUNT(*) FROM messages",
                                                    tessera::db::ReadSingleColumn<int64_t>);
  // A failed query becomes -1, here and for the message count, which no expected total can equal,
  // so it shows up as a mismatch.
  const int64_t tokens = tessera::db::TotalTokens(**store).value_or(-1);
  fmt::print("tessera: {} sessions, {} messages in {:.3f} s ({:.3f} s CPU)\n", imported,
             messages.value_or(-1), first, cpu);
  // All three figures must agree. A mismatch returns before the key=value lines, so no timing is
  // printed in that form for a wrong import.
  if (imported != static_cast<int64_t>(sessions.size()) || messages.value_or(-1) != want_messages ||
      tokens != want_tokens) {
    fmt::print(stderr, "mismatch: want {} sessions, {} messages, {} tokens; got {} tokens\n",
               sessions.size(), want_messages, want_tokens, tokens);
    return 1;
  }

  // This read follows the import of the same folders, so it usually measures cached pages rather
  // than the disk.
  start = Clock::now();
  const size_t bytes = ReadAll(sessions);
  const double one_read = Since(start);
  start = Clock::now();
  // Same store and same providers as the first import, with nothing changed on disk, so the
  // expected count is 0.
  const int64_t resynced = ImportAll(**store, folders, providers);
  const double resync = Since(start);
  fmt::print(
      "one read of the files: {:.1f} MB in {:.3f} s; sync of the unchanged folders: {} "
      "written in {:.3f} s\n",
      static_cast<double>(bytes) / 1e6, one_read, resynced, resync);
  fmt::print("tessera_cpu_seconds={:.3f}\n", cpu);
  fmt::print("tessera_seconds={:.3f}\nread_seconds={:.3f}\nresync_seconds={:.3f}\n", first,
             one_read, resync);
  // A sync that wrote sessions fails the run, but only after its figures are printed.
  return resynced == 0 ? 0 : 1;
}
