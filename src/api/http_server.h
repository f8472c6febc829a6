#pragma once
// The HTTP/1.1 transport: listens on one IPv4 TCP address, reads requests,
// hands them to the Router and writes the answers.
//
// Threads: a few I/O threads run every socket operation; handlers never run
// on them. Each request is handed to a WorkerPool (see worker_pool.h for its
// sizing) and the answer is posted back to its connection, so a long import
// never stalls other connections. A connection is a small object waiting on
// its socket (no thread of its own, a read buffer that is given back between
// requests), so an idle keep-alive connection costs little; at most
// kMaxConnections are open at once, further ones are closed on accept.
//
// Before any handler runs:
//   - a header (request line to blank line) over kMaxHeaderBytes is answered
//     431 "Request Header Fields Too Large", a body over kMaxBodyBytes 413
//     "Request Entity Too Large", a request that cannot be parsed 400 "Bad
//     Request"; the connection is then closed;
//   - a request whose Host names anything but this service's own address
//     (127.0.0.1:PORT or localhost:PORT), or a POST, PATCH or DELETE whose Origin is
//     present and not this service's own origin, is answered 403
//     "Forbidden": a web page the user visits can reach the loopback port,
//     and must not be able to read or change anything through it.
// There are no read or write time-outs and no compression. Requests on one
// connection, pipelined or not, are answered in order. "Expect:
// 100-continue" is honoured. An absolute-form target ("GET http://host/p")
// is routed by its path and its authority checked as the Host. A Response
// marked chunked is sent with Transfer-Encoding: chunked (HTTP/1.1 clients).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "api/http.h"
#include "api/router.h"
#include "base/result.h"

namespace tessera::api {

inline constexpr size_t kMaxBodyBytes = 4 << 20;
inline constexpr size_t kMaxHeaderBytes = 4096;
inline constexpr size_t kMaxConnections = 262144;

// Whether a request must be refused because it may come from another site:
// a Host other than our own address, or a POST/PATCH/DELETE with a foreign Origin.
// A request without Host, or a POST without Origin, is not refused.
bool IsForeignRequest(const Request& request, uint16_t port);

class HttpServer {
 public:
  // `router` must outlive the server and is only read. Destroy the server
  // only after Start() has returned.
  explicit HttpServer(const Router& router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `address` ("host:port"; port 0 picks a free one) and serves
  // until Stop(). Returns success after Stop(), or "failed to listen: "
  // followed by the system's text when the address cannot be bound. Call at
  // most once.
  [[nodiscard]] base::Status Start(std::string_view address);

  // Blocks until Start() is listening and returns the bound port, or 0 when
  // Start() failed or has already ended. Safe from any thread.
  uint16_t WaitUntilListening();

  // Makes Start() return; open connections are dropped. Safe from any
  // thread, also before Start().
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessera::api
