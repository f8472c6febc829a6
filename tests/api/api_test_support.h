#pragma once
// Shared pieces of the api tests: a packed file tree, the service's route
// table with stand-in handlers, and a blocking HTTP client over a real socket.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// After <utility>: Boost.Asio 1.74 uses std::exchange without including it.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/http.h"
#include "api/router.h"

namespace tessera::api::testing {

// Packs files the way scripts/pack-tree.mjs does.
inline std::string PackTree(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string blob = "TSRF";
  auto put = [&](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(files.size(), 4);
  for (const auto& [name, content] : files) {
    put(name.size(), 4);
    blob += name;
    put(content.size(), 8);
    blob += content;
  }
  return blob;
}

inline const std::string kIndexHtml =
    "<!doctype html><html lang=\"en\"><div id=\"root\"></div></html>";

// A dashboard tree shaped like the real build, below "dashboard/dist".
inline const std::string& DashboardBlob() {
  static const std::string kBlob = PackTree({
      {"dashboard/dist/assets/index-PUDFMsvb.js", "console.log(1);"},
      {"dashboard/dist/assets/index-l2grdxWN.css", "body{}"},
      {"dashboard/dist/assets/logo.png", "PNG"},
      {"dashboard/dist/assets/data.bin", "\x01\x02"},
      {"dashboard/dist/favicon.svg", "<svg/>"},
      {"dashboard/dist/index.html", kIndexHtml},
      {"dashboard/dist/docs/index.html", "docs"},
      {"other/file.txt", "outside the dashboard"},
  });
  return kBlob;
}

// Stand-in handler: answers 200 with "<route> <params>" so a test sees which
// route served a request and what it took as parameters.
inline Handler Echo(std::string route) {
  return [route](const Request& request, Response& response) -> base::Status {
    std::string text = route;
    for (const auto& [name, value] : request.params) text += " " + name + "=" + value;
    SetPlainText(response, 200, text);
    return {};
  };
}

// The service's API routes in the order of its route table.
inline void AddServiceRoutes(Router& router) {
  const std::pair<std::string_view, std::string_view> routes[] = {
      {"GET", "/api/status"},
      {"GET", "/api/providers"},
      {"POST", "/api/providers"},
      {"POST", "/api/providers/:id/sync"},
      {"DELETE", "/api/providers/:id"},
      {"GET", "/api/conversations"},
      {"GET", "/api/conversations/:id"},
      {"GET", "/api/conversations/:id/messages"},
      {"GET", "/api/handoffs"},
      {"GET", "/api/handoffs/:id/download"},
      {"POST", "/api/handoffs/generate"},
      {"POST", "/api/import"},
  };
  for (const auto& [method, pattern] : routes) {
    router.Add(method, pattern, Echo(std::string(method) + " " + std::string(pattern)));
  }
}

namespace http = boost::beast::http;
using RawResponse = http::response<http::string_body>;

// A blocking client on one connection to 127.0.0.1:port.
class Client {
 public:
  explicit Client(uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void Send(std::string_view raw) { boost::asio::write(socket_, boost::asio::buffer(raw)); }

  // Reads one response; `head` for the answer to a HEAD request.
  RawResponse Read(bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  RawResponse Exchange(std::string_view raw, bool head = false) {
    Send(raw);
    return Read(head);
  }

  // Everything the server still sends until it closes the connection.
  std::string ReadToEnd() {
    std::string rest = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    boost::system::error_code ec;
    char chunk[4096];
    while (size_t n = socket_.read_some(boost::asio::buffer(chunk), ec)) rest.append(chunk, n);
    return rest;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline std::string Header(const RawResponse& response, std::string_view name) {
  auto found = response.find(boost::beast::string_view(name.data(), name.size()));
  return found == response.end() ? "" : std::string(found->value());
}

inline bool HasHeader(const RawResponse& response, std::string_view name) {
  return response.find(boost::beast::string_view(name.data(), name.size())) != response.end();
}

}  // namespace tessera::api::testing
