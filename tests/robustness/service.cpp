/*
 * Runs the real service as a child process and talks HTTP/1.1 to it over plain sockets. Start ends
 * any earlier child, waits for the port, forks, and polls the status until the child itself is the
 * one listening; client calls depend on that, since they all go to one fixed loopback port. A
 * positive pid_ means a child not yet reaped, and both Running and Kill reset it. A client keeps
 * its socket and unread bytes between requests: Send builds the text, Raw writes it, and ReadReply
 * takes one answer off the buffer. RawExchange returns the bytes unparsed.
 */
#include "service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace robustness {
namespace {

using Clock = std::chrono::steady_clock;

// Separate from the limit given to Start, whose clock begins only after the fork, so waiting for
// another copy to finish does not use up the start-up time.
constexpr auto kPortWait = 120s;

// HTTP header names ignore case. The casts matter because std::tolower is undefined for negative
// char values.
bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
    // closed connection into an error; otherwise SIGPIPE would end the test program.
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Waits for `fd` to be readable; false on a time-out.
bool WaitReadable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Returning here also keeps a negative time-out from reaching poll, which would take it as
  // waiting for ever.
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  // A hang-up or an error counts as readable too; the recv that follows then reports it.
  return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

// The inode of the socket listening on 127.0.0.1:3000, 0 when none.
unsigned long ListeningInode() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the line of column headings.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // The address is the hexadecimal form of the number in memory, so on a little-endian machine
    // loopback reads 0100007F. The port 0BB8 is 11 * 256 + 184 = 3000, and state 0A is listening.
    // A socket bound to all addresses does not match.
    if (local == "0100007F:0BB8" && state == "0A") return inode;
  }
  return 0;
}

// Whether process `pid` holds the socket listening on the service's port.
// The machine may run other copies of the service (other checkouts, other
// test runs); a test must never talk to one of those.
bool HoldsServicePort(pid_t pid) {
  const unsigned long inode = ListeningInode();
  if (inode == 0) return false;
  // The links in a process's fd folder carry this text for sockets, so the inode ties the
  // listening socket to its owner.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    // A descriptor closed since the folder was listed gives an empty path, which does not match.
    if (fs::read_symlink(entry.path(), ignored).string() == wanted) return true;
  }
  return false;
}

}  // namespace

long RaiseOpenFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Read back after the change, so callers get the limit that really holds and can skip a test
  // when it is too low.
  return static_cast<long>(limit.rlim_cur);
}

Service::Service(fs::path folder, Confinement confinement)
    : folder_(std::move(folder)), confinement_(std::move(confinement)) {}

Service::~Service() {
  Kill();
}

bool Service::Start(std::chrono::milliseconds limit) {
  // Makes Start usable as a restart: the earlier child is gone before the port is checked.
  Kill();
  failure_.clear();
  // Another copy of the service may hold the port for a while.
  const auto port_deadline = Clock::now() + kPortWait;
  while (ListeningInode() != 0 && Clock::now() < port_deadline) std::this_thread::sleep_for(100ms);
  // Each run gets its own file, stderr-1.log, then stderr-2.log, so a restart leaves the earlier
  // output in place.
  log_ = folder_ / ("stderr-" + std::to_string(++runs_) + ".log");
  exit_status_ = -1;
  // Everything the child needs is made before fork(): the parent may have
  // other threads, so the child only makes system calls.
  std::vector<std::string> environment = {"HOME=" + folder_.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Leaves out the inherited HOME, so the child sees only the one that points into the test's
    // folder.
    if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
  }
  std::vector<char*> pointers;
  // Taken only once the list is complete: adding another string could move the earlier ones and
  // leave these pointers dangling.
  for (auto& entry : environment) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  const std::string tmpfs_options = "size=" + confinement_.tmpfs_size;
  if (confinement_.unprivileged && ::geteuid() == 0) {
    // The build folder may sit in a folder only root can enter (a mktemp -d
    // clone), so the unprivileged service runs a copy from its own folder.
    const fs::path copy = folder_ / "tessera-bin";
    std::error_code ignored;
    fs::copy_file(TESSERA_BINARY, copy, fs::copy_options::overwrite_existing, ignored);
    fs::permissions(copy,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ignored);
    binary_ = copy.string();
  }
  pid_ = ::fork();
  // Does not return in the child: it ends in execve or _exit, so only the parent goes on to the
  // loop below.
  if (pid_ == 0) RunChild(tmpfs_options.c_str(), pointers.data());
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Checked before each probe, so a service that crashes at once is reported with its log
    // instead of using up the whole limit.
    if (!Running()) {
      failure_ = "the service ended during start-up:\n" + Log();
      return false;
    }
    Client probe(2s);
    if (probe.Get("/api/status").status == 200) {
      // A 200 alone proves only that something answers on the port; the listening socket must also
      // belong to this child.
      if (HoldsServicePort(pid_)) return true;
      failure_ = "another process answers on port 3000";
    }
    std::this_thread::sleep_for(20ms);
  }
  // Appended, so an earlier finding that another process holds the port stays in the message.
  failure_ += "\nthe service did not answer in time:\n" + Log();
  return false;
}

void Service::RunChild(const char* tmpfs_options, char* const* environment) {
  // Opened before any tmpfs is mounted over the folder, so the log lands in the real folder, where
  // the parent can read it.
  const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(log, STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  if (!confinement_.tmpfs_size.empty()) {
    // The private mount namespace and propagation come first; only then does the new tmpfs stay
    // invisible to the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, tmpfs_options) != 0) {
      ::_exit(kCannotConfine);
    }
  }
  if (confinement_.unprivileged && ::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The mounts above need root as well and so come earlier.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(kCannotConfine);
    }
  }
  // After the mount, so that the working folder is the new tmpfs and not the folder it covers.
  if (::chdir(folder_.c_str()) != 0) ::_exit(127);
  char* const arguments[] = {binary_.data(), nullptr};
  ::execve(binary_.c_str(), arguments, environment);
  ::_exit(127);
}

void Service::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Follows the shell's convention: an exit code of 3 stays 3, and a death by SIGKILL (9) becomes
  // 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Once reaped, the number may be given to another process, so it must not be signalled again.
  pid_ = -1;
}

bool Service::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG this returns 0 while the child lives. When it has ended, this very call reaps it,
  // so the status has to be kept now; it cannot be asked for again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

long Service::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmRSS:"; std::atol passes over the blanks and stops at the
    // unit, so "VmRSS:   51200 kB" gives 51200.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string Service::Log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> Reply::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsFolded(key, name)) return value;
  }
  return std::nullopt;
}

int ConnectToService() {
  // SOCK_CLOEXEC keeps a service started later from inheriting the test's open connections.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small requests at once instead of holding them back to be merged with later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Client::~Client() {
  Close();
}

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left over belong to the closed connection and would otherwise be read as the start of
  // the next answer.
  buffer_.clear();
}

bool Client::Connect() {
  if (fd_ >= 0) return true;
  fd_ = ConnectToService();
  return fd_ >= 0;
}

Reply Client::Send(std::string_view method, std::string_view target, std::string_view body) {
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\n";
  // A POST states its length even with an empty body, as in the sync requests, which send
  // Content-Length: 0.
  if (!body.empty() || method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  return Raw(request, method == "HEAD");
}

Reply Client::Raw(std::string_view bytes, bool head) {
  // A kept connection the server has since closed fails on first use; one
  // retry on a fresh connection tells that apart from a real failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Must be noted before Connect, which opens a socket if there is none; afterwards a kept
    // connection and a fresh one look the same.
    const bool reused = fd_ >= 0;
    if (!Connect()) return Reply{};
    // A server that refuses a request may close before all of it is sent;
    // its answer is read all the same.
    const bool sent = SendAll(fd_, bytes);
    if (auto reply = ReadReply(head)) return *reply;
    Close();
    if (!sent) break;
    if (!reused) break;
  }
  return Reply{};
}

bool Client::Fill() {
  char chunk[65536];
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(got));
  return true;
}

std::optional<Reply> Client::ReadReply(bool head) {
  // One deadline for the whole answer, shared by all the reads below, so a server that sends a few
  // bytes at a time cannot stretch the wait.
  const auto deadline = Clock::now() + timeout_;
  auto fill = [&] { return WaitReadable(fd_, deadline) && Fill(); };
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Reply reply;
  std::istringstream lines(buffer_.substr(0, end));
  std::string line;
  std::getline(lines, line);
  // Twelve characters are the shortest line with a full status, as in "HTTP/1.1 200"; the code
  // begins at offset 9.
  if (line.size() < 12 || line.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  reply.status = std::atoi(line.c_str() + 9);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value of blanks only, the search gives npos and erase clears the whole string.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  // Removes the headers and the four bytes of the blank line, so the buffer now begins with the
  // body.
  buffer_.erase(0, end + 4);
  const auto length = reply.Header("Content-Length");
  const auto coding = reply.Header("Transfer-Encoding");
  // An answer to HEAD may state a length without sending a body; waiting for those bytes would run
  // into the deadline.
  const bool no_body = head || reply.status == 204 || reply.status == 304;
  if (no_body) {
  } else if (coding && EqualsFolded(*coding, "chunked")) {
    while (true) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      // The size is hexadecimal and parsing stops at the first other character, so "1a" gives 26
      // and an extension after the size is ignored.
      const size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
      // Waits for the size line, the data and the line end after each. For "5", "hello" that is 1
      // + 2 + 5 + 2 = 10 bytes.
      while (buffer_.size() < line_end + 2 + size + 2) {
        if (!fill()) return std::nullopt;
      }
      reply.body.append(buffer_, line_end + 2, size);
      buffer_.erase(0, line_end + 2 + size + 2);
      if (size == 0) break;
    }
  } else if (length) {
    const size_t size = std::strtoul(length->c_str(), nullptr, 10);
    while (buffer_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    reply.body = buffer_.substr(0, size);
    // Bytes beyond the stated length stay buffered for the next answer on this connection.
    buffer_.erase(0, size);
  } else {
    // With neither a length nor chunks, the body is whatever arrives until the connection ends or
    // the deadline passes, so the connection cannot be used again.
    while (fill()) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
    reply.closed = true;
  }
  const auto connection = reply.Header("Connection");
  if (connection && EqualsFolded(*connection, "close")) reply.closed = true;
  // Lets the next request open a new connection at once instead of failing on this one first.
  if (reply.closed) Close();
  return reply;
}

std::string RawExchange(std::string_view bytes, bool finish, std::chrono::milliseconds limit) {
  const int fd = ConnectToService();
  if (fd < 0) return "";
  SendAll(fd, bytes);
  // Closes only the sending side: the server sees the end of the input while its answer can still
  // be read.
  if (finish) ::shutdown(fd, SHUT_WR);
  std::string answer;
  const auto deadline = Clock::now() + limit;
  char chunk[65536];
  // Ends when the server closes or the limit passes. If the server keeps the connection open, the
  // call takes the full limit and returns what has come so far.
  while (WaitReadable(fd, deadline)) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    answer.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return answer;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Puts a backslash before quotes and backslashes, so a name holding a quote does not end the
    // JSON string early.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ProviderBody(std::string_view id, std::string_view name, const fs::path& folder) {
  std::string body =
      "{\"display_name\":" + Quote(name) + ",\"config_dir\":" + Quote(folder.string());
  // Left out when empty rather than sent as an empty string; callers then read the id from the
  // service's answer.
  if (!id.empty()) body += ",\"id\":" + Quote(id);
  return body + "}";
}

}  // namespace robustness
