// The store as the library grows, and what the journal mode costs:
//  - a first import of a generated corpus with the rollback journal and with
//    the write-ahead log, each while a reader keeps opening a conversation;
//  - opening a 6-message and a typical conversation and generating a handoff
//    at 1x, then again after nine more corpora (other session ids, the same
//    kind of text) are imported beside it: 10x.
//
// store_bench <work folder> [sessions per format]
// Prints one "name: figures" line per measure; scripts/bench.sh reads them.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../import/corpus.h"
#include "compression/tokenizer.h"
#include "db/queries.h"
#include "db/totals.h"
#include "db/store.h"
#include "handoff/generator.h"
#include "importer/importer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessera::db::Store;

// Uses the steady clock, so a change of the system time during a run cannot bend a figure. The
// result keeps its fraction, which the sub-millisecond opens need.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the values by copy, so sorting leaves the caller's samples in the order they were
// recorded. An empty list gives 0.
double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The cast cuts the position down to a whole index, with no interpolation: 100 samples at 0.99
  // give 98.01, so index 98, and 20 samples at 0.5 give 9.5, so index 9. A share of 1 picks the
  // last value.
  const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

// Marked noreturn because callers go straight on to use the value they have just checked, with no
// branch of their own for failure.
[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "store bench: {}\n", what);
  std::exit(1);
}

std::unique_ptr<Store> OpenStore(const fs::path& path, bool rollback_journal) {
  // Connect leaves the file in the log mode; the rollback variant is made by switching it back
  // below.
  auto store = tessera::db::Connect(path.string());
  if (!store) Die(store.error().message);
  if (rollback_journal) {
    // The file is fresh and this is its only connection, so the mode can
    // still be switched back; every later connection follows the file.
    auto conn = (*store)->Borrow();
    if (!conn || !conn->Exec("PRAGMA journal_mode=DELETE")) Die("cannot leave the log mode");
  }
  // The unique_ptr cannot be copied, so it is moved out of the result. By now the block above has
  // ended and its borrowed connection has gone out of scope.
  return std::move(*store);
}

// The type serves as both provider type and display name. A store sees this call again with the
// same type for each further corpus: the scale store gets "claude" once for the small session and
// once for each of the ten corpora.
void Import(Store& store, const std::string& folder, const std::string& type) {
  tessera::db::Provider provider;
  provider.display_name = type;
  provider.provider_type = type;
  provider.color = "#8B5CF6";
  if (auto added = tessera::db::AddProvider(store, provider); !added) Die(added.error().message);
  auto imported = tessera::importer::ImportProvider(store, folder, provider);
  if (!imported) Die(fmt::format("import of {}: {}", folder, imported.error().message));
}

void ImportCorpus(Store& store, const std::string& root) {
  const auto folders = bench::FoldersOf(root);
  Import(store, folders.codex, "codex");
  Import(store, folders.claude, "claude");
  Import(store, folders.antigravity, "antigravity");
}

// A Claude Code project log of three exchanges: six messages.
std::string WriteSmallSession(const fs::path& root) {
  // The log sits one project folder below "projects", and it is "projects" that is returned as the
  // folder to import.
  const fs::path folder = root / "claude" / "projects" / "-home-dev-small";
  fs::create_directories(folder);
  // Opening without append truncates an older log, so a second run in the same work folder still
  // yields six messages.
  std::ofstream out(folder / "0a0a0a0a-0000-4000-8000-000000000006.jsonl");
  for (int turn = 0; turn < 3; ++turn) {
    for (const char* role : {"user", "assistant"}) {
      // Doubled braces print as single ones; {0} is the role and {1} the turn. The turn is also
      // the last digit of the seconds, so turn 2 is stamped 10:00:02 for both its messages.
      out << fmt::format(
          R"({{"type":"{0}","message":{{"role":"{0}","content":"{0} turn {1} of the small session"}},"timestamp":"2025-03-01T10:00:0{1}Z","cwd":"/home/dev/small","sessionId":"small"}})",
          role, turn)
          << "\n";
    }
  }
  return (root / "claude" / "projects").string();
}

// The caller's text goes into the SQL as it stands, so it must be a fixed ORDER BY and LIMIT
// clause that leaves one row. Conversations without messages are left out before the ordering.
std::string ConversationWith(Store& store, std::string_view order_and_offset) {
  auto id = store.QueryRow<std::string>(
      fmt::format("SELECT id FROM conversations WHERE message_count > 0 {}", order_and_offset),
      tessera::db::ReadSingleColumn<std::string>);
  if (!id) Die("no conversation to open: " + id.error().message);
  return *id;
}

// The median of `runs` timed calls, in milliseconds.
double MedianMs(int runs, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(MillisecondsSince(start));
  }
  return Percentile(times, 0.5);
}

// Each field holds a median in milliseconds. main keeps one set per library size and divides the
// two.
struct Latencies {
  double open_small = 0;
  double open_typical = 0;
  double handoff = 0;
};

// Called on the same store with the same two ids at both sizes, so only the amount of data around
// the conversations differs between the two sets.
Latencies Measure(Store& store, const std::string& small, const std::string& typical) {
  tessera::handoff::Generator generator(store);
  Latencies figures;
  // A failed open ends the run instead of entering the samples as a very quick one.
  const auto open = [&](const std::string& id) {
    if (!tessera::db::GetMessages(store, id)) Die("open failed");
  };
  // Warm the page cache and the tokenizer as a user's second click would.
  open(typical);
  (void)generator.Generate(typical);
  // The first open of the small conversation is among the samples, but one slow outlier in 300
  // does not move the median.
  figures.open_small = MedianMs(300, [&] { open(small); });
  figures.open_typical = MedianMs(100, [&] { open(typical); });
  figures.handoff = MedianMs(20, [&] {
    if (!generator.Generate(typical)) Die("handoff failed");
  });
  return figures;
}

void JournalRun(const fs::path& work, const std::string& corpus, const std::string& small_root,
                bool rollback_journal) {
  const std::string name = rollback_journal ? "rollback" : "wal";
  auto store = OpenStore(work / ("journal-" + name + ".db"), rollback_journal);
  // Imported before the reader starts, so the reader has a conversation to open from its first
  // pass. It is the only one in the store at this point.
  Import(*store, small_root, "claude");
  const std::string small = ConversationWith(*store, "ORDER BY message_count LIMIT 1");
  // Written by this thread and read by the reader, hence atomic.
  std::atomic<bool> importing = true;
  // Only the reader touches this until it is joined, which is why it needs no lock.
  std::vector<double> opens;
  std::thread reader([&] {
    while (importing) {
      const auto start = Clock::now();
      (void)tessera::db::GetMessages(*store, small);
      opens.push_back(MillisecondsSince(start));
      // The pause lies outside the timed span, so it spaces the opens out without adding to their
      // figures.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = Clock::now();
  ImportCorpus(*store, corpus);
  const double seconds = MillisecondsSince(start) / 1000;
  // The flag must fall before the join, or the reader would loop for ever; the join must come
  // before the print, which reads the samples. An open already under way when the flag falls is
  // still recorded.
  importing = false;
  reader.join();
  fmt::print(stderr, "journal {}: import {:.2f} s; open during import p50 {:.2f} ms, p99 {:.2f} ms\n",
             name, seconds, Percentile(opens, 0.5), Percentile(opens, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <work folder> [sessions per format]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const int per_format = argc > 2 ? std::atoi(argv[2]) : 60;
  // Copy 0 is the 1x library; copies 1 to 9 are added later to reach 10x.
  constexpr int kCopies = 10;
  tessera::compression::Init();

  std::vector<std::string> corpora;
  for (int copy = 0; copy < kCopies; ++copy) {
    // The last argument moves on by one corpus each time: with 60 sessions per format the copies
    // get 0, 60, 120 and so on up to 540.
    corpora.push_back((work / fmt::format("corpus-{}", copy)).string());
    (void)bench::BuildCorpus(corpora.back(), per_format, true, copy * per_format);
  }
  const std::string small_root = WriteSmallSession(work / "small");

  // Both runs import the same corpus and small session, each into its own database file, so the
  // journal mode is what sets them apart.
  JournalRun(work, corpora[0], small_root, true);
  JournalRun(work, corpora[0], small_root, false);

  auto store = OpenStore(work / "scale.db", false);
  Import(*store, small_root, "claude");
  ImportCorpus(*store, corpora[0]);
  const std::string small = ConversationWith(*store, "ORDER BY message_count LIMIT 1");
  auto count = tessera::db::CountConversations(*store);
  // Half the count is the offset, which lands in the middle of the conversations sorted by length:
  // a count of 181 gives offset 90. Sorting by id as well settles ties between equal lengths, so
  // the pick is repeatable. If the count fails, 2 stands in and the offset is 1.
  const std::string typical = ConversationWith(
      *store, fmt::format("ORDER BY message_count, id LIMIT 1 OFFSET {}", count.value_or(2) / 2));
  const Latencies one = Measure(*store, small, typical);
  // Starts at 1 because corpus 0 is already in the store.
  for (int copy = 1; copy < kCopies; ++copy) ImportCorpus(*store, corpora[copy]);
  const Latencies ten = Measure(*store, small, typical);
  auto messages = store->QueryRow<int64_t>("SELECT count(*) FROM messages",
                                           tessera::db::ReadSingleColumn<int64_t>);
  fmt::print(stderr, "10x library: {} messages\n", messages.value_or(0));
  // A ratio near 1 means the cost does not follow the library's size: 2 ms at 1x and 2.5 ms at 10x
  // print as 1.25.
  const auto line = [](std::string_view name, double at_one, double at_ten) {
    fmt::print(stderr, "{}: 1x {:.3f} ms, 10x {:.3f} ms, ratio {:.2f}\n", name, at_one, at_ten,
               at_ten / at_one);
  };
  line("open 6-message conversation", one.open_small, ten.open_small);
  line("open typical conversation", one.open_typical, ten.open_typical);
  line("generate handoff", one.handoff, ten.handoff);
  return 0;
}
