// Benchmark of the HTTP layer, in one process over loopback sockets:
//   idle     - resident memory per idle keep-alive connection (each has
//              served one request and waits for the next);
//   requests - requests per second on keep-alive connections, a trivial
//              handler, several client threads;
//   stalled  - latency of a quick request while many handlers are blocked
//              (a long import must not stall other connections).
// Usage: http_bench [idle-connections]
// Not a test: it prints figures and fails only when the server misbehaves.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/http_server.h"
#include "api/router.h"

namespace {

using namespace tessera::api;
using Clock = std::chrono::steady_clock;

constexpr int kClientThreads = 4;
constexpr int kRequestsPerThread = 20000;
constexpr int kBlockedHandlers = 64;
constexpr int kStalledProbes = 200;

// Finds the VmRSS line and converts what follows its six-character label; atol skips the blanks
// and stops at the unit. Returns 0 if there is no such line.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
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
  // Small requests go out at once instead of waiting for earlier data to be acknowledged, a delay
  // that would show up in the latency figures.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends one request and reads its answer, which must end with `expected`.
void Exchange(int fd, const std::string& request, const std::string& expected) {
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    std::perror("write");
    std::exit(1);
  }
  std::string answer;
  char buffer[1024];
  // The size test comes first because the subtraction would wrap on a shorter answer. The end is
  // known by its text alone, so a connection may have only one request outstanding. If a read
  // stops after the blank line, the loop goes on until "ok" arrives.
  while (answer.size() < expected.size() ||
         answer.compare(answer.size() - expected.size(), expected.size(), expected) != 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "connection closed early\n");
      std::exit(1);
    }
    answer.append(buffer, static_cast<size_t>(n));
  }
}

const std::string kRequest = "GET /api/status HTTP/1.1\r\n\r\n";
// The blank line before the body is part of the match, so a header line ending in "ok" is not
// taken for the end.
const std::string kAnswer = "\r\n\r\nok";

// Both ends of a connection live in this process, so each takes two descriptors: 8000 connections
// need a limit above 16000. Growth of 16000 KiB over 8000 connections prints as 2048 bytes each.
void MeasureIdle(uint16_t port, int connections) {
  long before = ResidentKiB();
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    fds.push_back(Connect(port));
    Exchange(fds.back(), kRequest, kAnswer);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long after = ResidentKiB();
  std::printf("idle: %d keep-alive connections, %.0f bytes resident each (server and client)\n",
              connections, (after - before) * 1024.0 / connections);
  for (int fd : fds) ::close(fd);
}

// Thread start and connecting are inside the timed span. 80,000 requests in 2 seconds print as
// 40000 requests/s.
void MeasureRequests(uint16_t port) {
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kClientThreads; ++t) {
    clients.emplace_back([port] {
      int fd = Connect(port);
      for (int i = 0; i < kRequestsPerThread; ++i) Exchange(fd, kRequest, kAnswer);
      ::close(fd);
    });
  }
  for (auto& client : clients) client.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("requests: %d threads x %d keep-alive requests, %.0f requests/s\n", kClientThreads,
              kRequestsPerThread, kClientThreads * kRequestsPerThread / seconds);
}

// Returns with the slow handlers still waiting, so the caller must release them afterwards. Their
// answers are never read.
void MeasureStalled(uint16_t port, std::atomic<int>& blocked, std::shared_future<void> release) {
  std::vector<int> slow;
  for (int i = 0; i < kBlockedHandlers; ++i) {
    slow.push_back(Connect(port));
    const std::string request = "GET /slow HTTP/1.1\r\n\r\n";
    (void)!::write(slow.back(), request.data(), request.size());
  }
  while (blocked.load() < kBlockedHandlers) std::this_thread::yield();
  std::vector<double> micros;
  int fd = Connect(port);
  for (int i = 0; i < kStalledProbes; ++i) {
    auto start = Clock::now();
    Exchange(fd, kRequest, kAnswer);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
  std::sort(micros.begin(), micros.end());
  // With 200 sorted samples, p50 is the one at index 100 and p99 the one at index 198.
  std::printf("stalled: %d handlers blocked, quick request p50 %.0f us, p99 %.0f us\n",
              kBlockedHandlers, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  (void)release;
  for (int fd_slow : slow) ::close(fd_slow);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_connections = argc > 1 ? std::atoi(argv[1]) : 8000;
  std::atomic<int> blocked = 0;
  // One promise releases all the blocked handlers, since they wait on the same shared future.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  Router router;
  router.Add("GET", "/api/status", [](const Request&, Response& response) {
    SetPlainText(response, 200, "ok");
    return tessera::base::Status{};
  });
  // Captures by reference, so blocked and released must outlive the running handlers. The count
  // rises before the wait, which tells MeasureStalled that this handler is occupied.
  router.Add("GET", "/slow", [&](const Request&, Response& response) {
    ++blocked;
    released.wait();
    SetPlainText(response, 200, "slow");
    return tessera::base::Status{};
  });
  HttpServer server(router);
  tessera::base::Status served;
  // Start runs on its own thread while this one measures; served is read only after the join.
  std::thread serving([&] { served = server.Start("127.0.0.1:0"); });
  uint16_t port = server.WaitUntilListening();
  if (port == 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  // Runs first, since memory grown by the other loads would already be in its starting figure.
  MeasureIdle(port, idle_connections);
  MeasureRequests(port);
  MeasureStalled(port, blocked, released);
  // Must come before Stop and join: the /slow handlers wait for this value and cannot return
  // without it.
  release.set_value();
  server.Stop();
  serving.join();
  return served ? 0 : 1;
}
