// The Codex import of the benchmark corpus's rollouts as Codex keeps week-old
// threads, compressed to .jsonl.zst, against the same rollouts plain. Each
// form is imported into a fresh store several times, alternating, and the
// fastest run of each is compared; the stored rows are checked against the
// corpus for both. A sync of the unchanged folder after each import is timed
// too (every compressed file is decompressed to count its lines).
//
// import_bench_zst <corpus root> <sessions per format> <work folder>

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "corpus.h"
#include "db/queries.h"
#include "db/store.h"
#include "db/totals.h"
#include "importer/importer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
// zstd's default level, which a background rewrite would choose.
constexpr int kLevel = 3;

struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
  double resync = 1e300;  // a sync of the unchanged folder after the import
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes every rollout of the corpus below `to`, compressed; returns the
// compressed bytes.
size_t CompressRollouts(const std::vector<bench::CorpusSession>& codex, const std::string& from,
                        const std::string& to) {
  size_t total = 0;
  for (const auto& s : codex) {
    const std::string plain = ReadWhole(s.source_file);
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const size_t size = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), kLevel);
    if (ZSTD_isError(size)) {
      fmt::print(stderr, "zstd: {}\n", ZSTD_getErrorName(size));
      std::exit(1);
    }
    const fs::path target = fs::path(to) / fs::relative(s.source_file, from);
    fs::create_directories(target.parent_path());
    std::ofstream(target.string() + ".zst", std::ios::binary).write(packed.data(), size);
    total += size;
  }
  return total;
}

// One import of the folder into a fresh store; exits on any mismatch.
void ImportOnce(const std::string& folder, const std::string& database, int64_t want_sessions,
                int64_t want_messages, int64_t want_tokens, Timing& best) {
  fs::remove(database);
  auto store = tessera::db::Connect(database);
  if (!store) std::exit(1);
  tessera::db::Provider provider;
  provider.display_name = "codex";
  provider.provider_type = "codex";
  provider.color = "#8B5CF6";
  if (!tessera::db::AddProvider(**store, provider)) std::exit(1);

  const auto start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  auto result = tessera::importer::ImportProvider(**store, folder, provider);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!result) {
    fmt::print(stderr, "import failed: {}\n", result.error().message);
    std::exit(1);
  }
  const auto messages = (*store)->QueryRow<int64_t>("SELECT COUNT(*) FROM messages",
                                                    tessera::db::ReadSingleColumn<int64_t>);
  const int64_t tokens = tessera::db::TotalTokens(**store).value_or(-1);
  if (result->imported != want_sessions || messages.value_or(-1) != want_messages ||
      tokens != want_tokens) {
    fmt::print(stderr, "mismatch in {}: want {} sessions, {} messages, {} tokens; got {}, {}, {}\n",
               folder, want_sessions, want_messages, want_tokens, result->imported,
               messages.value_or(-1), tokens);
    std::exit(1);
  }
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, cpu);

  const auto again = Clock::now();
  auto resync = tessera::importer::ImportProvider(**store, folder, provider);
  if (!resync || resync->imported != 0) {
    fmt::print(stderr, "a sync of the unchanged {} wrote sessions\n", folder);
    std::exit(1);
  }
  best.resync = std::min(best.resync, std::chrono::duration<double>(Clock::now() - again).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: {} <corpus root> <sessions per format> <work folder>\n", argv[0]);
    return 2;
  }
  const std::string work = argv[3];
  const auto all = bench::BuildCorpus(argv[1], std::atoi(argv[2]), false);
  std::vector<bench::CorpusSession> codex;
  std::copy_if(all.begin(), all.end(), std::back_inserter(codex),
               [](const bench::CorpusSession& s) { return s.id.starts_with("codex-"); });
  int64_t want_messages = 0, want_tokens = 0;
  size_t plain_bytes = 0;
  for (const auto& s : codex) {
    want_messages += static_cast<int64_t>(s.messages.size());
    for (const auto& m : s.messages) want_tokens += m.tokens;
    plain_bytes += fs::file_size(s.source_file);
  }

  const std::string plain_folder = bench::FoldersOf(argv[1]).codex;
  const std::string zst_folder = work + "/zst/.codex/sessions";
  const size_t packed_bytes = CompressRollouts(codex, plain_folder, zst_folder);
  fmt::print("codex rollouts: {} sessions, {} messages; {:.1f} MB plain, {:.1f} MB as .jsonl.zst\n",
             codex.size(), want_messages, static_cast<double>(plain_bytes) / 1e6,
             static_cast<double>(packed_bytes) / 1e6);

  Timing plain, packed;
  const auto sessions = static_cast<int64_t>(codex.size());
  for (int run = 0; run < kRuns; ++run) {
    ImportOnce(plain_folder, work + "/plain.db", sessions, want_messages, want_tokens, plain);
    ImportOnce(zst_folder, work + "/zst.db", sessions, want_messages, want_tokens, packed);
  }
  fmt::print("import, best of {}: plain {:.3f} s ({:.3f} s CPU), .jsonl.zst {:.3f} s ({:.3f} s CPU)\n",
             kRuns, plain.wall, plain.cpu, packed.wall, packed.cpu);
  fmt::print("unchanged sync, best of {}: plain {:.3f} s, .jsonl.zst {:.3f} s\n", kRuns,
             plain.resync, packed.resync);
  fmt::print("zst_seconds={:.3f}\nzst_cpu_seconds={:.3f}\n", packed.wall, packed.cpu);
  fmt::print("plain_seconds={:.3f}\nplain_cpu_seconds={:.3f}\n", plain.wall, plain.cpu);
  return 0;
}
