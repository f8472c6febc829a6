#pragma once
// A server over a fresh store, answering Request values without a socket.
// The working directory is a private temporary folder for the test, so that
// handoff_export.md lands there.

#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../queries/test_store.h"
#include "api/http.h"
#include "api/server.h"

namespace tessera::api {

class EndpointTest : public db::StoreTest {
 protected:
  void SetUp() override {
    db::StoreTest::SetUp();
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(folder_ / "work");
    std::filesystem::current_path(folder_ / "work");
    server_ = std::make_unique<Server>(*store_, FileTree());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::current_path(saved_cwd_);
    db::StoreTest::TearDown();
  }

  Response Call(std::string method, std::string target, std::string body = "",
                std::optional<std::string> content_type = "application/json") const {
    Request request;
    request.method = std::move(method);
    size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = ParseQuery(target.substr(question + 1));
    if (content_type) request.headers.emplace_back("Content-Type", *content_type);
    request.body = std::move(body);
    return server_->Handle(std::move(request));
  }

  static std::string ExportPath() { return "handoff_export.md"; }
  static std::string ReadExport() {
    std::ifstream in(ExportPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A member of a JSON object text, as its raw JSON.
  static std::string Member(const std::string& json, std::string_view key) {
    simdjson::dom::parser parser;
    simdjson::dom::element value;
    if (parser.parse(json)[key].get(value)) return "<absent>";
    return simdjson::minify(value);
  }
  static std::string TextMember(const std::string& json, std::string_view key) {
    simdjson::dom::parser parser;
    std::string_view text;
    if (parser.parse(json)[key].get(text)) return "<not text>";
    return std::string(text);
  }

  std::filesystem::path saved_cwd_;
  std::unique_ptr<Server> server_;
};

// An EndpointTest whose server also listens, on a free loopback port, for
// tests that speak HTTP over a real socket.
class ListeningEndpointTest : public EndpointTest {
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

  std::thread serving_;
  uint16_t port_ = 0;
};

inline void ExpectJson(const Response& response, int status, std::string_view body) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(response.Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(response.body, body);
}

}  // namespace tessera::api
