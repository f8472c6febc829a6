#include "api/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "api_test_support.h"

namespace tessera::api {
namespace {

using testing::Client;
using testing::HasHeader;
using testing::Header;
using testing::kIndexHtml;
using testing::RawResponse;

using namespace std::chrono_literals;

// A bound for waits that should end almost at once; it is reached only when something hangs.
constexpr auto kStuck = 10s;

// A running server on a free loopback port with the service's route table,
// the test dashboard, and a few routes of its own.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Add("GET", "/test/slow", [this](const Request&, Response& response) {
      // A promise can be set only once, so a test may request this route a single time.
      slow_started_.set_value();
      release_slow_.wait();
      SetPlainText(response, 200, "slow");
      return base::Status{};
    });
    router_.Add("GET", "/test/chunked", [](const Request&, Response& response) {
      // The "end" after 10000 filler bytes shows that the tail of the body arrived too.
      SetPlainText(response, 200, std::string(10000, 'x') + "end");
      response.chunked = true;
      return base::Status{};
    });
    router_.Add("POST", "/test/echo", [this](const Request& request, Response& response) {
      ++handled_;
      // Answers with the body's size rather than the body, so tests at the size limit get a short
      // reply.
      SetPlainText(response, 200, std::to_string(request.body.size()));
      return base::Status{};
    });
    router_.Add("DELETE", "/test/echo", [this](const Request&, Response& response) {
      ++handled_;
      response.status = 204;
      return base::Status{};
    });
    router_.Add("PATCH", "/test/echo", [this](const Request&, Response& response) {
      ++handled_;
      response.status = 204;
      return base::Status{};
    });
    testing::AddServiceRoutes(router_);
    // Kept in a member, so the packed bytes are still there while the server runs.
    files_ = testing::DashboardBlob();
    router_.ServeFiles(FileTree::Parse(files_).value().Sub("dashboard/dist"));
    server_ = std::make_unique<HttpServer>(router_);
    // Start does not return until the server stops, hence the thread. Port 0 lets the system pick
    // a free port, which WaitUntilListening then reports.
    thread_ = std::thread([this] { served_ = server_->Start("127.0.0.1:0"); });
    port_ = server_->WaitUntilListening();
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    // Released first, since a slow handler left waiting by a failed test could keep the server
    // from ending. Setting a promise twice throws, so a test that releases it must put a new one
    // in its place.
    release_.set_value();
    server_->Stop();
    thread_.join();
    // Written by the server thread, so it is read only after the join.
    EXPECT_TRUE(served_);
  }

  std::string Own() const { return "127.0.0.1:" + std::to_string(port_); }

  // A request with our own Host header and, for a body, a Content-Length.
  std::string Raw(std::string_view method, std::string_view target, std::string extra = "",
                  std::string_view body = "") {
    // `extra` holds whole header lines, each with its own \r\n. An empty body adds no
    // Content-Length, which lets callers pass their own length or a Transfer-Encoding.
    std::string raw = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: " + Own() + "\r\n" + extra;
    if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return raw + "\r\n" + std::string(body);
  }

  Router router_;
  std::string files_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  base::Status served_;
  uint16_t port_ = 0;
  // Atomic because handlers run on the server's side while the test thread reads it.
  std::atomic<int> handled_ = 0;
  std::promise<void> slow_started_;
  std::promise<void> release_;
  // Must be declared after release_, from which it is initialised; members are initialised in
  // declaration order.
  std::shared_future<void> release_slow_ = release_.get_future().share();
};

// All six requests share one connection, so each answer, the errors included, must leave it usable
// for the next.
TEST_F(HttpServerTest, AnswersRoutesFilesAndFallThroughsOverTheWire) {
  Client client(port_);
  RawResponse index = client.Exchange(Raw("GET", "/"));
  EXPECT_EQ(index.result_int(), 200);
  EXPECT_EQ(index.body(), kIndexHtml);
  EXPECT_EQ(Header(index, "Content-Type"), "text/html");
  EXPECT_EQ(Header(index, "Content-Length"), std::to_string(kIndexHtml.size()));
  EXPECT_FALSE(HasHeader(index, "Last-Modified"));
  EXPECT_FALSE(HasHeader(index, "Cache-Control"));

  // Case and a trailing slash do not matter for a route; the reply shows the pattern as it was
  // registered.
  RawResponse status = client.Exchange(Raw("GET", "/API/STATUS/"));
  EXPECT_EQ(status.body(), "GET /api/status");

  RawResponse not_allowed = client.Exchange(Raw("PUT", "/api/providers"));
  EXPECT_EQ(not_allowed.result_int(), 405);
  EXPECT_EQ(not_allowed.body(), "Method Not Allowed");
  // GET and POST are registered for this path; HEAD comes along with GET.
  EXPECT_EQ(Header(not_allowed, "Allow"), "GET, HEAD, POST");

  RawResponse missing = client.Exchange(Raw("GET", "/a<b&c?q=<x>"));
  EXPECT_EQ(missing.result_int(), 404);
  // The query is dropped, and the path is escaped before it is repeated.
  EXPECT_EQ(missing.body(), "Cannot GET /a&lt;b&amp;c");
  EXPECT_EQ(Header(missing, "Content-Type"), "text/plain; charset=utf-8");

  RawResponse unknown = client.Exchange(Raw("BREW", "/api/status"));
  EXPECT_EQ(unknown.result_int(), 400);
  EXPECT_EQ(unknown.body(), "Invalid http method");

  // A folder without an index.html of its own is refused, not listed.
  RawResponse forbidden = client.Exchange(Raw("GET", "/assets"));
  EXPECT_EQ(forbidden.result_int(), 403);
  EXPECT_EQ(forbidden.body(), "Forbidden");
}

TEST_F(HttpServerTest, AbsoluteFormTargetsAreRoutedByTheirPath) {
  Client client(port_);
  RawResponse status = client.Exchange(Raw("GET", "http://" + Own() + "/API/status?x=1"));
  EXPECT_EQ(status.body(), "GET /api/status");
  // With no path after the authority, the target means "/"; the scheme may be in capitals.
  RawResponse index = client.Exchange(Raw("GET", "HTTP://localhost:" + std::to_string(port_)));
  EXPECT_EQ(index.body(), kIndexHtml);
  RawResponse missing = client.Exchange(Raw("GET", "http://" + Own() + "/a<b"));
  EXPECT_EQ(missing.body(), "Cannot GET /a&lt;b");
  // The authority in the target is the address checked, whatever Host says.
  RawResponse foreign = client.Exchange(Raw("POST", "http://evil.example/test/echo", "", "x"));
  EXPECT_EQ(foreign.result_int(), 403);
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, HeadSendsHeadersWithoutBody) {
  Client client(port_);
  // The `true` tells the client to expect no body despite the Content-Length. "Connection: close"
  // is needed for ReadToEnd, which reads until the server closes and would return any body sent by
  // mistake.
  RawResponse head = client.Exchange(Raw("HEAD", "/", "Connection: close\r\n"), true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(Header(head, "Content-Type"), "text/html");
  EXPECT_EQ(Header(head, "Content-Length"), std::to_string(kIndexHtml.size()));
  EXPECT_EQ(client.ReadToEnd(), "");
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client client(port_);
  // Four requests go out in one write. The body "four" must be consumed exactly, or the request
  // after it would be read from the wrong place.
  client.Send(Raw("GET", "/api/providers") + Raw("DELETE", "/api/providers/p1") +
              Raw("POST", "/test/echo", "", "four") + Raw("GET", "/api/handoffs"));
  EXPECT_EQ(client.Read().body(), "GET /api/providers");
  EXPECT_EQ(client.Read().body(), "DELETE /api/providers/:id id=p1");
  EXPECT_EQ(client.Read().body(), "4");
  EXPECT_EQ(client.Read().body(), "GET /api/handoffs");
}

TEST_F(HttpServerTest, ChunkedResponsesAnnounceNoLength) {
  Client client(port_);
  RawResponse response = client.Exchange(Raw("GET", "/test/chunked"));
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(Header(response, "Transfer-Encoding"), "chunked");
  EXPECT_FALSE(HasHeader(response, "Content-Length"));
  EXPECT_EQ(response.body(), std::string(10000, 'x') + "end");
  // The answer to HEAD has the same header and nothing after it, not even
  // the last chunk, so the connection stays in step.
  RawResponse head = client.Exchange(Raw("HEAD", "/test/chunked"), true);
  EXPECT_EQ(Header(head, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(client.Exchange(Raw("GET", "/api/status")).body(), "GET /api/status");
}

TEST_F(HttpServerTest, NoContentAnswerHasNoBody) {
  Client client(port_);
  RawResponse response = client.Exchange(Raw("DELETE", "/test/echo"));
  EXPECT_EQ(response.result_int(), 204);
  EXPECT_FALSE(HasHeader(response, "Content-Length"));
  // A second request on the same connection would be misread if the 204 had been followed by any
  // body bytes.
  EXPECT_EQ(client.Exchange(Raw("GET", "/api/status")).body(), "GET /api/status");
}

TEST_F(HttpServerTest, SlowHandlerDoesNotDelayOtherConnections) {
  Client slow(port_);
  slow.Send(Raw("GET", "/test/slow"));
  // Without this wait the other connections might be served before the slow handler had begun, and
  // the test would prove nothing.
  ASSERT_EQ(slow_started_.get_future().wait_for(kStuck), std::future_status::ready);
  // The slow handler is now blocked; others must still be served.
  for (int i = 0; i < 3; ++i) {
    Client other(port_);
    EXPECT_EQ(other.Exchange(Raw("GET", "/api/status")).body(), "GET /api/status");
  }
  release_.set_value();
  EXPECT_EQ(slow.Read().body(), "slow");
  release_ = std::promise<void>();  // TearDown releases again
}

// The limit is inclusive: a body of kMaxBodyBytes is handled, and one of kMaxBodyBytes + 1 gets
// 413 on all three routes tried.
TEST_F(HttpServerTest, BodyAtTheLimitIsHandledOneByteMoreIsRefused) {
  {
    Client client(port_);
    RawResponse response = client.Exchange(
        Raw("POST", "/test/echo", "Content-Type: text/plain\r\n", std::string(kMaxBodyBytes, 'a')));
    EXPECT_EQ(response.body(), std::to_string(kMaxBodyBytes));
    EXPECT_EQ(handled_, 1);
  }
  for (std::string target : {"/test/echo", "/api/import", "/api/providers"}) {
    SCOPED_TRACE(target);
    Client client(port_);
    RawResponse response =
        client.Exchange(Raw("POST", target, "", std::string(kMaxBodyBytes + 1, 'a')));
    EXPECT_EQ(response.result_int(), 413);
    EXPECT_EQ(response.body(), "Request Entity Too Large");
    EXPECT_EQ(Header(response, "Content-Type"), "text/plain; charset=utf-8");
  }
  // Still 1 from the accepted body, so the oversized one sent to /test/echo never reached its
  // handler.
  EXPECT_EQ(handled_, 1);
}

TEST_F(HttpServerTest, OversizedChunkedBodyIsRefused) {
  Client client(port_);
  // Each chunk is just over half the limit, so it is the two together that exceed it. No total is
  // announced, so the server has to add up the sizes as they come.
  std::string chunk(kMaxBodyBytes / 2 + 1, 'b');
  char size_line[32];
  // Chunk sizes are written in hexadecimal.
  snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  std::string body = size_line + chunk + "\r\n" + size_line + chunk + "\r\n0\r\n\r\n";
  RawResponse response =
      client.Exchange(Raw("POST", "/test/echo", "Transfer-Encoding: chunked\r\n") + body);
  EXPECT_EQ(response.result_int(), 413);
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, ExpectContinueGetsTheBodyRead) {
  Client client(port_);
  // Only the header is sent at first. The body follows once the interim 100 has arrived, so a
  // server that waited silently for the body would hang here.
  client.Send(Raw("POST", "/test/echo", "Expect: 100-continue\r\nContent-Length: 3\r\n"));
  RawResponse interim = client.Read();
  EXPECT_EQ(interim.result_int(), 100);
  client.Send("abc");
  EXPECT_EQ(client.Read().body(), "3");
}

TEST_F(HttpServerTest, HeaderMustFitTheHeaderBuffer) {
  // Request line, fields and the blank line together, in bytes.
  const std::pair<size_t, int> cases[] = {{4000, 200}, {4096, 200}, {4097, 431}, {6000, 431}};
  for (const auto& [size, status] : cases) {
    SCOPED_TRACE(size);
    std::string head =
        "POST /test/echo HTTP/1.1\r\nHost: " + Own() + "\r\nContent-Length: 1\r\nX-Pad: ";
    // The 4 is the closing "\r\n\r\n". With a five-digit port `head` is 75 bytes, so a size of
    // 4096 takes 4017 bytes of padding. The one-byte body sent later is not part of the size.
    std::string raw = head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(raw.size(), size);
    Client client(port_);
    RawResponse response = client.Exchange(raw + "x");
    EXPECT_EQ(response.result_int(), status);
    if (status == 431) {
      EXPECT_EQ(response.body(), "Request Header Fields Too Large");
    }
  }
  // Only the sizes 4000 and 4096 got through to the handler.
  EXPECT_EQ(handled_, 2);
}

TEST_F(HttpServerTest, MalformedRequestIsRefused) {
  Client client(port_);
  // "HTTP/9" lacks the minor version, so the request line itself does not parse.
  client.Send("GET /api/status HTTP/9\r\n\r\n");
  EXPECT_EQ(client.Read().result_int(), 400);
}

// Host must name this server with its own port: another name, the next port, no port and an empty
// value are all refused, for GET as well. For POST, DELETE and PATCH a given Origin must match
// too, and "null" or https in place of http does not.
TEST_F(HttpServerTest, ForeignHostOrOriginIsRefusedBeforeAnyHandler) {
  const std::string port = std::to_string(port_);
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"POST /test/echo HTTP/1.1\r\nHost: evil.example:" + port + "\r\nContent-Length: 1\r\n\r\nx",
       403},
      {"POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_ + 1) +
           "\r\nContent-Length: 1\r\n\r\nx",
       403},
      {"POST /test/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\nx", 403},
      {"POST /test/echo HTTP/1.1\r\nHost: \r\nContent-Length: 1\r\n\r\nx", 403},
      {"POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 1\r\n\r\nx",
       403},
      {"DELETE /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: null\r\n\r\n", 403},
      {"PATCH /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
       403},
      {"POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: https://localhost:" + port + "\r\nContent-Length: 1\r\n\r\nx",
       403},
      {"GET /api/status HTTP/1.1\r\nHost: rebind.example:" + port + "\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(port_);
    RawResponse response = client.Exchange(c.request);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), "Forbidden");
    EXPECT_EQ(Header(response, "Content-Type"), "text/plain; charset=utf-8");
  }
  Client client(port_);
  RawResponse head =
      client.Exchange("HEAD / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(head.result_int(), 403);
  // The length of "Forbidden", announced although a HEAD answer carries no body.
  EXPECT_EQ(Header(head, "Content-Length"), "9");
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_EQ(handled_, 0);
}

// Accepted are the address or localhost in any case, with a matching Origin or none, and an
// HTTP/1.0 request that has no Host at all.
TEST_F(HttpServerTest, OwnHostAndOriginAndNoHostAreServed) {
  const std::string port = std::to_string(port_);
  const std::string cases[] = {
      "POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
          "\r\nOrigin: http://127.0.0.1:" + port + "\r\nContent-Length: 1\r\n\r\nx",
      "POST /test/echo HTTP/1.1\r\nHost: LOCALHOST:" + port +
          "\r\nOrigin: http://localhost:" + port + "\r\nContent-Length: 1\r\n\r\nx",
      "POST /test/echo HTTP/1.0\r\nContent-Length: 1\r\n\r\nx",
      "POST /test/echo HTTP/1.1\r\nHost: localhost:" + port + "\r\nContent-Length: 1\r\n\r\nx",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    Client client(port_);
    EXPECT_EQ(client.Exchange(request).result_int(), 200);
  }
  // Reading is harmless, so a GET keeps working whatever its Origin says.
  Client client(port_);
  EXPECT_EQ(
      client.Exchange(Raw("GET", "/api/status", "Origin: http://evil.example\r\n")).result_int(),
      200);
  EXPECT_EQ(handled_, 4);
}

TEST(HttpServerStartTest, TakenPortFailsToListen) {
  Router router;
  HttpServer first(router);
  base::Status first_served;
  std::thread thread([&] { first_served = first.Start("127.0.0.1:0"); });
  uint16_t port = first.WaitUntilListening();
  ASSERT_NE(port, 0);

  HttpServer second(router);
  // Runs on the test's own thread, since a Start that cannot listen returns at once.
  base::Status served = second.Start("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message, "failed to listen: Address already in use");
  // After a failed Start this returns 0 instead of waiting for a port that will never come.
  EXPECT_EQ(second.WaitUntilListening(), 0);

  // The first keeps serving.
  Client client(port);
  // The router is empty, so 404 is the expected answer; it also shows that a missing Host is
  // accepted in HTTP/1.1.
  EXPECT_EQ(client.Exchange("GET / HTTP/1.1\r\n\r\n").result_int(), 404);
  first.Stop();
  thread.join();
  EXPECT_TRUE(first_served);
}

TEST(HttpServerStartTest, UnusableAddressFailsToListen) {
  Router router;
  // In turn: no port, a port above 65535, one that is not a number, and a negative one.
  for (std::string address :
       {"127.0.0.1", "127.0.0.1:99999", "127.0.0.1:notaport", "127.0.0.1:-1"}) {
    SCOPED_TRACE(address);
    HttpServer server(router);
    base::Status served = server.Start(address);
    ASSERT_FALSE(served);
    EXPECT_TRUE(served.error().message.starts_with("failed to listen: ")) << served.error().message;
  }
}

TEST(HttpServerStartTest, StopBeforeStartEndsAtOnce) {
  Router router;
  HttpServer server(router);
  server.Stop();
  // The earlier Stop is remembered, so Start returns success without serving; otherwise this call
  // would block the test for good.
  EXPECT_TRUE(server.Start("127.0.0.1:0"));
}

}  // namespace
}  // namespace tessera::api
