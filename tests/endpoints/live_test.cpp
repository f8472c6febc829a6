// The download and a generation over a real socket: what a browser receives.

#include <thread>

#include "../api/api_test_support.h"
#include "db/queries.h"
#include "endpoint_fixture.h"
#include "seed.h"

namespace tessera::api {
namespace {

using testing::Client;
using testing::HasHeader;
using testing::Header;
using testing::RawResponse;

// Server tests that go through a TCP socket, so status line, headers and body are checked as a
// client parses them off the wire.
class LiveServerTest : public ListeningEndpointTest {
 protected:
  // One request with "Connection: close" on a connection of its own.
  RawResponse Send(const std::string& method, const std::string& path, const std::string& body) {
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nConnection: close\r\n";
    // A request without a body carries neither entity header and ends with the blank line added
    // below. For {"conversation_id":"c1"} the length sent is 24, counted in bytes.
    if (!body.empty()) {
      request +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n";
    }
    return Client(port_).Exchange(request + "\r\n" + body);
  }

};

TEST_F(LiveServerTest, DownloadIsAChunkedMarkdownFileEqualToTheExport) {
  db::Conversation c;
  c.id = "c1";
  c.provider_id = "p1";
  c.title = "Live";
  c.status = "active";
  c.source_file = "/logs/c1.jsonl";
  ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));

  // The first handoff in this test's store gets id 1, which the download path below relies on.
  RawResponse generated = Send("POST", "/api/handoffs/generate", R"({"conversation_id":"c1"})");
  ASSERT_EQ(generated.result_int(), 200) << generated;
  std::string markdown = TextMember(generated.body(), "markdown");
  EXPECT_EQ(ReadExport(), markdown);

  RawResponse download = Send("GET", "/api/handoffs/1/download", "");
  EXPECT_EQ(download.result_int(), 200);
  EXPECT_EQ(download.reason(), "OK");
  EXPECT_EQ(Header(download, "Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(Header(download, "Content-Disposition"), "attachment; filename=\"handoff_1.md\"");
  EXPECT_TRUE(download.chunked()) << download.base();
  // HTTP/1.1 allows chunked coding or a Content-Length, not both, so the length must be absent
  // here.
  EXPECT_FALSE(HasHeader(download, "Content-Length"));
  // The download starts with the three bytes of a UTF-8 byte order mark, which neither the JSON
  // answer nor the export file contains.
  EXPECT_EQ(download.body(), "\xEF\xBB\xBF" + markdown);
}

}  // namespace
}  // namespace tessera::api
