// Gemini CLI sessions: both file forms, what becomes a turn and a title, the
// working folder, files that grow, are rewritten or rewind, sub-agent chats
// and bad files.

#include <gtest/gtest.h>
#include <sodium.h>

#include "fixture.h"
#include "importer/importer.h"

namespace tessera::importer {
namespace {

using testing::AppendFile;
using testing::Jsonl;
using testing::LogCapture;
using testing::WriteFile;
namespace fs = std::filesystem;

std::string Meta(const std::string& session_id) {
  return R"({"sessionId":")" + session_id +
         R"(","projectHash":"h","startTime":"2026-03-01T09:59:00Z",)"
         R"("lastUpdated":"2026-03-01T10:00:00Z","kind":"main"})";
}

// A message record; `content` is a JSON value.
std::string Msg(const std::string& id, const std::string& type, const std::string& content,
                const std::string& time = "2026-03-01T10:00:00Z") {
  return R"({"id":")" + id + R"(","timestamp":")" + time + R"(","type":")" + type +
         R"(","content":)" + content + "}";
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string Text(const std::string& text) { return '"' + text + '"'; }
std::string Parts(const std::string& text) { return R"([{"text":")" + text + R"("}])"; }

// A legacy session file as the CLI writes it: one indented document.
std::string LegacyJson(const std::string& session_id, const std::vector<std::string>& messages,
                       const std::string& summary = "") {
  std::string text = "{\n  \"sessionId\": \"" + session_id +
                     "\",\n  \"projectHash\": \"h\",\n  \"startTime\": \"2026-03-01T09:59:00Z\",\n"
                     "  \"lastUpdated\": \"2026-03-01T10:00:00Z\",\n  \"messages\": [";
  for (size_t i = 0; i < messages.size(); ++i) {
    text += (i == 0 ? "\n    " : ",\n    ") + messages[i];
  }
  text += "\n  ]";
  if (!summary.empty()) text += ",\n  \"summary\": \"" + summary + "\"";
  return text + "\n}";
}

class GeminiTest : public testing::StoreFixture {
 protected:
  fs::path Tmp() const { return Logs() / ".gemini" / "tmp"; }
  fs::path Chats(const std::string& project = "shop-app") const {
    return Tmp() / project / "chats";
  }

  int64_t Sync(const fs::path& folder) {
    auto count = ImportGeminiSessions(*store_, folder.string(), provider_.id);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  db::Conversation Stored(const std::string& id) {
    auto c = db::GetConversation(*store_, id);
    EXPECT_TRUE(c) << id;
    return c ? *c : db::Conversation{};
  }

  std::vector<std::string> Turns(const std::string& id) {
    std::vector<std::string> turns;
    for (const db::Message& m : MessagesOf(id)) turns.push_back(m.role + ": " + m.content);
    return turns;
  }

  std::vector<int64_t> MessageIds(const std::string& id) {
    std::vector<int64_t> ids;
    for (const db::Message& m : MessagesOf(id)) ids.push_back(m.id);
    return ids;
  }
};

// The JSONL form: metadata, records written again under their id, $set, the
// injected context and the CLI's own notices; titles from the summary or the
// first real prompt; the working folder from .project_root.
TEST_F(GeminiTest, JsonlSessionTurnsTitlesAndFolder) {
  WriteFile(Tmp() / "shop-app/.project_root", "/home/u/work/shop-app\n");
  WriteFile(Chats() / "session-2026-03-01T09-59-aaaa1111.jsonl",
            Jsonl({Meta("aaaa1111-full"),
                   Msg("c", "user", Text("<session_context>\\nfiles\\n</session_context>")),
                   Msg("u1", "user", Parts("Fix   the\\nlogin bug"), "2026-03-01T10:00:01Z"),
                   Msg("g1", "gemini", Text("Looking"), "2026-03-01T10:00:02Z"),
                   Msg("t1", "gemini", Text(""), "2026-03-01T10:00:03Z"),
                   Msg("i1", "info", Text("Request cancelled.")),
                   Msg("e1", "error", Text("quota exceeded")),
                   Msg("g1", "gemini", Parts("Fixed it"), "2026-03-01T10:00:02Z"),
                   R"({"$set":{"summary":"Login bug fix","lastUpdated":"2026-03-01T10:05:00Z"}})",
                   R"({"$patch":{"id":"t1","toolCalls":[]}})"}));
  WriteFile(Chats() / "session-2026-03-02T08-00-bbbb2222.jsonl",
            Jsonl({Meta("bbbb2222-full"),
                   Msg("c", "user", Text("<session_context>ls</session_context>")),
                   Msg("u1", "user", Text("  Add\\ttests  "))}));

  EXPECT_EQ(Sync(Tmp()), 2);
  const db::Conversation first = Stored("gemini-aaaa1111-full");
  EXPECT_EQ(first.title, "Login bug fix");
  EXPECT_EQ(first.repo, "shop-app");
  EXPECT_EQ(first.message_count, 2);
  EXPECT_EQ(first.source_lines, 10);
  EXPECT_EQ(base::FormatRfc3339Seconds(first.started_at), "2026-03-01T10:00:01Z");
  EXPECT_EQ(base::FormatRfc3339Seconds(first.last_message_at), "2026-03-01T10:00:02Z");
  EXPECT_EQ(Turns("gemini-aaaa1111-full"),
            (std::vector<std::string>{"user: Fix   the\nlogin bug", "assistant: Fixed it"}));
  EXPECT_EQ(Stored("gemini-bbbb2222-full").title, "Add tests");
  EXPECT_EQ(Sync(Tmp()), 0);
}

// Where the working folder comes from when the project folder has no
// .project_root: projects.json by slug or by the SHA-256 of the folder;
// a project nothing names keeps its readable name, a hash gives "gemini".
TEST_F(GeminiTest, WorkingFolderFromTheProjectRegistry) {
  WriteFile(Logs() / ".gemini/projects.json",
            R"({"projects":{"/home/u/slug-repo":"slugged","/home/u/legacy-repo":"other"}})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"slugged", "slug-repo"},
      {"unnamed-1", "unnamed-1"},
      {Sha256Hex("/home/u/legacy-repo"), "legacy-repo"},
      {std::string(64, 'a'), "gemini"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "s" + std::to_string(i);
    WriteFile(Chats(cases[i].first) / ("session-2026-03-01T10-00-" + id + ".jsonl"),
              Jsonl({Meta(id), Msg("u", "user", Text("hi"))}));
  }
  EXPECT_EQ(Sync(Tmp()), 4);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Stored("gemini-s" + std::to_string(i)).repo, cases[i].second) << cases[i].first;
  }
}

// A legacy JSON session, then the CLI moves it to the JSONL form beside it:
// one conversation, which follows the newer file. The JSONL alone wins when
// both are there from the start.
TEST_F(GeminiTest, TheJsonlFormOfASessionWinsOverItsJson) {
  const fs::path json = Chats() / "session-2026-03-01T10-00-cccc3333.json";
  WriteFile(json, LegacyJson("cccc3333-full", {Msg("u1", "user", Text("first")),
                                               Msg("g1", "gemini", Parts("answer"))},
                             "Legacy title"));
  WriteFile(Chats() / "session-2026-03-03T10-00-dddd4444.json",
            LegacyJson("dddd4444-full", {Msg("u1", "user", Text("old form"))}));
  WriteFile(Chats() / "session-2026-03-03T10-00-dddd4444.jsonl",
            Jsonl({Meta("dddd4444-full"), Msg("u1", "user", Text("new form"))}));
  EXPECT_EQ(Sync(Tmp() / "shop-app"), 2);
  EXPECT_EQ(Stored("gemini-cccc3333-full").title, "Legacy title");
  EXPECT_EQ(Turns("gemini-cccc3333-full"),
            (std::vector<std::string>{"user: first", "assistant: answer"}));
  EXPECT_EQ(Turns("gemini-dddd4444-full"), std::vector<std::string>{"user: new form"});

  const fs::path jsonl = Chats() / "session-2026-03-01T10-00-cccc3333.jsonl";
  WriteFile(jsonl, Jsonl({Meta("cccc3333-full"), Msg("u1", "user", Text("first")),
                          Msg("g1", "gemini", Parts("answer")), Msg("u2", "user", Text("more")),
                          R"({"$set":{"summary":"Newer title"}})"}));
  const std::vector<int64_t> before = MessageIds("gemini-cccc3333-full");
  EXPECT_EQ(Sync(Chats()), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
  const db::Conversation moved = Stored("gemini-cccc3333-full");
  EXPECT_EQ(moved.source_file, jsonl.string());
  EXPECT_EQ(moved.title, "Newer title");
  EXPECT_EQ(Turns("gemini-cccc3333-full"),
            (std::vector<std::string>{"user: first", "assistant: answer", "user: more"}));
  // The messages it had are kept, not written again.
  const std::vector<int64_t> after = MessageIds("gemini-cccc3333-full");
  EXPECT_EQ(std::vector<int64_t>(after.begin(), after.begin() + 2), before);
  EXPECT_EQ(Sync(Tmp()), 0);
}

// A legacy JSON stored under a disambiguated id (another project's file held
// the session id first) is still the conversation its JSONL takes over.
TEST_F(GeminiTest, TheJsonlTakesOverItsJsonStoredUnderADisambiguatedId) {
  const std::string name = "session-2026-03-01T10-00-eeee5555";
  WriteFile(Chats("first") / (name + ".json"),
            LegacyJson("eeee5555-full", {Msg("u1", "user", Text("in first"))}));
  const fs::path json = Chats("second") / (name + ".json");
  WriteFile(json, LegacyJson("eeee5555-full", {Msg("u1", "user", Text("in second"))}));
  EXPECT_EQ(Sync(Tmp() / "first"), 1);
  EXPECT_EQ(Sync(Tmp() / "second"), 1);
  const std::string second_id = "gemini-eeee5555-full-" + Sha256Hex(json.string()).substr(0, 8);
  ASSERT_EQ(Stored(second_id).source_file, json.string());

  const fs::path jsonl = Chats("second") / (name + ".jsonl");
  WriteFile(jsonl, Jsonl({Meta("eeee5555-full"), Msg("u1", "user", Text("in second")),
                          Msg("g1", "gemini", Text("reply"))}));
  EXPECT_EQ(Sync(Tmp() / "second"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
  EXPECT_EQ(Stored(second_id).source_file, jsonl.string());
  EXPECT_EQ(Turns(second_id),
            (std::vector<std::string>{"user: in second", "assistant: reply"}));
  EXPECT_EQ(Turns("gemini-eeee5555-full"), std::vector<std::string>{"user: in first"});
}

// Growth: appended messages are added, a rewind or a rewritten legacy file
// replaces the session's messages by the file's, all in one write.
TEST_F(GeminiTest, GrowthRewindsAndRewrites) {
  const fs::path jsonl = Chats() / "session-2026-03-01T10-00-eeee5555.jsonl";
  WriteFile(jsonl, Jsonl({Meta("eeee5555"), Msg("u1", "user", Text("one")),
                          Msg("g1", "gemini", Text("two"))}));
  EXPECT_EQ(Sync(Tmp()), 1);
  const std::vector<int64_t> kept = MessageIds("gemini-eeee5555");

  AppendFile(jsonl, Jsonl({Msg("u2", "user", Text("three")), Msg("g2", "gemini", Text("four"))}));
  EXPECT_EQ(Sync(Tmp()), 1);
  EXPECT_EQ(StoredContents("gemini-eeee5555"),
            (std::vector<std::string>{"one", "two", "three", "four"}));
  const std::vector<int64_t> grown = MessageIds("gemini-eeee5555");
  EXPECT_EQ(std::vector<int64_t>(grown.begin(), grown.begin() + 2), kept);

  // The user rewinds to before "three" and asks again.
  AppendFile(jsonl, Jsonl({R"({"$rewindTo":"u2"})", Msg("u3", "user", Text("three again"))}));
  EXPECT_EQ(Sync(Tmp()), 1);
  EXPECT_EQ(StoredContents("gemini-eeee5555"),
            (std::vector<std::string>{"one", "two", "three again"}));
  EXPECT_EQ(Stored("gemini-eeee5555").message_count, 3);

  // A $set of the whole list (the CLI compressing its history) replaces it.
  AppendFile(jsonl,
             Jsonl({R"({"$set":{"messages":[)" + Msg("s1", "user", Text("summary")) + "]}}"}));
  EXPECT_EQ(Sync(Tmp()), 1);
  EXPECT_EQ(StoredContents("gemini-eeee5555"), std::vector<std::string>{"summary"});

  // A legacy file rewritten with an earlier message changed.
  const fs::path json = Chats() / "session-2026-03-01T11-00-ffff6666.json";
  WriteFile(json, LegacyJson("ffff6666", {Msg("u1", "user", Text("draft")),
                                          Msg("g1", "gemini", Text("reply"))}));
  EXPECT_EQ(Sync(Tmp()), 1);
  WriteFile(json, LegacyJson("ffff6666", {Msg("u1", "user", Text("final")),
                                          Msg("g1", "gemini", Text("reply")),
                                          Msg("u2", "user", Text("next"))}));
  EXPECT_EQ(Sync(Tmp()), 1);
  EXPECT_EQ(StoredContents("gemini-ffff6666"),
            (std::vector<std::string>{"final", "reply", "next"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 4);
  EXPECT_EQ(Sync(Tmp()), 0);
}

// A sub-agent's chat below its parent's id is a conversation of its own.
TEST_F(GeminiTest, SubAgentChatsAreConversationsOfTheirOwn) {
  WriteFile(Chats() / "session-2026-03-01T10-00-a1a1a1a1.jsonl",
            Jsonl({Meta("a1a1a1a1-parent"), Msg("u", "user", Text("plan the work"))}));
  WriteFile(Chats() / "a1a1a1a1-parent" / "b2b2b2b2-child.jsonl",
            Jsonl({R"({"sessionId":"b2b2b2b2-child","projectHash":"h","kind":"subagent"})",
                   Msg("u", "user", Text("inspect the tests")),
                   Msg("g", "gemini", Text("three fail")),
                   R"({"$set":{"summary":"Test inspection"}})"}));
  EXPECT_EQ(Sync(Tmp()), 2);
  EXPECT_EQ(Stored("gemini-b2b2b2b2-child").title, "Test inspection");
  EXPECT_EQ(StoredContents("gemini-b2b2b2b2-child"),
            (std::vector<std::string>{"inspect the tests", "three fail"}));
  EXPECT_EQ(StoredContents("gemini-a1a1a1a1-parent"), std::vector<std::string>{"plan the work"});
}

// Bad files: each warned about by name, what could be read kept, a file cut
// mid-write left for the next sync.
TEST_F(GeminiTest, BadInputIsWarnedAboutAndWhatCanBeReadIsKept) {
  const fs::path cut = Chats() / "session-2026-03-01T10-00-11111111.json";
  const std::string whole = LegacyJson("11111111", {Msg("u", "user", Text("whole"))});
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  const fs::path rewind = Chats() / "session-2026-03-01T10-00-22222222.jsonl";
  WriteFile(rewind, Jsonl({Meta("22222222"), Msg("u", "user", Text("kept")),
                           R"({"$rewindTo":"nowhere"})", Msg("g", "gemini", Text("also kept"))}));
  const fs::path odd = Chats() / "session-2026-03-01T10-00-33333333.jsonl";
  WriteFile(odd, Jsonl({Meta("33333333"), R"({"$future":1})", "[1,2]",
                        Msg("x", "hologram", Text("?")), Msg("u", "user", Text("still read"))}));

  LogCapture log;
  EXPECT_EQ(Sync(Tmp()), 2);
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("Warning: failed to parse Gemini session " + cut.string() +
                       ": not one whole JSON document"),
            std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find("Warning: " + rewind.string() + ": $rewindTo names no message (\"nowhere\")"),
      std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find("Warning: " + odd.string() + ": skipped 3 lines or messages of unknown kinds"),
      std::string::npos)
      << lines;
  EXPECT_EQ(StoredContents("gemini-22222222"), (std::vector<std::string>{"kept", "also kept"}));
  EXPECT_EQ(StoredContents("gemini-33333333"), std::vector<std::string>{"still read"});

  WriteFile(cut, whole);
  EXPECT_EQ(Sync(Tmp()), 1);
  EXPECT_EQ(StoredContents("gemini-11111111"), std::vector<std::string>{"whole"});
}

}  // namespace
}  // namespace tessera::importer
