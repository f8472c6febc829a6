// The real service fed requests no client should send: broken and cut-off
// HTTP, bodies of the wrong type or shape, headers and bodies over their
// limits, bytes that are not UTF-8 and odd path parameters. Each gets its
// 4xx answer, nothing is written, and the service goes on serving.

#include <gtest/gtest.h>

#include "service.h"
#include "sessions.h"

namespace robustness {
namespace {

using namespace std::string_literals;

constexpr std::string_view kProviderId = "requests-provider";
constexpr size_t kMaxHeaderSize = 4096;

struct BadRequest {
  std::string name;
  std::string bytes;  // the whole request as sent
  int status;         // the answer it must get
  std::string body;   // the answer's exact body, when not empty
};

std::string Post(std::string_view target, std::string_view content_type, std::string_view body) {
  std::string request =
      "POST " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\n";
  if (!content_type.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\n\r\n";
}

std::string Error(std::string_view text) {
  return "{\"error\":" + Quote(text) + "}";
}

// Bodies that cannot be decoded, sent to each endpoint that reads one.
std::vector<BadRequest> UndecodableBodies() {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"empty", ""},
      {"array", "[{\"display_name\":\"x\"}]"},
      {"string", "\"display_name\""},
      {"truncated", "{\"display_name\":\"Cut"},
      {"text after the object", "{\"display_name\":\"x\"} {}"},
      {"number for a text", "{\"display_name\":7,\"path\":7,\"conversation_id\":7}"},
      {"object for a text", "{\"display_name\":{},\"path\":{},\"conversation_id\":{}}"},
      {"invalid UTF-8",
       "{\"display_name\":\"\xC3\x28\",\"path\":\"\xFF\",\"conversation_id\":\"\xFE\"}"},
      {"unpaired surrogate",
       "{\"display_name\":\"\\uD800\",\"path\":\"\\uDC00\",\"conversation_id\":\"\\uD83D\"}"},
      {"nesting without end", std::string(100000, '[')},
  };
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"/api/providers", "Invalid request body"},
      {"/api/import", "Invalid request"},
      {"/api/handoffs/generate", "Invalid request"},
  };
  std::vector<BadRequest> cases;
  for (const auto& [endpoint, text] : endpoints) {
    for (const auto& [name, body] : bodies) {
      cases.push_back(
          {endpoint + " " + name, Post(endpoint, "application/json", body), 400, Error(text)});
    }
    const std::string json = "{\"display_name\":\"x\",\"path\":\"/tmp\",\"provider_id\":\"" +
                             std::string(kProviderId) + "\",\"conversation_id\":\"c\"}";
    cases.push_back(
        {endpoint + " without Content-Type", Post(endpoint, "", json), 400, Error(text)});
    cases.push_back(
        {endpoint + " as a form",
         Post(endpoint, "application/x-www-form-urlencoded", "display_name=x&path=%2Ftmp"), 400,
         Error(text)});
    cases.push_back({endpoint + " as text", Post(endpoint, "text/plain", json), 400, Error(text)});
  }
  return cases;
}

// Requests the HTTP layer refuses before any handler runs.
std::vector<BadRequest> BrokenHttp() {
  const std::string host = "Host: " + std::string(kHost) + "\r\n";
  const std::string too_long(kMaxHeaderSize, 'a');
  return {
      {"request line of one word", "GARBAGE\r\n\r\n", 400, ""},
      {"unknown method", "BREW /api/status HTTP/1.1\r\n" + host + "\r\n", 400,
       "Invalid http method"},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, ""},
      {"header without a colon", "GET /api/status HTTP/1.1\r\n" + host + "Broken header\r\n\r\n",
       400, ""},
      {"NUL in a header", "GET /api/status HTTP/1.1\r\n" + host + "X-A: a\0b\r\n\r\n"s, 400, ""},
      {"Content-Length not a number",
       "POST /api/providers HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n", 400, ""},
      {"two different Content-Lengths",
       "POST /api/providers HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 30\r\n\r\n{}",
       400, ""},
      {"broken chunk size",
       "POST /api/providers HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: "
           "chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400, ""},
      {"oversized header",
       "GET /api/status HTTP/1.1\r\n" + host + "X-Long: " + too_long + "\r\n\r\n", 431,
       "Request Header Fields Too Large"},
      {"oversized request line", "GET /" + too_long + " HTTP/1.1\r\n" + host + "\r\n", 431,
       "Request Header Fields Too Large"},
      {"oversized body announced",
       "POST /api/providers HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 4194305\r\n\r\n",
       413, "Request Entity Too Large"},
      {"oversized body sent", Post("/api/import", "application/json", std::string(5 << 20, ' ')),
       413, "Request Entity Too Large"},
      {"oversized chunked body",
       "POST /api/providers HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n500000\r\n" +
           std::string(0x500000, ' ') + "\r\n0\r\n\r\n",
       413, "Request Entity Too Large"},
  };
}

// Path parameters and paths with bytes no client should put there.
std::vector<BadRequest> OddPaths() {
  const std::string long_id(3000, '9');
  return {
      {"conversation id not UTF-8", Get("/api/conversations/\xFF\xFE"), 404,
       Error("Conversation not found")},
      {"conversation id percent-encoded NUL", Get("/api/conversations/%00"), 404,
       Error("Conversation not found")},
      {"conversation id of quotes", Get("/api/conversations/'%22--"), 404,
       Error("Conversation not found")},
      {"handoff id not UTF-8", Get("/api/handoffs/\xC3\x28/download"), 400,
       Error("Invalid handoff id")},
      {"handoff id beyond 64 bits", Get("/api/handoffs/" + long_id + "/download"), 400,
       Error("Invalid handoff id")},
      {"handoff id with a sign only", Get("/api/handoffs/+/download"), 400,
       Error("Invalid handoff id")},
      {"sync of an id not UTF-8", Post("/api/providers/\xFF/sync", "", ""), 404,
       Error("provider not found")},
      {"sync of a dot-dot id", Post("/api/providers/../sync", "", ""), 404,
       Error("provider not found")},
      {"import for an id not UTF-8",
       Post("/api/import", "application/json",
            "{\"path\":\"/tmp\",\"provider_id\":\"\\u00ff\\u0000\"}"),
       404, Error("provider not found")},
      {"dashboard path not UTF-8", Get("/\xFF\xFE.html"), 404, ""},
      {"dashboard path climbing out", Get("/../../etc/passwd"), 404, ""},
      {"dashboard path of encoded dots", Get("/%2e%2e/%2e%2e/etc/passwd"), 404, ""},
  };
}

class BadRequestsTest : public ::testing::Test {
 protected:
  BadRequestsTest() : folder_("badrequests"), service_(folder_.Path()) {}

  void SetUp() override {
    ASSERT_TRUE(service_.Start()) << service_.Failure();
    // One provider and its conversations, so that a wrongly accepted write
    // would show in the counts.
    const fs::path sessions = folder_.Path() / "claude" / "projects" / "p";
    WriteSessions(sessions, Format::kRole, "req", 2, 4, 100);
    Client client;
    const Reply added =
        client.Post("/api/providers", ProviderBody(kProviderId, "Claude", sessions));
    ASSERT_EQ(added.status, 201) << added.body;
    status_ = client.Get("/api/status").body;
    providers_ = client.Get("/api/providers").body;
    handoffs_ = client.Get("/api/handoffs").body;
  }

  // Sends each request on a connection of its own and checks its answer,
  // then that the store is as it was and the service still answers.
  void Check(const std::vector<BadRequest>& cases) {
    for (const BadRequest& bad : cases) {
      SCOPED_TRACE(bad.name);
      Client client(10s);
      const Reply reply = client.Raw(bad.bytes);
      EXPECT_EQ(reply.status, bad.status) << reply.body;
      if (!bad.body.empty()) {
        EXPECT_EQ(reply.body, bad.body);
      }
      if (reply.status >= 400 && reply.status < 500 && reply.Header("Content-Type") &&
          reply.Header("Content-Type")->starts_with("application/json")) {
        EXPECT_TRUE(ParseRecord(reply.body).has_value()) << "not JSON: " << reply.body;
      }
      ASSERT_TRUE(service_.Running()) << service_.Log();
    }
    Client client;
    EXPECT_EQ(client.Get("/api/status").body, status_);
    EXPECT_EQ(client.Get("/api/providers").body, providers_);
    EXPECT_EQ(client.Get("/api/handoffs").body, handoffs_);
  }

  ScratchFolder folder_;
  Service service_;
  std::string status_, providers_, handoffs_;
};

TEST_F(BadRequestsTest, UndecodableBodiesAreRefusedWithTheEndpointsMessage) {
  Check(UndecodableBodies());
}

TEST_F(BadRequestsTest, BrokenHttpIsRefusedBeforeAnyHandler) {
  Check(BrokenHttp());
}

TEST_F(BadRequestsTest, OddPathsAnswerNotFoundOrBadRequest) {
  Check(OddPaths());
  // Deleting an unknown id, however odd, is not an error, and removes nothing.
  Client client;
  EXPECT_EQ(
      client.Raw("DELETE /api/providers/\xFF%00 HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n\r\n").status,
      204);
  EXPECT_EQ(client.Get("/api/status").body, status_);
}

TEST_F(BadRequestsTest, CutOffRequestsGetNoAnswerAndChangeNothing) {
  const std::string body = "{\"display_name\":\"Never stored\"}";
  const std::string whole = Post("/api/providers", "application/json", body);
  // Cut inside the request line, inside the headers and inside the body.
  for (size_t cut : {size_t{10}, whole.find("\r\n\r\n") - 5, whole.size() - 5}) {
    SCOPED_TRACE(cut);
    const std::string answer = RawExchange(whole.substr(0, cut), /*finish=*/true, 5s);
    // The server may say the request was bad, but never that it served it.
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 4")) << answer;
  }
  Client client;
  EXPECT_EQ(client.Get("/api/status").body, status_);
  EXPECT_EQ(client.Get("/api/providers").body, providers_);
  EXPECT_TRUE(service_.Running());
}

}  // namespace
}  // namespace robustness
