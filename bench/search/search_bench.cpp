// Search latency on a generated history, against `rg -c` over the same text
// written as session files, in one run:
//   - p50/p95 of GET /api/search over loopback for each query kind: a word
//     in about 5% of the messages, a rare word, a phrase, a prefix, a
//     filtered query, a query without hits, grouping by conversation, and,
//     reported apart, a word in about 25% of the messages;
//   - rg -c -i -w (fixed strings, or a regular expression for the prefix)
//     over the files, the median of three runs with a warm page cache;
//   - the share of the database that the full-text indexes take;
//   - the first filtered query of the process, which reads the in-memory
//     facts of every message;
//   - the same 5% query while an import writes conversations beside it.
// The history is written through the importer's write path (one
// transaction per conversation), so the indexes are kept by the triggers
// exactly as in use. Usage: search_bench <scratch folder> [messages]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/file_tree.h"
#include "api/server.h"
#include "db/conversation_writes.h"
#include "db/queries.h"
#include "db/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMessagesPerConversation = 100;
constexpr int kProviders = 4;
constexpr int kRepos = 50;
constexpr int kVocabulary = 20000;
constexpr int kRuns = 60;
constexpr int kWarmRuns = 3;
constexpr int64_t kBaseTime = 1704067200;  // 2024-01-01T00:00:00Z

// Words planted at a known share of the messages; the rest of the text is
// drawn from a Zipf vocabulary of made-up words that cannot spell them.
constexpr double kFivePercent = 0.05;
constexpr double kQuarter = 0.25;
constexpr double kRare = 0.00005;
constexpr double kPhraseShare = 0.01;
constexpr double kPrefixShare = 0.03;

struct QueryKind {
  std::string name;
  std::string target;  // after /api/search?
  std::string rg_args; // what rg looks for
  bool apart = false;  // reported beside the targets, not judged with them
};

class Generator {
 public:
  Generator() : random_(20251215) {
    static constexpr const char* kSyllables[] = {"zu", "ke", "ri", "mo", "ta", "vi", "na", "po",
                                                 "se", "lu", "fo", "gi", "he", "ba", "du", "ny"};
    for (int w = 0; w < kVocabulary; ++w) {
      std::string word;
      int n = w;
      do {
        word += kSyllables[n % 16];
        n /= 16;
      } while (n > 0);
      word += kSyllables[(w * 7) % 16];
      words_.push_back(word);
    }
    double sum = 0;
    for (int w = 0; w < kVocabulary; ++w) {
      sum += 1.0 / (w + 1);
      cumulative_.push_back(sum);
    }
    for (double& c : cumulative_) c /= sum;
  }

  std::string Message() {
    std::uniform_int_distribution<int> length(20, 60);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::string> text;
    const int n = length(random_);
    for (int k = 0; k < n; ++k) {
      const double u = unit(random_);
      size_t at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
      text.push_back(words_[std::min<size_t>(at, words_.size() - 1)]);
    }
    auto plant = [&](double share, const std::string& words) {
      if (unit(random_) < share) {
        std::uniform_int_distribution<size_t> where(0, text.size());
        text.insert(text.begin() + static_cast<long>(where(random_)), words);
      }
    };
    plant(kFivePercent, "migration");
    plant(kQuarter, "database");
    plant(kRare, "zanzibar");
    plant(kPhraseShare, "handoff export");
    static constexpr const char* kForms[] = {"refactor", "refactoring", "refactored"};
    plant(kPrefixShare, kForms[random_() % 3]);
    std::string joined;
    for (const std::string& word : text) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    return joined;
  }

  std::mt19937_64& Random() { return random_; }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

void Check(const tessera::base::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "search bench: %s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// Writes one conversation as an import does; its text also goes to a
// JSON-lines file when `files` is set.
void WriteConversation(tessera::db::Store& store, Generator& generator, int index,
                       const fs::path* files) {
  tessera::db::Conversation conversation;
  conversation.id = fmt::format("conv-{:07}", index);
  conversation.provider_id = fmt::format("p{}", index % kProviders);
  conversation.repo = fmt::format("/home/dev/repo-{}", index % kRepos);
  conversation.title = fmt::format("Session {} on repo-{}", index, index % kRepos);
  const int64_t start = kBaseTime + int64_t{index} * 3600;
  conversation.started_at = tessera::base::UtcInstant(start);
  conversation.last_message_at =
      tessera::base::UtcInstant(start + 10 * (kMessagesPerConversation - 1));
  conversation.status = "active";
  conversation.message_count = kMessagesPerConversation;
  conversation.source_file = fmt::format("/logs/{}.jsonl", conversation.id);
  std::vector<tessera::db::Message> messages;
  for (int k = 0; k < kMessagesPerConversation; ++k) {
    tessera::db::Message m;
    m.conversation_id = conversation.id;
    m.role = k % 2 == 0 ? "user" : "assistant";
    m.content = generator.Message();
    m.msg_type = "text";
    m.timestamp = tessera::base::UtcInstant(start + 10 * k);
    messages.push_back(std::move(m));
  }
  Check(store.Transaction([&](tessera::db::Conn& conn) -> tessera::base::Status {
    tessera::db::ConversationWrites writes(conn);
    if (auto done = writes.UpsertConversation(conversation); !done) return done;
    for (const tessera::db::Message& m : messages) {
      if (auto done = writes.InsertMessage(m); !done) return done;
    }
    return {};
  }),
        "write");
  if (files != nullptr) {
    std::ofstream out(*files / (conversation.id + ".jsonl"));
    for (const tessera::db::Message& m : messages) {
      out << R"({"role":")" << m.role << R"(","content":")" << m.content << "\"}\n";
    }
  }
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

uint16_t server_port = 0;

// One keep-alive GET; the body of a 200 answer.
std::string Get(int fd, const std::string& target) {
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, server_port);
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    std::perror("write");
    std::exit(1);
  }
  std::string answer;
  char buffer[16384];
  size_t header_end = std::string::npos;
  size_t length = 0;
  while (header_end == std::string::npos || answer.size() < header_end + 4 + length) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "search bench: connection closed early\n");
      std::exit(1);
    }
    answer.append(buffer, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      header_end = answer.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        size_t at = answer.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
      }
    }
  }
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "search bench: %s answered %s\n", target.c_str(),
                 answer.substr(0, answer.find("\r\n")).c_str());
    std::exit(1);
  }
  return answer.substr(header_end + 4, length);
}

int64_t TotalOf(const std::string& body) {
  size_t at = body.find("\"total\":");
  return at == std::string::npos ? -1 : std::strtoll(body.c_str() + at + 8, nullptr, 10);
}

struct Latency {
  double p50 = 0;
  double p95 = 0;
  double cpu = 0;  // mean CPU time of the process per request (server and client)
};

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

Latency Percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.95), 0};
}

Latency Measure(int fd, const std::string& target, int64_t& total) {
  for (int k = 0; k < kWarmRuns; ++k) total = TotalOf(Get(fd, target));
  std::vector<double> ms;
  const double cpu_start = ProcessCpuMs();
  for (int k = 0; k < kRuns; ++k) {
    auto start = Clock::now();
    (void)Get(fd, target);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  Latency latency = Percentiles(ms);
  latency.cpu = (ProcessCpuMs() - cpu_start) / kRuns;
  return latency;
}

double RipgrepMs(const fs::path& files, const std::string& args) {
  const std::string command = fmt::format("rg -c -i -w {} '{}' > /dev/null", args, files.string());
  std::vector<double> ms;
  for (int k = 0; k < 3; ++k) {
    auto start = Clock::now();
    const int rc = std::system(command.c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (rc != 0 && WEXITSTATUS(rc) != 1) {  // 1: no line matched
      std::fprintf(stderr, "search bench: %s failed\n", command.c_str());
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms[1];
}

// The one-minute load average: two shared cores make p95 depend on what
// else runs, so every figure is printed with it.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int64_t Number(tessera::db::Store& store, const std::string& sql) {
  auto value = store.QueryRow<int64_t>(sql, tessera::db::ReadSingleColumn<int64_t>);
  return value ? *value : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench <scratch folder> [messages]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int64_t wanted = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int conversations = static_cast<int>((wanted + kMessagesPerConversation - 1) /
                                             kMessagesPerConversation);
  const fs::path files = root / "files";
  fs::create_directories(files);

  auto connected = tessera::db::Connect((root / "tessera.db").string());
  if (!connected) {
    std::fprintf(stderr, "search bench: %s\n", connected.error().message.c_str());
    return 1;
  }
  tessera::db::Store& store = **connected;
  // A scratch folder kept from an earlier run is searched as it is, so the
  // queries can be measured again without writing the history anew.
  const bool reused = Number(store, "SELECT count(*) FROM messages") > 0;
  for (int p = 0; p < kProviders && !reused; ++p) {
    tessera::db::Provider provider;
    provider.id = fmt::format("p{}", p);
    provider.display_name = provider.id;
    provider.provider_type = "codex";
    provider.model = "m";
    Check(tessera::db::AddProvider(store, provider), "provider");
  }

  Generator generator;
  auto write_start = Clock::now();
  for (int c = 0; c < conversations && !reused; ++c) {
    WriteConversation(store, generator, c, &files);
  }
  const double write_s = std::chrono::duration<double>(Clock::now() - write_start).count();
  const int64_t messages = Number(store, "SELECT count(*) FROM messages");
  std::fprintf(stderr, "search history: %lld messages in %d conversations, %s in %.0f s\n",
               static_cast<long long>(messages), conversations, reused ? "reused" : "written",
               write_s);

  // Index share: the pages of the full-text tables over all pages.
  (void)store.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const int64_t page_size = Number(store, "PRAGMA page_size");
  const int64_t pages = Number(store, "PRAGMA page_count");
  const int64_t index_bytes = Number(
      store, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'messages_fts%' OR name LIKE "
             "'conversations_fts%'");
  if (index_bytes > 0) {
    std::fprintf(stderr, "search index share: %.1f%% of the database (%.0f MB of %.0f MB)\n",
                 100.0 * index_bytes / (pages * page_size), index_bytes / 1e6,
                 pages * page_size / 1e6);
  } else {
    std::fprintf(stderr, "search index share: unknown (no dbstat)\n");
  }

  tessera::api::Server server(store, tessera::api::FileTree());
  tessera::base::Status served;
  std::thread serving([&] { served = server.Start("127.0.0.1:0"); });
  const uint16_t port = server.WaitUntilListening();
  if (port == 0) {
    std::fprintf(stderr, "search bench: server did not start\n");
    return 1;
  }
  server_port = port;
  const int fd = Connect(port);

  // The first search with a filter reads what is kept in memory of every
  // message (lengths are read by the first search of all).
  {
    auto start = Clock::now();
    (void)Get(fd, "/api/search?q=migration&role=user");
    std::fprintf(stderr, "search first filtered query (reads every message's length and facts): %.0f ms\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  const std::vector<QueryKind> kinds = {
      {"word-5%", "q=migration", "-F migration"},
      {"rare-word", "q=zanzibar", "-F zanzibar"},
      {"phrase", "q=%22handoff+export%22", "-F 'handoff export'"},
      {"prefix", "q=refact*", "'refact\\w*'"},
      {"filtered", "q=migration&provider_id=p1&role=user&since=2024-02-01", "-F migration"},
      {"no-hits", "q=xylophonequartz", "-F xylophonequartz"},
      {"grouped-5%", "q=migration&group=conversation", "-F migration"},
      {"word-25%", "q=database", "-F database", true},
  };
  for (const QueryKind& kind : kinds) {
    int64_t total = 0;
    Latency latency = Measure(fd, "/api/search?" + kind.target, total);
    const double rg = RipgrepMs(files, kind.rg_args);
    std::fprintf(stderr,
                 "search query %s%s: p50 %.2f ms, p95 %.2f ms, CPU %.2f ms, total %lld (%.2f%%); "
                 "rg -c %.1f ms, %.0fx at p95; load %.2f\n",
                 kind.name.c_str(), kind.apart ? " (apart)" : "", latency.p50, latency.p95,
                 latency.cpu,
                 static_cast<long long>(total),
                 kind.name.starts_with("grouped") ? 0.0 : 100.0 * total / messages,
                 rg, rg / latency.p95, LoadAverage());
  }

  // The same query while an import writes conversations beside it.
  std::atomic<bool> stop = false;
  std::atomic<int64_t> written = 0;
  const int first_new = static_cast<int>(Number(store, "SELECT count(*) FROM conversations"));
  std::thread importer([&] {
    Generator more;
    int index = first_new;
    while (!stop.load()) {
      WriteConversation(store, more, index++, nullptr);
      written += kMessagesPerConversation;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto import_start = Clock::now();
  const int64_t written_before = written.load();
  int64_t total = 0;
  Latency busy = Measure(fd, "/api/search?q=migration", total);
  const double busy_s = std::chrono::duration<double>(Clock::now() - import_start).count();
  const int64_t busy_written = written.load() - written_before;
  stop = true;
  importer.join();
  std::fprintf(stderr,
               "search while importing word-5%%: p50 %.2f ms, p95 %.2f ms "
               "(%.0f messages/s written meanwhile); load %.2f\n",
               busy.p50, busy.p95, busy_written / busy_s, LoadAverage());

  ::close(fd);
  server.Stop();
  serving.join();
  (void)store.Close();
  return served ? 0 : 1;
}
