// The real service under concurrent clients on loopback: browsing, handoffs,
// two clients syncing the same provider while its files grow, providers
// added and deleted; then its memory over many requests, and a status
// request beside ten thousand idle keep-alive connections.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "service.h"
#include "sessions.h"

namespace robustness {
namespace {

using Clock = std::chrono::steady_clock;

// `make bench` runs the same load longer and wider (see bench/load).
std::chrono::seconds LoadDuration() {
  // Unset means 20 seconds. std::atoi gives 0 for text that is no number, so "0" and "abc" both
  // end up at the floor of 1 and the load still runs.
  const char* seconds = std::getenv("TESSERA_LOAD_SECONDS");
  return std::chrono::seconds(seconds != nullptr ? std::max(1, std::atoi(seconds)) : 20);
}
size_t LoadClients(size_t kinds) {
  const char* clients = std::getenv("TESSERA_LOAD_CLIENTS");
  // The number of loop kinds is the floor, so each loop gets at least one thread. With ten loops,
  // "4" gives 10 threads and "25" gives 25, where the first five loops run on three threads and
  // the others on two.
  return clients != nullptr ? std::max<size_t>(kinds, std::strtoul(clients, nullptr, 10)) : kinds;
}
constexpr std::string_view kSharedProvider = "shared-provider";
// The file writer and the expected texts must both use this size, because the stored messages are
// compared with the expected ones in full.
constexpr size_t kMessageBytes = 300;
constexpr size_t kMaxFailuresShown = 20;

// Unexpected answers seen by any client thread.
class Failures {
 public:
  // Also called directly for answers with the right status and a wrong body, so the failure count
  // can rise without Expect having failed. All failures are counted, but only the first 20 keep
  // their text, each with at most 200 bytes of the body, which bounds the report when a long run
  // goes wrong.
  void Add(std::string_view what, const Reply& reply) {
    std::lock_guard lock(mu_);
    ++count_;
    if (reply.status >= 500) ++server_errors_;
    if (shown_.size() < kMaxFailuresShown) {
      shown_.push_back(std::string(what) + " -> " + std::to_string(reply.status) + " " +
                       reply.body.substr(0, 200));
    }
  }
  // Records a failure unless the answer has the wanted status; true when it has.
  bool Expect(std::string_view what, const Reply& reply, int status) {
    // Counted before the comparison, so the total covers good and bad answers alike. The good path
    // takes no lock, which keeps the client threads from queueing behind each other here.
    ++checked_;
    if (reply.status == status) return true;
    Add(what, reply);
    return false;
  }
  int Count() const { return count_; }
  int Checked() const { return checked_; }
  int ServerErrors() const { return server_errors_; }
  // Reads the kept lines without the lock, so call it only after the client threads have been
  // joined, as the test does once RunClients has returned.
  std::string Report() const {
    std::string text;
    for (const auto& line : shown_) text += line + "\n";
    return text;
  }

 private:
  std::mutex mu_;
  std::atomic<int> count_ = 0;
  std::atomic<int> checked_ = 0;
  std::atomic<int> server_errors_ = 0;
  // Guarded by mu_, unlike the counters, which are atomic so that they can be read without it.
  std::vector<std::string> shown_;
};

// Session files that grow and multiply while the service syncs them. The
// expected texts follow every change.
class GrowingFolder {
 public:
  // Position n in counts_ belongs to the session "load-n". Change rebuilds the id from that
  // position, so entries may be appended but not removed or reordered.
  GrowingFolder(fs::path folder, int sessions, int messages) : folder_(std::move(folder)) {
    expected_ = WriteSessions(folder_, Format::kRole, "load", sessions, messages, kMessageBytes);
    for (int n = 0; n < sessions; ++n) counts_.push_back(messages);
  }

  // Grows one session by a few messages, or adds a new session.
  void Change(std::mt19937& random) {
    // Held until both the file and the expected texts are updated, so two growing threads cannot
    // mix their changes and a reader of the expected texts sees a change whole or not at all.
    std::lock_guard lock(mu_);
    // The upper bound is inclusive, and drawing it means a new session. With 30 sessions the draw
    // is 0 to 30: a 4 takes "load-4" from 20 to 23 messages, a 30 creates "load-30" with 2.
    const size_t pick = std::uniform_int_distribution<size_t>(0, counts_.size())(random);
    if (pick == counts_.size())
      counts_.push_back(2);
    else
      counts_[pick] += 3;
    const std::string id = "load-" + std::to_string(pick);
    const int count = counts_[pick];
    // The file is written anew from the id and the new count, while the expected texts are only
    // appended to. This relies on the earlier messages getting the same text at any count.
    ReplaceFile(folder_ / SessionFileName(Format::kRole, id),
                SessionFileText(Format::kRole, id, count, kMessageBytes));
    // A new session gets an empty list here, so the loop starts at message 0. For one grown from
    // 20 to 23 it adds messages 20, 21 and 22.
    auto& texts = expected_[ConversationIdOf(Format::kRole, id)];
    for (int i = static_cast<int>(texts.size()); i < count; ++i) {
      texts.push_back(MessageText(id, i, kMessageBytes));
    }
  }

  // Returns a copy made under the lock, so the caller can walk through it while other threads go
  // on changing the folder.
  ExpectedMessages Expected() const {
    std::lock_guard lock(mu_);
    return expected_;
  }
  std::vector<std::string> ConversationIds() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    for (const auto& [id, texts] : expected_) ids.push_back(id);
    return ids;
  }
  const fs::path& Path() const { return folder_; }

 private:
  fs::path folder_;
  mutable std::mutex mu_;
  std::vector<int> counts_;
  ExpectedMessages expected_;
};

// Runs each client loop on its own thread until the deadline; with more
// threads than loops, the loops are taken again in turn.
void RunClients(const std::vector<std::function<void(std::mt19937&)>>& clients,
                Clock::duration duration, size_t threads_wanted) {
  // The deadline is tested only between two passes of a loop. A pass that has begun runs to its
  // end, so the whole call can last somewhat longer than the duration.
  const auto deadline = Clock::now() + duration;
  std::vector<std::thread> threads;
  for (size_t n = 0; n < threads_wanted; ++n) {
    // The index is captured by value because the for loop goes on changing it. Everything else is
    // captured by reference, which holds because the threads are joined before this function
    // returns.
    threads.emplace_back([&, n] {
      // Fixed seeds give each thread the same series of draws in every run; only the interleaving
      // of the threads differs.
      std::mt19937 random(static_cast<uint32_t>(n + 1));
      while (Clock::now() < deadline) clients[n % clients.size()](random);
    });
  }
  for (auto& thread : threads) thread.join();
}

template <typename T>
const T& PickOne(const std::vector<T>& items, std::mt19937& random) {
  // The list must not be empty, as size() - 1 would wrap around to the largest size_t. The result
  // refers into the list, so a caller passing a temporary has to copy the item within the same
  // statement.
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

class LoadTest : public ::testing::Test {
 protected:
  LoadTest() : folder_("load"), service_(folder_.Path()) {}

  void SetUp() override {
    // Children inherit the limit; the idle-connection test needs it.
    RaiseOpenFileLimit();
    ASSERT_TRUE(service_.Start()) << service_.Failure();
  }

  // Adds the shared provider over `sessions` and checks its first import.
  void AddSharedProvider(const GrowingFolder& sessions) {
    Client client;
    const Reply added = client.Post(
        "/api/providers", ProviderBody(kSharedProvider, "Claude shared", sessions.Path()));
    ASSERT_EQ(added.status, 201) << added.body;
  }

  // Declared before the service, which is built from its path. Members are destroyed in reverse
  // order, so the service is killed before its folder object goes away.
  ScratchFolder folder_;
  Service service_;
};

TEST_F(LoadTest, ConcurrentClientsStoreEveryMessageExactlyOnce) {
  GrowingFolder sessions(folder_.Path() / "claude" / "projects" / "load", 30, 20);
  AddSharedProvider(sessions);
  Failures failures;
  // Each round takes its own number from these counters, which keeps folder and provider names
  // distinct even when several threads run the same loop. At the end they also show that the loops
  // ran at all.
  std::atomic<int> churn_round = 0;
  std::atomic<int> race_round = 0;
  const std::string shared_list = "/api/conversations?provider_id=" + std::string(kSharedProvider);

  auto sync = [&](std::mt19937&) {
    // One client per thread, kept from pass to pass, so requests reuse a connection and no two
    // threads ever share one. The other loops do the same.
    thread_local Client client;
    failures.Expect(
        "sync", client.Post("/api/providers/" + std::string(kSharedProvider) + "/sync", ""), 200);
  };
  auto browse = [&](std::mt19937& random) {
    thread_local Client client;
    static const std::vector<std::string> kTargets = {
        "/api/status", "/api/providers", "/api/conversations", "/api/handoffs", "/", shared_list};
    const std::string& target = PickOne(kTargets, random);
    const Reply reply = client.Get(target);
    // Only the list targets have to parse as arrays; the page at "/" and the status answer are
    // held to their status code alone.
    if (failures.Expect("GET " + target, reply, 200) && target.starts_with("/api/") &&
        target != "/api/status" && !ParseRecords(reply.body)) {
      failures.Add("GET " + target + " (not a JSON array)", reply);
    }
  };
  auto open = [&](std::mt19937& random) {
    thread_local Client client;
    // The id list is a temporary, so the picked id is copied before the statement ends.
    const std::string id = PickOne(sessions.ConversationIds(), random);
    const Reply conversation = client.Get("/api/conversations/" + id);
    // A session added a moment ago may not be imported yet.
    if (conversation.status != 404) failures.Expect("GET conversation " + id, conversation, 200);
    // Asked for even when the conversation itself gave 404: the message list must answer 200 with
    // an array for a session that is not imported yet.
    const Reply messages = client.Get("/api/conversations/" + id + "/messages");
    if (failures.Expect("GET messages " + id, messages, 200) && !ParseRecords(messages.body)) {
      failures.Add("GET messages (not a JSON array)", messages);
    }
  };
  auto handoff = [&](std::mt19937& random) {
    thread_local Client client;
    // Keeps to "load-0" up to "load-29", the sessions written before the provider was added. Those
    // that Change adds start at "load-30" and may not be imported yet, so a 200 could not be
    // demanded for them.
    const std::string id = ConversationIdOf(Format::kRole, "load-" + std::to_string(random() % 30));
    const Reply generated = client.Post(
        "/api/handoffs/generate", "{\"conversation_id\":" + Quote(id) +
                                      ",\"target_provider_id\":" + Quote(kSharedProvider) + "}");
    if (!failures.Expect("generate " + id, generated, 200)) return;
    const std::string download_url = Field(ParseRecord(generated.body), "download_url");
    if (download_url.empty()) {
      failures.Add("generate (answer without download_url)", generated);
      return;
    }
    const Reply download = client.Get(download_url);
    if (failures.Expect("download", download, 200) && !download.body.starts_with("\xEF\xBB\xBF")) {
      failures.Add("download (no byte order mark)", download);
    }
  };
  // Adds a provider over its own folder, checks its import and deletes it.
  auto churn = [&](std::mt19937&) {
    thread_local Client client;
    const int round = churn_round++;
    const fs::path folder = folder_.Path() / "churn" / ("claude-" + std::to_string(round));
    WriteSessions(folder, Format::kRole, "churn" + std::to_string(round), 2, 3, 80);
    // With an empty id ProviderBody leaves the field out, so the provider's id has to be read from
    // the answer.
    const Reply added = client.Post(
        "/api/providers", ProviderBody("", "Claude churn " + std::to_string(round), folder));
    if (!failures.Expect("add provider", added, 201)) return;
    const auto answer = ParseRecord(added.body);
    const std::string provider_id = Field(ParseRecord(Field(answer, "provider")), "id");
    // The 2 is the number of sessions written just above; change both together, along with the
    // size check on the conversation list below.
    if (Field(ParseRecord(Field(answer, "import")), "imported") != "2" || provider_id.empty()) {
      failures.Add("add provider (import did not write both sessions)", added);
      return;
    }
    const std::string list = "/api/conversations?provider_id=" + provider_id;
    const auto before = ParseRecords(client.Get(list).body);
    if (!before || before->size() != 2) failures.Add("conversations of the new provider", added);
    failures.Expect("delete provider", client.Send("DELETE", "/api/providers/" + provider_id), 204);
    const Reply after = client.Get(list);
    // Compared as text: after the delete the filtered list must still answer, with an empty array.
    if (after.body != "[]") failures.Add("conversations after delete", after);
  };
  // Deletes a provider while a sync of it imports new sessions: whichever
  // comes first, nothing of the provider may remain.
  auto delete_during_sync = [&](std::mt19937&) {
    thread_local Client client;
    const int round = race_round++;
    const fs::path folder = folder_.Path() / "race" / ("claude-" + std::to_string(round));
    // The folder is empty when the provider is added, so that first import finds nothing. The four
    // sessions are written only after the 201, which leaves them for the sync that races with the
    // delete.
    fs::create_directories(folder);
    const Reply added = client.Post(
        "/api/providers", ProviderBody("", "Claude race " + std::to_string(round), folder));
    const std::string provider_id =
        Field(ParseRecord(Field(ParseRecord(added.body), "provider")), "id");
    if (!failures.Expect("add provider", added, 201) || provider_id.empty()) return;
    WriteSessions(folder, Format::kRole, "race" + std::to_string(round), 4, 3, 80);
    // Has a client of its own, because the outer one sends the delete at the same time.
    std::thread syncing([&] {
      Client own;
      const Reply synced = own.Post("/api/providers/" + provider_id + "/sync", "");
      // A 404 means the delete came first, which is one of the two allowed outcomes; otherwise the
      // sync has to succeed.
      if (synced.status != 404) failures.Expect("sync during delete", synced, 200);
    });
    // Waits 0 to 4 ms depending on the round (round 7 waits 2 ms), so the delete meets the sync at
    // different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    failures.Expect("delete during sync", client.Send("DELETE", "/api/providers/" + provider_id),
                    204);
    // The sync must have ended before the list is read; otherwise it could still write after the
    // check had passed.
    syncing.join();
    const Reply after = client.Get("/api/conversations?provider_id=" + provider_id);
    if (after.body != "[]")
      failures.Add("conversations of a provider deleted during its sync", after);
  };
  auto grow = [&](std::mt19937& random) {
    sessions.Change(random);
    // Limits each growing thread to about ten changes a second, or some 200 in the default 20
    // seconds.
    std::this_thread::sleep_for(100ms);
  };

  // The sync loop is listed twice so that two threads sync the shared provider at once even with
  // the default of one thread per entry.
  const std::vector<std::function<void(std::mt19937&)>> clients = {
      sync, browse, open, handoff, churn, browse, open, sync, delete_during_sync, grow};
  const auto duration = LoadDuration();
  RunClients(clients, duration, LoadClients(clients.size()));

  std::printf("load: %lld s, %d answers checked, %d answered 5xx\n",
              static_cast<long long>(duration.count()), failures.Checked(),
              failures.ServerErrors());
  EXPECT_EQ(failures.Count(), 0) << failures.Report();
  ASSERT_TRUE(service_.Running()) << service_.Log();
  EXPECT_GT(churn_round.load(), 0);
  EXPECT_GT(race_round.load(), 0);
  std::printf("providers added and deleted: %d, deleted during their sync: %d\n",
              churn_round.load(), race_round.load());

  // One last sync picks up the last changes; then every message of every
  // session file is stored once, in file order, and nothing else.
  Client client;
  ASSERT_EQ(client.Post("/api/providers/" + std::string(kSharedProvider) + "/sync", "").status,
            200);
  const auto stored = StoredMessages(kSharedProvider);
  ASSERT_TRUE(stored.has_value());
  // Nothing changes the files any more, since the client threads are joined. Comparing the whole
  // maps finds lost, doubled and reordered messages as well as conversations that should not be
  // there.
  EXPECT_TRUE(*stored == sessions.Expected())
      << "stored " << stored->size() << " conversations, the files hold "
      << sessions.Expected().size();
  const auto all = ParseRecords(client.Get("/api/conversations").body);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), stored->size()) << "conversations of deleted providers remain";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(LoadTest, ResidentMemoryDoesNotGrowWithRequestsServed) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
  GrowingFolder sessions(folder_.Path() / "claude" / "projects" / "memory", 20, 40);
  AddSharedProvider(sessions);
  const auto ids = sessions.ConversationIds();
  constexpr int kThreads = 4;
  constexpr int kRequestsPerRound = 2000;  // per thread
  constexpr int kWarmUpRounds = 3;
  constexpr int kRounds = 4;

  std::atomic<int> failed = 0;
  auto round = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Client client;
        // Seeded by thread number alone, so every round sends the same requests and the rounds can
        // be compared with each other.
        std::mt19937 random(static_cast<uint32_t>(t));
        for (int i = 0; i < kRequestsPerRound; ++i) {
          const std::string& id = PickOne(ids, random);
          Reply reply;
          // Of a thread's 2000 requests, 40 generate a handoff, 40 fetch the page, and the other
          // 1920 are split evenly between message lists (odd i) and the status (even i).
          switch (i % 50) {
            case 0:
              reply =
                  client.Post("/api/handoffs/generate", "{\"conversation_id\":" + Quote(id) + "}");
              break;
            case 1:
              reply = client.Get("/");
              break;
            default:
              reply = client.Get(i % 2 ? "/api/conversations/" + id + "/messages"
                                       : std::string("/api/status"));
          }
          if (reply.status != 200) ++failed;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };

  // Warm-up: worker threads, connections, the engine's page caches and the
  // allocator's arenas reach their working size.
  for (int r = 0; r < kWarmUpRounds; ++r) round();
  const long warm = service_.ResidentKiB();
  std::vector<long> after;
  // The measured rounds send 4 x 4 x 2000 = 32000 requests. The 8192 KiB allowed below therefore
  // come to about 262 bytes per request.
  for (int r = 0; r < kRounds; ++r) {
    round();
    after.push_back(service_.ResidentKiB());
  }
  EXPECT_EQ(failed.load(), 0);
  // ResidentKiB gives 0 when it finds no figure, and a baseline of 0 would make the comparison
  // below meaningless.
  ASSERT_GT(warm, 0);
  // Twice the warm-up's requests may not add more than a few MiB: a leak of
  // a few hundred bytes per request would.
  constexpr long kToleranceKiB = 8 * 1024;
  std::string trend = std::to_string(warm);
  for (long kib : after) trend += " -> " + std::to_string(kib);
  // Only the last round is judged; the rounds between appear in the trend, to tell steady growth
  // from a single step.
  EXPECT_LE(after.back() - warm, kToleranceKiB) << "VmRSS KiB per round: " << trend;
  std::printf("VmRSS KiB after each round of %d requests: %s\n", kThreads * kRequestsPerRound,
              trend.c_str());
}

TEST_F(LoadTest, StatusAnswersPromptlyBesideTenThousandIdleConnections) {
  constexpr int kIdle = 10000;
  constexpr auto kPrompt = 2s;
  const long limit = RaiseOpenFileLimit();
  // The test and the service each hold one end of every connection, so both need the 10000
  // descriptors plus some to spare for their other files and the probes.
  if (limit < kIdle + 256) {
    GTEST_SKIP() << "the open-file limit is " << limit << ", too low for " << kIdle
                 << " connections";
  }

  std::vector<int> idle;
  // HTTP/1.1 keeps a connection open unless told otherwise, so without a Connection header the
  // served sockets stay idle instead of being closed.
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n\r\n";
  for (int n = 0; n < kIdle; ++n) {
    const int fd = ConnectToService();
    ASSERT_GE(fd, 0) << "connection " << n << " refused";
    idle.push_back(fd);
    // Every other connection has been served once and waits for its next
    // request; the rest never sent anything.
    if (n % 2 == 0) {
      ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      char answer[512];
      ASSERT_GT(::read(fd, answer, sizeof answer), 0) << "connection " << n;
    }
  }
  std::printf("service VmRSS with %d idle connections: %ld KiB\n", kIdle, service_.ResidentKiB());

  for (int probe = 0; probe < 3; ++probe) {
    const auto start = Clock::now();
    // A new client for each probe, so the measured time includes being accepted beside the idle
    // connections. Its time-out equals the limit, so a stalled answer fails the probe instead of
    // hanging the test.
    Client client(kPrompt);
    const Reply reply = client.Get("/api/status");
    const auto took = Clock::now() - start;
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(took, kPrompt) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                             << " ms";
  }
  // An idle connection that was served before is still served.
  ASSERT_EQ(::write(idle[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Index 0 is even, so this connection got its first answer in the loop above.
  char answer[512];
  EXPECT_GT(::read(idle[0], answer, sizeof answer), 0);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(service_.Running());
}

}  // namespace
}  // namespace robustness
