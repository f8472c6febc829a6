#pragma once
// Shared helpers of the importer tests: file writing, a store with one
// provider, and a capture of the log lines on standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/queries.h"
#include "db/store.h"
#include "scratch.h"

namespace tessera::testing {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline void AppendFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Lines joined with line feeds, each ended by one.
inline std::string Jsonl(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A Codex user message event; `message` is a JSON value.
inline std::string CodexEvent(const std::string& message,
                              const std::string& time = "2025-01-15T10:30:00Z") {
  return R"({"timestamp":")" + time +
         R"(","type":"event_msg","payload":{"type":"user_message","message":)" + message + "}}";
}

// A Codex response item; `content` is a JSON value.
inline std::string CodexReply(const std::string& role, const std::string& content) {
  return R"({"timestamp":"2025-01-15T10:31:00Z","type":"response_item","payload":{"type":"message","role":")" +
         role + R"(","content":)" + content + "}}";
}

// An Antigravity log entry; `content` is a JSON value.
inline std::string AntigravityLine(const std::string& source, const std::string& content,
                                   const std::string& created_at = "2025-03-02T14:05:09-08:00") {
  return R"({"step_index":1,"source":")" + source +
         R"(","type":"X","status":"DONE","created_at":")" + created_at + R"(","content":)" +
         content + "}";
}

// Everything written to standard error from its making until text().
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Ends the capture; call once.
  std::string Text() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// A scratch folder with a store in it and one stored provider.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = db::Connect((scratch_.Path() / "tessera.db").string());
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    provider_.display_name = "Agent logs";
    provider_.provider_type = "other";
    provider_.model = "m";
    provider_.color = "#000000";
    ASSERT_TRUE(db::AddProvider(*store_, provider_));
  }

  fs::path Logs() const { return scratch_.Path() / "logs"; }

  std::vector<db::Conversation> Conversations() {
    auto list = db::GetConversations(*store_);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : std::vector<db::Conversation>{};
  }

  std::vector<db::Message> MessagesOf(const std::string& conversation_id) {
    auto list = db::GetMessages(*store_, conversation_id);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : std::vector<db::Message>{};
  }

  // Contents of the conversation's messages in the order they were stored.
  std::vector<std::string> StoredContents(const std::string& conversation_id) {
    auto list = store_->QueryAll<std::string>(
        "SELECT content FROM messages WHERE conversation_id = ? ORDER BY id",
        db::ReadSingleColumn<std::string>, conversation_id);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : std::vector<std::string>{};
  }

  int64_t Count(const std::string& sql) {
    auto n = store_->QueryRow<int64_t>(sql, db::ReadSingleColumn<int64_t>);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  }

  ScratchFolder scratch_;
  std::unique_ptr<db::Store> store_;
  db::Provider provider_;
};

}  // namespace tessera::testing
