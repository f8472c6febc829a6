// The live event stream through a real socket, as a browser's EventSource
// reads it: what an import says, and resuming after Last-Event-ID.

#include <sys/socket.h>
#include <sys/time.h>

#include <utility>  // before Asio, whose header needs std::exchange
#include <boost/asio.hpp>
#include <fstream>
#include <string>
#include <thread>

#include "endpoint_fixture.h"

namespace tessera::api {
namespace {

constexpr std::string_view kClaudeLines =
    R"({"role":"user","content":"Add a retry","timestamp":"2025-01-15T10:00:00Z"})"
    "\n";

// One open event stream.
class Stream {
 public:
  Stream(uint16_t port, const std::string& last_event_id = "") : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    // A read that waits longer than this fails the test instead of hanging it.
    timeval timeout{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: text/event-stream\r\n";
    if (!last_event_id.empty()) request += "Last-Event-ID: " + last_event_id + "\r\n";
    boost::asio::write(socket_, boost::asio::buffer(request + "\r\n"));
  }

  // Everything read so far once it holds `text` (or the wait gave up).
  const std::string& ReadUntil(std::string_view text) {
    char chunk[4096];
    while (seen_.find(text) == std::string::npos) {
      boost::system::error_code ec;
      const size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec || n == 0) break;
      seen_.append(chunk, n);
    }
    return seen_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string seen_;
};

// The id line of the last event in `text`.
std::string LastId(const std::string& text) {
  const size_t at = text.rfind("\nid: ");
  if (at == std::string::npos) return "";
  return text.substr(at + 5, text.find('\n', at + 5) - at - 5);
}

using EventStreamTest = ListeningEndpointTest;

TEST_F(EventStreamTest, ImportsAreToldAndAReconnectGetsWhatItMissed) {
  const auto session = folder_ / "claude-logs" / "project" / "session.jsonl";
  std::filesystem::create_directories(session.parent_path());
  std::ofstream(session) << kClaudeLines;

  std::string last_seen;
  {
    Stream stream(port_);
    stream.ReadUntil("retry: 1000\n\n");
    Response added = Call("POST", "/api/providers",
                          R"({"display_name":"Claude","id":"c1","config_dir":")" +
                              (folder_ / "claude-logs").string() + R"(","watch":false})");
    ASSERT_EQ(added.status, 201) << added.body;
    const std::string& text = stream.ReadUntil("event: import-done");
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\n")) << text;
    EXPECT_NE(text.find("Content-Type: text/event-stream\r\n"), std::string::npos) << text;
    // In order: the provider, progress, the conversation, the end.
    const std::vector<std::string> expected = {
        "event: provider\ndata: {\"id\":\"c1\"}\n\n",
        "event: import-progress\ndata: {\"provider_id\":\"c1\",\"files_done\":0,"
        "\"files_total\":1,\"sessions_written\":0}\n\n",
        "event: conversation\ndata: {\"id\":\"claude-session\",\"provider_id\":\"c1\","
        "\"message_count\":1,\"last_message_at\":\"2025-01-15T10:00:00Z\"}\n\n",
        "event: import-progress\ndata: {\"provider_id\":\"c1\",\"files_done\":1,"
        "\"files_total\":1,\"sessions_written\":1}\n\n",
        "event: import-done\ndata: {\"provider_id\":\"c1\",\"imported\":1,\"updated\":0,"
        "\"failed\":0}",
    };
    size_t at = 0;
    for (const std::string& event : expected) {
      const size_t found = text.find(event, at);
      ASSERT_NE(found, std::string::npos) << event << "\nin\n" << text;
      at = found + event.size();
    }
    last_seen = LastId(text);
    ASSERT_FALSE(last_seen.empty());
  }

  // While no stream is open, the session grows and is synced.
  std::ofstream(session, std::ios::app)
      << R"({"role":"assistant","content":"Done","timestamp":"2025-01-15T10:01:00Z"})" << "\n";
  ASSERT_EQ(Call("POST", "/api/providers/c1/sync").status, 200);

  Stream resumed(port_, last_seen);
  const std::string& text = resumed.ReadUntil("event: import-done");
  const std::string next_id = "id: " + std::to_string(std::stoll(last_seen) + 1) + "\n";
  EXPECT_NE(text.find(next_id + "event: import-progress"), std::string::npos) << text;
  EXPECT_NE(text.find("\"message_count\":2"), std::string::npos) << text;
  EXPECT_NE(text.find("\"imported\":0,\"updated\":1"), std::string::npos) << text;
  EXPECT_EQ(text.find("event: provider"), std::string::npos) << "replayed too much:\n" << text;

  // An id the service no longer keeps (or never gave) asks for a reload.
  Stream stale(port_, "1");
  EXPECT_NE(stale.ReadUntil("event: reload\ndata: {}\n\n").find("event: reload"),
            std::string::npos);
}

}  // namespace
}  // namespace tessera::api
