// Start-up of the real binary: its log lines, the status answer on a fresh
// database, and the fatal paths (port taken, a file that is not a database).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// A started `tessera` process whose standard error goes to a file.
struct Process {
  // Above zero only while there is a child that has not been reaped. Kill() tests for that,
  // because kill() with -1 would signal every process the user may signal.
  pid_t pid = -1;
  fs::path log;

  // Ends the child also when a failed ASSERT leaves the test early, so port 3000 is free for the
  // next one. A copy would share the pid and kill the same child.
  ~Process() { Kill(); }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      // Blocks until the child is gone, so it leaves no zombie and no longer holds its port or
      // files.
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // Waits for the process to end; its exit status, or -1 on a timeout.
  int Wait(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // The child is reaped and its number may be reused, so the destructor must not signal it.
        // After a timeout pid stays set and the destructor still kills the child.
        pid = -1;
        // A death by signal is reported as shells do, 137 for SIGKILL (128 + 9), so it can't pass
        // for the expected status 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string Log() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

Process Launch(const fs::path& dir) {
  Process process;
  process.log = dir / "stderr.log";
  process.pid = fork();
  if (process.pid == 0) {
    int fd = open(process.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    // The tests expect tessera.db in this folder. The change comes before execl(), so a relative
    // TESSERA_BINARY would be looked up from here. _exit() ends the child without running the exit
    // handlers copied from the test process.
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("HOME", dir.c_str(), 1);
    execl(TESSERA_BINARY, TESSERA_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return process;
}

// One HTTP/1.0 request to 127.0.0.1:3000; the whole answer, or "" when the
// service does not answer.
std::string Fetch(const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3000);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:3000\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection, which marks the end of an HTTP/1.0 answer; an
  // error ends the loop too.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

std::string WaitForAnswer(const std::string& target) {
  // 250 tries with 20 ms between them allow about five seconds for start-up.
  for (int attempt = 0; attempt < 250; ++attempt) {
    std::string answer = Fetch(target);
    if (!answer.empty()) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

const std::string kLinePrefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST(Startup, FreshFolderLogsCreatesDatabaseAndAnswersStatus) {
  tessera::testing::ScratchFolder scratch("startup-fresh");
  const fs::path& dir = scratch.Path();
  Process service = Launch(dir);
  std::string answer = WaitForAnswer("/api/status");
  ASSERT_FALSE(answer.empty()) << service.Log();
  EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
  // Including the blank line before the body makes this a check of the whole body, not only its
  // end.
  EXPECT_TRUE(answer.ends_with(
      "\r\n\r\n{\"conversation_count\":0,\"provider_count\":0,\"total_tokens\":0}"))
      << answer;

  EXPECT_TRUE(fs::exists(dir / "tessera.db"));
  std::regex expected("^" + kLinePrefix + "Initializing Tessera...\n" + kLinePrefix +
                      "Database connection established and schema initialized\n" + kLinePrefix +
                      R"(Starting Tessera local API on http://127\.0\.0\.1:3000\n$)");
  EXPECT_TRUE(std::regex_match(service.Log(), expected)) << service.Log();

  // A second instance cannot bind the port: one fatal line, exit status 1,
  // and the first keeps serving.
  tessera::testing::ScratchFolder second_dir("startup-second");
  // A folder of its own gives the second instance its own database, so the port is the only thing
  // the two contend for.
  Process second = Launch(second_dir.Path());
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 1);
  std::string second_log = second.Log();
  std::smatch last;
  std::regex fatal(kLinePrefix + "Error starting server: failed to listen: .+\n$");
  // Searches instead of matching the whole log, because start-up lines come before the fatal one.
  EXPECT_TRUE(std::regex_search(second_log, last, fatal)) << second_log;
  EXPECT_NE(Fetch("/api/status").find(" 200 OK\r\n"), std::string::npos);

  service.Kill();
}

TEST(Startup, FileThatIsNotADatabaseIsFatal) {
  tessera::testing::ScratchFolder scratch("startup-notdb");
  const fs::path& dir = scratch.Path();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process starts.
  std::ofstream(dir / "tessera.db") << std::string(8192, 'x');
  Process service = Launch(dir);
  EXPECT_EQ(service.Wait(std::chrono::seconds(20)), 1);
  std::regex fatal("^" + kLinePrefix + "Initializing Tessera...\n" + kLinePrefix +
                   "Failed to connect to database: failed to execute schema: .+\n$");
  // The whole log must match, so a further line, such as the one announcing the API, would fail
  // the test.
  EXPECT_TRUE(std::regex_match(service.Log(), fatal)) << service.Log();
}

}  // namespace
