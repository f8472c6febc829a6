#include "api/http_server.h"

#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/worker_pool.h"

namespace tessera::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Sockets only wait; parsing and writing are cheap, so two threads suffice.
constexpr int kIoThreads = 2;
constexpr size_t kMinWorkers = 4;
constexpr size_t kMaxWorkers = 1024;
constexpr auto kWorkerIdleTimeout = std::chrono::seconds(60);
// How long to wait before accepting again after a failed accept (typically
// out of file descriptors), instead of spinning on the error.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// After refusing an oversized request, this much of what the client still
// sends is read and dropped, so that closing does not reset the connection
// before the client has read the refusal.
constexpr size_t kMaxDrainBytes = 2 * kMaxBodyBytes;
constexpr size_t kDrainChunkBytes = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool IsOwnAddress(std::string_view value, std::string_view prefix, uint16_t port) {
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    std::string own = std::string(prefix) + std::string(host) + ":" + std::to_string(port);
    if (EqualsIgnoreCase(value, own)) return true;
  }
  return false;
}

// Serving state shared by the listener and every connection.
struct Shared {
  const Router& router;
  WorkerPool* workers;
  uint16_t port = 0;
  std::atomic<size_t> connections{0};
};

// Splits an absolute-form target ("http://host:port/path?q", which HTTP/1.1
// servers must accept) into its authority and the origin-form rest.
std::optional<std::string_view> TakeAuthority(std::string_view& target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() ||
        !EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      continue;
    }
    std::string_view rest = target.substr(scheme.size());
    size_t end = rest.find_first_of("/?");
    target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return rest.substr(0, end);
  }
  return std::nullopt;
}

Request ToRequest(http::request<http::string_body>&& message) {
  Request request;
  request.method = std::string(message.method_string());
  std::string_view target(message.target().data(), message.target().size());
  std::optional<std::string_view> authority = TakeAuthority(target);
  size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (authority && request.path.empty()) request.path = "/";
  if (question != std::string_view::npos) request.query = ParseQuery(target.substr(question + 1));
  for (const auto& field : message) {
    std::string name(field.name_string());
    // The target's authority takes the place of any Host header, so the
    // Host check sees the address the request really names.
    if (authority && EqualsIgnoreCase(name, "Host")) continue;
    request.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  if (authority) request.headers.emplace_back("Host", std::string(*authority));
  request.body = std::move(message.body());
  return request;
}

bool HasNoBody(int status) {
  return status < 200 || status == 204 || status == 304;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Tcp::socket socket, Shared& shared) : socket_(std::move(socket)), shared_(shared) {
    ++shared_.connections;
  }
  ~Session() { --shared_.connections; }

  void Run() {
    asio::dispatch(socket_.get_executor(),
                   beast::bind_front_handler(&Session::AwaitRequest, shared_from_this()));
  }

 private:
  // An idle connection waits for bytes without holding a read buffer: the
  // buffer is only given memory once the next request starts to arrive.
  void AwaitRequest() {
    if (buffer_.size() != 0) return DoRead();  // a pipelined request is already here
    buffer_.shrink_to_fit();
    socket_.async_wait(Tcp::socket::wait_read,
                       beast::bind_front_handler(&Session::OnReadable, shared_from_this()));
  }

  void OnReadable(ErrorCode ec) {
    if (ec) return Close();
    DoRead();
  }

  void DoRead() {
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    http::async_read_header(socket_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(ErrorCode ec, size_t header_bytes) {
    if (ec) return OnReadError(ec);
    // The parser's own limit only counts part of the header; the whole of it,
    // request line to blank line, must fit.
    if (header_bytes > kMaxHeaderBytes) return Refuse(431, "Request Header Fields Too Large");
    if (parser_->is_done()) return Handle();
    // Clients that announce a large body wait for this before sending it.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue),
                        beast::bind_front_handler(&Session::OnContinueSent, shared_from_this()));
      return;
    }
    ReadBody();
  }

  void OnContinueSent(ErrorCode ec, size_t) {
    if (ec) return Close();
    ReadBody();
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(ErrorCode ec, size_t) {
    if (ec) return OnReadError(ec);
    Handle();
  }

  void OnReadError(ErrorCode ec) {
    // The client closed the connection between requests.
    if (ec == http::error::end_of_stream) return Close();
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large");
    // Any other parse error: the stream cannot be trusted to find the next request.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::partial_message) {
      return Refuse(400, "Bad Request");
    }
    // Reset, abort, or a request cut off by the client.
    Close();
  }

  void Handle() {
    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method_string() == "HEAD";
    Request request = ToRequest(std::move(message));
    if (IsForeignRequest(request, shared_.port)) {
      Response refusal = PlainText(403, "Forbidden");
      if (head_) StripBodyForHead(refusal);
      return Write(std::move(refusal));
    }
    // Handlers may block on the store or the disk, so they run on the worker
    // pool; anything else (the dashboard's files, 404s) is answered from
    // memory right here, sparing the hand-off between threads.
    const Handler* handler = shared_.router.FindHandler(request);
    if (handler == nullptr) return Write(shared_.router.AnswerUnrouted(request));
    shared_.workers->Submit([self = shared_from_this(), handler, request = std::move(request)] {
      Response response = self->shared_.router.Run(*handler, request);
      asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
        self->Write(std::move(response));
      });
    });
  }

  void Refuse(int status, std::string text) {
    keep_alive_ = false;
    draining_ = true;
    version_ = 11;
    head_ = false;
    Write(PlainText(status, std::move(text)));
  }

  void Write(Response response) {
    outgoing_ = std::make_unique<Outgoing>();
    http::response<http::string_body>& message = outgoing_->message;
    message.version(version_);
    message.result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers) message.insert(name, value);
    bool declared_length = response.Header("Content-Length").has_value();
    message.body() = std::move(response.body);
    if (response.chunked && version_ >= 11) {
      message.chunked(true);
    } else if (!declared_length && !head_ && !HasNoBody(response.status)) {
      message.content_length(message.body().size());
    }
    message.keep_alive(keep_alive_);
    auto on_write = beast::bind_front_handler(&Session::OnWrite, shared_from_this());
    // The answer to HEAD is its header alone; even a chunked one has no
    // terminating chunk, or the client would read it as the next answer.
    if (head_) return http::async_write_header(socket_, outgoing_->serializer, std::move(on_write));
    http::async_write(socket_, outgoing_->serializer, std::move(on_write));
  }

  void OnWrite(ErrorCode ec, size_t) {
    outgoing_.reset();
    if (ec) return Close();
    if (draining_) return Drain();
    if (!keep_alive_) return Close();
    // An idle connection should hold no request-sized buffer.
    AwaitRequest();
  }

  void Drain() {
    ErrorCode ignored;
    socket_.shutdown(Tcp::socket::shutdown_send, ignored);
    drain_buffer_.resize(kDrainChunkBytes);
    DrainMore();
  }

  void DrainMore() {
    socket_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](ErrorCode ec, size_t read) {
                              self->drained_ += read;
                              // Ends with the client's close or once it has sent more than any
                              // request may.
                              if (ec || self->drained_ > kMaxDrainBytes) return self->Close();
                              self->DrainMore();
                            });
  }

  void Close() {
    ErrorCode ignored;
    socket_.shutdown(Tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Tcp::socket socket_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  // Only exists while a request is being read, so an idle connection stays small.
  std::unique_ptr<http::request_parser<http::string_body>> parser_;
  // An answer being written; the serializer refers to the message.
  struct Outgoing {
    http::response<http::string_body> message;
    http::response_serializer<http::string_body> serializer{message};
  };
  std::unique_ptr<Outgoing> outgoing_;
  bool head_ = false;
  bool keep_alive_ = true;
  unsigned version_ = 11;
  bool draining_ = false;
  std::vector<char> drain_buffer_;
  size_t drained_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, Tcp::acceptor acceptor, Shared& shared)
      : io_(io), acceptor_(std::move(acceptor)), retry_timer_(io), shared_(shared) {}

  void DoAccept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

 private:
  void OnAccept(ErrorCode ec, Tcp::socket socket) {
    // The server is stopping.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Usually out of file descriptors: wait for connections to close.
      retry_timer_.expires_after(kAcceptRetryDelay);
      retry_timer_.async_wait([self = shared_from_this()](ErrorCode wait_error) {
        if (!wait_error) self->DoAccept();
      });
      return;
    }
    if (shared_.connections.load() < kMaxConnections) {
      ErrorCode ignored;
      socket.set_option(Tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), shared_)->Run();
    }
    DoAccept();
  }

  asio::io_context& io_;
  Tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  Shared& shared_;
};

// The connection limit only means something if the process may hold that
// many descriptors; the default soft limit is far lower.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = kMaxConnections + 1024;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  uint32_t port = 0;
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > UINT16_MAX) return std::nullopt;
  return static_cast<uint16_t>(port);
}

base::Result<Tcp::acceptor> Listen(asio::io_context& io, std::string_view address) {
  auto fail = [](const ErrorCode& ec) { return base::Fail("failed to listen: " + ec.message()); };
  size_t colon = address.rfind(':');
  std::optional<uint16_t> port =
      colon == std::string_view::npos ? std::nullopt : ParsePort(address.substr(colon + 1));
  if (!port) return base::Fail("failed to listen: invalid port in address " + std::string(address));
  ErrorCode ec;
  Tcp::resolver resolver(io);
  auto endpoints =
      resolver.resolve(Tcp::v4(), std::string(address.substr(0, colon)), std::to_string(*port),
                       asio::ip::resolver_base::numeric_service, ec);
  if (ec) return fail(ec);
  if (endpoints.empty()) {
    return base::Fail("failed to listen: no IPv4 address for " + std::string(address));
  }
  Tcp::acceptor acceptor(io);
  Tcp::endpoint endpoint = endpoints.begin()->endpoint();
  if (acceptor.open(endpoint.protocol(), ec)) return fail(ec);
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return fail(ec);
  if (acceptor.bind(endpoint, ec)) return fail(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail(ec);
  return acceptor;
}

enum class Phase { kStarting, kListening, kEnded };

}  // namespace

bool IsForeignRequest(const Request& request, uint16_t port) {
  bool checks_origin =
      request.method == "POST" || request.method == "DELETE" || request.method == "PATCH";
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreCase(name, "Host") && !IsOwnAddress(value, "", port)) return true;
    if (checks_origin && EqualsIgnoreCase(name, "Origin") &&
        !IsOwnAddress(value, "http://", port)) {
      return true;
    }
  }
  return false;
}

struct HttpServer::Impl {
  explicit Impl(const Router& router) : router(router) {}

  const Router& router;
  std::mutex mu;
  std::condition_variable phase_changed;
  Phase phase = Phase::kStarting;
  uint16_t port = 0;
  asio::io_context* io = nullptr;  // set while Start() serves
  bool stop_requested = false;

  void SetPhase(Phase next, uint16_t bound_port) {
    {
      std::lock_guard lock(mu);
      phase = next;
      port = bound_port;
    }
    phase_changed.notify_all();
  }
};

HttpServer::HttpServer(const Router& router) : impl_(std::make_unique<Impl>(router)) {}

HttpServer::~HttpServer() = default;

base::Status HttpServer::Start(std::string_view address) {
  RaiseDescriptorLimit();
  // Declaration order is destruction order in reverse: the workers end first
  // (their jobs post answers to `io`), then `io` destroys the connections
  // still waiting in it, which count themselves out of `shared`.
  Shared shared{impl_->router, nullptr, 0};
  asio::io_context io{kIoThreads};
  base::Result<Tcp::acceptor> acceptor = Listen(io, address);
  if (!acceptor) {
    impl_->SetPhase(Phase::kEnded, 0);
    return std::unexpected(acceptor.error());
  }
  shared.port = acceptor->local_endpoint().port();
  WorkerPool workers(kMinWorkers, kMaxWorkers, kWorkerIdleTimeout);
  shared.workers = &workers;
  std::make_shared<Listener>(io, *std::move(acceptor), shared)->DoAccept();
  {
    std::lock_guard lock(impl_->mu);
    impl_->io = &io;
    if (impl_->stop_requested) io.stop();
  }
  impl_->SetPhase(Phase::kListening, shared.port);
  std::vector<std::thread> threads;
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& thread : threads) thread.join();
  {
    std::lock_guard lock(impl_->mu);
    impl_->io = nullptr;
  }
  impl_->SetPhase(Phase::kEnded, 0);
  return {};
}

uint16_t HttpServer::WaitUntilListening() {
  std::unique_lock lock(impl_->mu);
  impl_->phase_changed.wait(lock, [this] { return impl_->phase != Phase::kStarting; });
  return impl_->phase == Phase::kListening ? impl_->port : 0;
}

void HttpServer::Stop() {
  std::lock_guard lock(impl_->mu);
  impl_->stop_requested = true;
  if (impl_->io != nullptr) impl_->io->stop();
}

}  // namespace tessera::api
