// The download and a generation over a real socket: what a browser receives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "db/queries.h"
#include "endpoint_fixture.h"

namespace tessera::api {
namespace {

// Sends one request with "Connection: close" and returns everything read.
std::string Exchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "";
  }
  for (size_t sent = 0; sent < request.size();) {
    ssize_t put = ::send(fd, request.data() + sent, request.size() - sent, 0);
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  ::close(fd);
  return answer;
}

// The body of a chunked message, or "<not chunked>".
std::string Dechunk(std::string_view encoded) {
  std::string body;
  while (true) {
    size_t line_end = encoded.find("\r\n");
    if (line_end == std::string_view::npos) return "<not chunked>";
    size_t size = std::stoul(std::string(encoded.substr(0, line_end)), nullptr, 16);
    encoded.remove_prefix(line_end + 2);
    if (size == 0) return body;
    body.append(encoded.substr(0, size));
    encoded.remove_prefix(size + 2);
  }
}

class LiveServerTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    serving_ = std::thread([this] { (void)server_->Start("127.0.0.1:0"); });
    port_ = server_->WaitUntilListening();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_->Stop();
    serving_.join();
    EndpointTest::TearDown();
  }

  std::string Send(const std::string& method, const std::string& path, const std::string& body) {
    std::string host = "127.0.0.1:" + std::to_string(port_);
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!body.empty()) {
      request +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n";
    }
    return Exchange(port_, request + "\r\n" + body);
  }

  std::thread serving_;
  uint16_t port_ = 0;
};

TEST_F(LiveServerTest, DownloadIsAChunkedMarkdownFileEqualToTheExport) {
  Conversation c;
  c.ID = "c1";
  c.ProviderID = "p1";
  c.Title = "Live";
  c.Status = "active";
  c.SourceFile = "/logs/c1.jsonl";
  ASSERT_TRUE(db::UpsertConversation(*store_, c));

  std::string generated = Send("POST", "/api/handoffs/generate", R"({"conversation_id":"c1"})");
  ASSERT_TRUE(generated.starts_with("HTTP/1.1 200 OK\r\n")) << generated;
  std::string json = generated.substr(generated.find("\r\n\r\n") + 4);
  std::string markdown = TextMember(json, "markdown");
  EXPECT_EQ(ReadExport(), markdown);

  std::string download = Send("GET", "/api/handoffs/1/download", "");
  size_t header_end = download.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos) << download;
  std::string headers = download.substr(0, header_end + 2);
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(headers.find("Content-Type: text/markdown; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(headers.find("Content-Disposition: attachment; filename=\"handoff_1.md\"\r\n"),
            std::string::npos);
  EXPECT_NE(headers.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-Length"), std::string::npos);
  EXPECT_EQ(Dechunk(download.substr(header_end + 4)), "\xEF\xBB\xBF" + markdown);
}

}  // namespace
}  // namespace tessera::api
