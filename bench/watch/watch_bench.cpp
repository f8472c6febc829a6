// The watcher end to end, in one process with the real server:
//   - latency from a line appended to a session file to its message in the
//     API (GET /api/conversations/:id), p50 and p95 over N appends;
//   - CPU time of the idle service over S seconds with F watched folders of
//     M session files each, after their first import;
//   - resident memory added by K open event streams.
// Usage: watch_bench <scratch folder> [appends=200] [idle seconds=60]
//        [folders=10] [files per folder=1000] [streams=1000]
// Figures go to standard output, one per line.

#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/file_tree.h"
#include "api/server.h"
#include "db/queries.h"
#include "db/store.h"
#include "watch/event_hub.h"
#include "watch/folder_watcher.h"
#include "watch/provider_imports.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The text goes between the quotes unescaped, so callers must pass none with quotes, backslashes
// or line breaks. The closing newline completes the record.
std::string Line(const std::string& role, const std::string& text) {
  return R"({"role":")" + role + R"(","content":")" + text +
         R"(","timestamp":"2025-01-15T11:00:00Z"})" + "\n";
}

// The stream closes on return, so the whole text has been handed to the system before the caller
// starts to poll for it. A missing file is created, a missing folder is not.
void Append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// Adds user and system time over all threads of the process, so the server, the watcher and the
// bench itself are counted together. Callers take the difference of two readings.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number follows the label after some blanks, which stol skips, and it stops at the unit.
    // Without such a line the function returns 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One keep-alive connection asking the API.
class ApiClient {
 public:
  // Connects at once, so the server must already be listening; a refused connection throws.
  explicit ApiClient(uint16_t port) : port_(port), socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  }
  // Sends one request and waits for its full response before returning, so calls must not overlap.
  // The status is not looked at: whatever body came back is returned, and a network error throws.
  std::string Get(const std::string& target) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    http::write(socket_, request);
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response.body();
  }

 private:
  uint16_t port_;
  // Must stay declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  // Kept between calls because a read may take in bytes beyond the current response, and those
  // belong to the next one.
  boost::beast::flat_buffer buffer_;
};

// Counts import-done events, so the bench knows when first imports ended.
class DoneCounter {
 public:
  // Counts only from here on, so it has to exist before the watcher starts the first imports. The
  // callback holds this object's address, which the destructor's unsubscribing accounts for.
  explicit DoneCounter(tessera::watch::EventHub& hub) : hub_(hub) {
    id_ = hub.Subscribe(std::nullopt, [this](const tessera::watch::Event& event) {
                 if (event.type != "import-done") return;
                 std::lock_guard lock(mu_);
                 ++done_;
                 changed_.notify_all();
               }).id;
  }
  ~DoneCounter() { hub_.Unsubscribe(id_); }
  // Waits for the total since construction, not for that many new events, so a count already
  // reached returns at once. False means the time ran out.
  bool WaitFor(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return done_ >= count; });
  }

 private:
  // Held by reference: the hub must outlive the counter, whose destructor still calls it.
  tessera::watch::EventHub& hub_;
  int64_t id_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_, as the callback and the waiting thread both use it.
  int done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: watch_bench <scratch folder> [appends] [idle seconds] [folders] "
                 "[files per folder] [streams]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int appends = argc > 2 ? std::stoi(argv[2]) : 200;
  const int idle_seconds = argc > 3 ? std::stoi(argv[3]) : 60;
  const int folders = argc > 4 ? std::stoi(argv[4]) : 10;
  const int files = argc > 5 ? std::stoi(argv[5]) : 1000;
  const int streams = argc > 6 ? std::stoi(argv[6]) : 1000;

  // Set before the store, server and watcher exist, so whatever looks up the home folder finds one
  // inside the scratch folder.
  setenv("HOME", (work / "home").c_str(), 1);
  fs::create_directories(work / "home");
  for (int f = 0; f < folders; ++f) {
    for (int i = 0; i < files; ++i) {
      // Files are spread over at most 50 project folders: with 1000 files, p0 to p49 hold 20 each,
      // and file 120 goes to p20.
      const fs::path file =
          work / ("claude-" + std::to_string(f)) / ("p" + std::to_string(i % 50)) /
          ("s" + std::to_string(i) + ".jsonl");
      fs::create_directories(file.parent_path());
      Append(file, Line("user", "session " + std::to_string(i)) + Line("assistant", "ok"));
    }
  }
  const fs::path live = work / "claude-live" / "proj" / "live.jsonl";
  fs::create_directories(live.parent_path());
  Append(live, Line("user", "start"));

  auto store = tessera::db::Connect((work / "tessera.db").string());
  if (!store) {
    std::fprintf(stderr, "watch bench: %s\n", store.error().message.c_str());
    return 1;
  }
  // One pass more than there are folders: the last one registers "live", whose single file takes
  // the appends.
  for (int f = 0; f <= folders; ++f) {
    tessera::db::Provider provider;
    provider.id = f == folders ? "live" : "p" + std::to_string(f);
    provider.display_name = "Claude " + provider.id;
    provider.config_dir =
        (work / (f == folders ? std::string("claude-live") : "claude-" + std::to_string(f)))
            .string();
    if (!tessera::db::AddProvider(**store, provider)) return 1;
  }

  // Each object here is used by a later one, so the order of declaration matters: locals are
  // destroyed in reverse, and the users go before what they use.
  tessera::watch::EventHub events;
  tessera::watch::ProviderImports imports(**store, events);
  DoneCounter done(events);
  tessera::watch::FolderWatcher watcher(imports);
  tessera::api::Server server(**store, tessera::api::FileTree(), &imports,
                              [&watcher] { watcher.Refresh(); });
  // Start keeps its thread until the server is stopped, so it gets one of its own. Port 0 lets the
  // system choose a free port, which is then asked for below.
  std::thread serving([&] { (void)server.Start("127.0.0.1:0"); });
  const uint16_t port = server.WaitUntilListening();
  const auto started = Clock::now();
  // Waits for one import per provider, so 10 folders need 11 events. Measuring earlier would count
  // import work as idle time.
  if (!watcher.Start() || !done.WaitFor(folders + 1, 3600s)) {
    std::fprintf(stderr, "watch bench: the first imports did not end\n");
    return 1;
  }
  std::printf("watch bench: %d folders of %d files imported at start in %.1f s\n", folders, files,
              std::chrono::duration<double>(Clock::now() - started).count());

  // Idle: nothing changes.
  const double cpu_before = CpuSeconds();
  // This thread only sleeps, so nearly all CPU time in the span belongs to the service.
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle_cpu = CpuSeconds() - cpu_before;
  std::printf("watch idle: %.3f s CPU over %d s with %d folders of %d files watched\n", idle_cpu,
              idle_seconds, folders, files);

  // Latency: each line appended, then the API asked until it shows it.
  ApiClient client(port);
  std::vector<double> latencies;
  // Stands for the "start" line already in the live file. The scratch folder must therefore be
  // fresh, since Append would add to a file left by an earlier run.
  int64_t expected = 1;
  for (int i = 0; i < appends; ++i) {
    ++expected;
    // The trailing comma makes the match exact: without it, a wait for 2 would also accept 20.
    const std::string want = "\"message_count\":" + std::to_string(expected) + ",";
    // Taken before the write, so the append itself is part of the latency.
    const auto appended = Clock::now();
    Append(live, Line(i % 2 ? "user" : "assistant", "line " + std::to_string(i)));
    while (client.Get("/api/conversations/claude-live").find(want) == std::string::npos) {
      if (Clock::now() - appended > 30s) {
        std::fprintf(stderr, "watch bench: append %d never reached the API\n", i);
        return 1;
      }
      // Each miss costs this pause plus another request, which sets how finely a latency can be
      // told.
      std::this_thread::sleep_for(1ms);
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - appended).count());
  }
  std::printf("watch append to API: p50 %.0f ms, p95 %.0f ms over %d appends\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.95), appends);

  // Memory: open event streams, each reading its first bytes.
  const long rss_before = ResidentKiB();
  asio::io_context io;
  // Owns the client ends, so every stream stays open until the second memory reading. They live in
  // this process too, so their memory is part of the figure.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> open;
  const std::string request =
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < streams; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(*socket, asio::buffer(request));
    char first[64];
    // Blocks until the server has sent something, which shows that it has taken up this stream
    // before the next is opened.
    socket->read_some(asio::buffer(first));
    open.push_back(std::move(socket));
  }
  // Gives the server's threads time to settle before memory is read again.
  std::this_thread::sleep_for(500ms);
  const long rss_after = ResidentKiB();
  // Readings are in KiB: a growth of 20480 over 1000 streams prints as 20.0 MiB and 20.5 KiB each.
  // The max keeps a run with 0 streams from dividing by zero.
  std::printf("watch streams: %d open event streams add %.1f MiB resident (%.1f KiB each)\n",
              streams, static_cast<double>(rss_after - rss_before) / 1024.0,
              static_cast<double>(rss_after - rss_before) / std::max(streams, 1));
  open.clear();

  // The watcher stops first so that it brings no new imports, then the server, which lets the
  // serving thread end and be joined. The store closes last because the others work on it.
  watcher.Stop();
  server.Stop();
  serving.join();
  (void)(*store)->Close();
  return 0;
}
