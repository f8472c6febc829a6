// What each reader makes of one file, before anything is stored.

#include "importer/readers.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "importer/paths.h"

namespace tessera::importer {
namespace {

using testing::antigravityLine;
using testing::codexEvent;
using testing::codexReply;
using testing::jsonl;
using testing::ScratchFolder;
using testing::writeFile;

struct Expected {
  std::string role;
  std::string content;
};

std::vector<Expected> rolesAndContents(const std::vector<Message>& messages) {
  std::vector<Expected> out;
  for (const auto& m : messages) out.push_back({m.Role, m.Content});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.role == b.role && a.content == b.content;
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.role << ": " << e.content;
}

class ReaderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::vector<std::string>& lines) {
    const auto path = scratch_.path() / name;
    writeFile(path, jsonl(lines));
    return path.string();
  }
  ScratchFolder scratch_;
};

TEST_F(ReaderTest, CodexTakesUserEventsAndAssistantReplies) {
  const std::string path = file(
      "rollout-a.jsonl",
      {
          R"({"type":"session_meta","payload":{"id":"abc","cwd":"/w/shop"}})",
          codexEvent(R"("fix the bug")"),
          codexReply("user", R"([{"type":"input_text","text":"injected context"}])"),
          codexReply(
              "assistant",
              R"([{"type":"output_text","text":"first"},{"type":"input_image"},{"type":"output_text","text":"second"}])"),
          codexReply("assistant", R"([{"type":"output_text","text":""}])"),
          codexEvent(R"("  \n ")"),
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"echo"}})",
          codexEvent(R"("late")", "yesterday"),
          R"({"timestamp":12,"type":"event_msg","payload":{"type":"user_message","message":"bad time type"}})",
          R"({"type":"response_item","payload":{"role":"assistant","content":"not a list"}})",
          "",
          "not json",
          R"({"type":"future_kind","payload":{}})",
          codexEvent("\"cut \\ud83d\""),
      });
  const CodexSession session = parseCodexSession(path);
  ASSERT_FALSE(session.error);
  EXPECT_EQ(session.lines, 14);
  EXPECT_EQ(rolesAndContents(session.messages),
            (std::vector<Expected>{{"user", "fix the bug"},
                                   {"assistant", "first\n\nsecond"},
                                   {"user", ""},
                                   {"user", "late"},
                                   {"user", "cut \xEF\xBF\xBD"}}));
  EXPECT_EQ(session.messages[0].Timestamp, *ParseRfc3339("2025-01-15T10:30:00Z"));
  EXPECT_EQ(session.messages[2].TokenCount, 0);
  EXPECT_TRUE(session.messages[3].Timestamp.IsZero());
  EXPECT_EQ(session.meta.id, "abc");
  EXPECT_EQ(session.meta.cwd, "/w/shop");
}

TEST_F(ReaderTest, CodexMetadataMergesLineByLine) {
  const struct {
    std::vector<std::string> lines;
    std::string id, cwd;
  } cases[] = {
      {{R"({"type":"session_meta","payload":{"id":"first","cwd":"/a"}})",
        R"({"type":"session_meta","payload":{"id":"second"}})"},
       "second",
       "/a"},
      {{R"({"type":"session_meta","payload":{"id":"first","cwd":"/a"}})",
        R"({"type":"session_meta","payload":{"cwd":"/b"}})"},
       "first",
       "/b"},
      // A sub-agent session carries `source` as an object; the rest still counts.
      {{R"({"type":"session_meta","payload":{"id":"sub","source":{"subagent":"review"},"cwd":"/c"}})"},
       "sub",
       "/c"},
      {{R"({"type":"session_meta","payload":"not an object"})"}, "", ""},
  };
  for (const auto& c : cases) {
    const CodexSession session = parseCodexSession(file("rollout-m.jsonl", c.lines));
    EXPECT_EQ(session.meta.id, c.id);
    EXPECT_EQ(session.meta.cwd, c.cwd);
  }
}

TEST_F(ReaderTest, CodexMetadataAloneReadsAsTheFullParse) {
  std::vector<std::string> files = {
      file("rollout-escaped.jsonl",
           {R"({"type":"sessio\u006e_meta","payload":{"id":"escaped","cwd":"/e"}})",
            codexEvent(R"("hi")"), R"({"type":"session_meta","payload":{"cwd":"/later"}})"}),
      file("rollout-long.jsonl", {R"({"type":"session_meta","payload":{"id":"x"}})",
                                  std::string(kMaxJsonlLine + 1, ' ')}),
  };
  auto samples = findFiles(std::string(TESSERA_SAMPLES_DIR) + "/codex", isRolloutFile);
  ASSERT_TRUE(samples && samples->size() == 5u);
  files.insert(files.end(), samples->begin(), samples->end());
  for (const std::string& path : files) {
    const CodexSession full = parseCodexSession(path);
    const CodexSession meta = readCodexMetadata(path);
    EXPECT_EQ(meta.meta.id, full.meta.id) << path;
    EXPECT_EQ(meta.meta.cwd, full.meta.cwd) << path;
    EXPECT_EQ(meta.lines, full.lines) << path;
    EXPECT_EQ(meta.error.has_value(), full.error.has_value()) << path;
    EXPECT_TRUE(meta.messages.empty());
  }
  EXPECT_EQ(readCodexMetadata(files[0]).meta.id, "escaped");
  EXPECT_EQ(readCodexMetadata(files[0]).meta.cwd, "/later");
}

TEST_F(ReaderTest, JsonlReadersFailOnALineBeyondEightMebibytes) {
  const std::string long_line =
      R"({"role":"user","content":")" + std::string(kMaxJsonlLine, 'x') + "\"}";
  const std::string path = file("rollout-long.jsonl", {codexEvent(R"("before")"), long_line});
  const CodexSession codex = parseCodexSession(path);
  EXPECT_TRUE(codex.error);
  EXPECT_EQ(codex.messages.size(), 1u);
  EXPECT_TRUE(parseGenericRoleJSONL(path).error);

  const std::string fits =
      R"({"role":"user","content":")" + std::string(kMaxJsonlLine - 28, 'y') + "\"}";
  ASSERT_EQ(fits.size(), kMaxJsonlLine);
  const ParsedFile parsed = parseGenericRoleJSONL(file("fits.jsonl", {fits}));
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.messages[0].Content.size(), 5031u);
}

TEST_F(ReaderTest, RoleTaggedLinesGiveUserAndAssistantMessages) {
  const struct {
    std::string line;
    std::vector<Expected> messages;
  } cases[] = {
      {R"({"role":"User","content":"hello"})", {{"user", "hello"}}},
      {R"({"ROLE":"ASSISTANT","Content":"  yes  "})", {{"assistant", "yes"}}},
      {R"({"role":"system","content":"rules"})", {}},
      {R"({"role":"tool","content":"output"})", {}},
      {R"({"type":"user","content":"no role"})", {}},
      {R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},{"text":"b"}]})",
       {{"user", "a\n\nb"}}},
      {R"({"role":"user","content":{"x":1},"message":"from message"})", {{"user", "from message"}}},
      {R"({"role":"user","content":7,"message":"from message"})", {{"user", "from message"}}},
      {R"({"role":"user","content":null,"message":[{"text":"parts"}]})", {{"user", "parts"}}},
      {R"({"role":"user","content":{"a":1},"message":{"role":"user","content":"inner"}})", {}},
      {R"({"role":5,"content":"wrong type"})", {}},
      {R"({"role":"user","content":"bad stamp","timestamp":"2025-13-45"})",
       {{"user", "bad stamp"}}},
      // Claude Code lines: the role and the content sit in `message`.
      {R"({"type":"user","message":{"role":"user","content":"fix the bug"},"timestamp":"2025-01-15T10:30:00Z"})",
       {{"user", "fix the bug"}}},
      {R"({"type":"assistant","message":{"id":"m1","role":"Assistant","content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Done."},{"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls"}}]}})",
       {{"assistant", "Done."}}},
      {R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"out"}]}})",
       {}},
      {R"({"type":"system","content":"hook output","message":{"role":"system","content":"x"}})",
       {}},
      {R"({"type":"user","message":{"role":3,"content":"bad role type"}})", {}},
      {R"({"type":"summary","summary":"s","leafUuid":"u"})", {}},
  };
  for (const auto& c : cases) {
    const ParsedFile parsed = parseGenericRoleJSONL(file("s.jsonl", {c.line}));
    EXPECT_EQ(rolesAndContents(parsed.messages), c.messages) << c.line;
    EXPECT_EQ(parsed.lines, 1);
  }
}

TEST_F(ReaderTest, AntigravityEntriesBecomeMessages) {
  const std::string assistant_text(3000, 'a');
  const struct {
    std::string line;
    std::vector<Expected> messages;
  } cases[] = {
      {antigravityLine(
           "USER_EXPLICIT",
           R"("before <USER_REQUEST>\n  Refactor this  \n</USER_REQUEST> <ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>")"),
       {{"user", "Refactor this"}}},
      {antigravityLine("USER_EXPLICIT", R"(" plain request </USER_REQUEST> ")"),
       {{"user", "plain request </USER_REQUEST>"}}},
      {antigravityLine("USER_EXPLICIT", R"("<USER_REQUEST> \n </USER_REQUEST>")"), {}},
      {antigravityLine("user_explicit", R"("case differs")"), {{"assistant", "case differs"}}},
      {antigravityLine("MODEL", R"("\n\n kept as is \n")"), {{"assistant", "\n\n kept as is \n"}}},
      {antigravityLine("MODEL", R"("")"), {}},
      {antigravityLine("MODEL", "null"), {}},
      {R"({"step_index":"1","source":"MODEL","content":"index as text"})", {}},
      {R"({"step_index":1.5,"source":"MODEL","content":"index as fraction"})", {}},
      {R"({"source":"SYSTEM","content":"no index"})", {{"assistant", "no index"}}},
  };
  for (const auto& c : cases) {
    const ParsedFile parsed = parseAntigravityLog(file("overview.txt", {c.line}));
    EXPECT_EQ(rolesAndContents(parsed.messages), c.messages) << c.line;
  }

  const ParsedFile big = parseAntigravityLog(
      file("overview.txt", {antigravityLine("MODEL", '"' + assistant_text + '"')}));
  ASSERT_EQ(big.messages.size(), 1u);
  EXPECT_EQ(big.messages[0].Content.size(), 2031u);
  EXPECT_EQ(big.messages[0].TokenCount, 507);
  EXPECT_EQ(big.messages[0].Content.substr(2000), "\n\n...[truncated for storage]...");
  EXPECT_EQ(*FormatRfc3339(big.messages[0].Timestamp), "2025-03-02T14:05:09-08:00");
}

TEST_F(ReaderTest, AntigravityStopsQuietlyAtALineBeyondOneMebibyte) {
  const std::string path = file(
      "overview.txt", {antigravityLine("MODEL", R"("kept")"), "", "not json",
                       antigravityLine("MODEL", '"' + std::string(kMaxAntigravityLine, 'x') + '"'),
                       antigravityLine("MODEL", R"("never read")")});
  const ParsedFile parsed = parseAntigravityLog(path);
  EXPECT_FALSE(parsed.error);
  EXPECT_EQ(parsed.lines, 3);
  EXPECT_EQ(rolesAndContents(parsed.messages), (std::vector<Expected>{{"assistant", "kept"}}));
  EXPECT_TRUE(parseAntigravityLog((scratch_.path() / "missing.txt").string()).error);
}

TEST(AntigravityTitle, KeepsLineBreaksAndCutsAtEightyBytes) {
  const auto user = [](std::string content) {
    Message m;
    m.Role = "user";
    m.Content = std::move(content);
    return m;
  };
  EXPECT_EQ(antigravityTitle({user("line one\nline two")}), "line one\nline two");
  EXPECT_EQ(antigravityTitle({user(std::string(100, 'r'))}), std::string(80, 'r') + "...");
  EXPECT_EQ(antigravityTitle({}), "Untitled Session");
}

TEST(FileTests, NamesThatReadersTake) {
  EXPECT_TRUE(isRolloutFile("/s/ROLLOUT-X.JSONL"));
  EXPECT_FALSE(isRolloutFile("/s/rollout-x.json"));
  EXPECT_FALSE(isRolloutFile("/rollout-dir/x.jsonl"));
  EXPECT_TRUE(isJSONLFile("/p/SESSION.JSONL"));
  EXPECT_FALSE(isJSONLFile("/p/session.jsonl.bak"));
}

}  // namespace
}  // namespace tessera::importer
