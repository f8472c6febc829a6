#pragma once
// The real `tessera` binary as a child process, and a small HTTP/1.1 client
// for it, for tests that must see what a user sees: the process, its port,
// its log and its memory.
//
// The service always listens on 127.0.0.1:3000, so tests that start it must
// not run beside each other (the CTest entry holds the port's lock).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch.h"

namespace robustness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr uint16_t kServicePort = 3000;
inline constexpr std::string_view kHost = "127.0.0.1:3000";

using tessera::testing::ScratchFolder;

// Raises this process's open-file limit to its hard limit (children inherit
// it); returns the new soft limit.
long RaiseOpenFileLimit();

// How a run of the service is confined, for fault tests.
struct Confinement {
  // Run as the user "nobody" when started by root, so file permissions hold
  // for the service as they would for a user.
  bool unprivileged = false;
  // When not empty, the working folder is a fresh tmpfs of this size (e.g.
  // "512k"), private to the process; the run fails with kCannotConfine when
  // the system does not allow the mount.
  std::string tmpfs_size;
};

// Exit status of a run that could not be confined as asked.
inline constexpr int kCannotConfine = 126;

// One run of the service with `folder` as its working and home folder;
// standard error goes to <folder>/stderr-<n>.log. Killed when destroyed.
class Service {
 public:
  explicit Service(fs::path folder, Confinement confinement = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the process and waits until /api/status answers; false (with the
  // log in `failure`) when it did not within the limit.
  bool Start(std::chrono::milliseconds limit = 20s);
  // SIGKILL, then reaps the process. Safe to call when not running.
  void Kill();
  // Whether the process is still running (reaps it when it has ended).
  bool Running();
  // Exit status of the last run once it has ended (128 + signal when
  // killed), -1 while running or never started.
  int ExitStatus() const { return exit_status_; }
  // VmRSS of the process in KiB, 0 when it cannot be read.
  long ResidentKiB() const;
  // Everything the current run wrote to standard error.
  std::string Log() const;
  const std::string& Failure() const { return failure_; }

 private:
  [[noreturn]] void RunChild(const char* tmpfs_options, char* const* environment);

  fs::path folder_;
  Confinement confinement_;
  fs::path log_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int runs_ = 0;
  std::string failure_;
  std::string binary_ = TESSERA_BINARY;  // what the child runs
};

struct Reply {
  int status = 0;  // 0: no answer (refused, closed early or timed out)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed = false;  // the server closed the connection after it

  std::optional<std::string> Header(std::string_view name) const;
};

// A keep-alive HTTP/1.1 connection to the service; reconnects when the
// server has closed it. Not thread-safe: one client per thread.
class Client {
 public:
  explicit Client(std::chrono::milliseconds timeout = 120s) : timeout_(timeout) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A request with Host set; a non-empty body goes as application/json.
  Reply Send(std::string_view method, std::string_view target, std::string_view body = {});
  Reply Get(std::string_view target) { return Send("GET", target); }
  Reply Post(std::string_view target, std::string_view body) { return Send("POST", target, body); }
  // Sends `bytes` as they are and reads one answer; `head` tells that the
  // request was a HEAD (no body follows the headers).
  Reply Raw(std::string_view bytes, bool head = false);
  void Close();

 private:
  bool Connect();
  std::optional<Reply> ReadReply(bool head);
  bool Fill();

  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  std::string buffer_;
};

// Opens a TCP connection to the service; -1 on failure.
int ConnectToService();

// Sends `bytes` on a new connection, half-closes it when `finish` is set,
// and returns everything the server wrote until it closed the connection or
// `limit` passed.
std::string RawExchange(std::string_view bytes, bool finish, std::chrono::milliseconds limit = 10s);

// JSON string literal for `text` (quotes and backslashes escaped; the texts
// used in tests are otherwise plain).
std::string Quote(std::string_view text);

// The body of a request adding a provider over `folder`; no "id" member
// when `id` is empty (the service then makes one).
std::string ProviderBody(std::string_view id, std::string_view name, const fs::path& folder);

}  // namespace robustness
