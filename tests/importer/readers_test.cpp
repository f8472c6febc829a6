// What each reader makes of one file, before anything is stored.

#include "importer/readers.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "importer/paths.h"

namespace tessera::importer {
namespace {

using testing::AntigravityLine;
using testing::CodexEvent;
using testing::CodexReply;
using testing::Jsonl;
using testing::ScratchFolder;
using testing::WriteFile;

// Holds the two message fields that are compared as whole lists. Timestamps and token counts are
// checked separately, on single messages.
struct Expected {
  std::string role;
  std::string content;
};

std::vector<Expected> RolesAndContents(const std::vector<db::Message>& messages) {
  std::vector<Expected> out;
  for (const auto& m : messages) out.push_back({m.role, m.content});
  return out;
}

// Comparing two vectors of Expected needs this operator, and argument-dependent lookup finds it
// because it shares a namespace with Expected. Content is compared byte for byte, so a stray space
// or line feed fails a test.
bool operator==(const Expected& a, const Expected& b) {
  return a.role == b.role && a.content == b.content;
}

// GoogleTest finds this function by name and signature when a comparison fails. Without it the
// failure would show the struct as raw bytes instead of "role: content".
void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.role << ": " << e.content;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Table tests call this again under the same name, so each case replaces the file of the case
  // before it and has to be parsed before the next call.
  std::string File(const std::string& name, const std::vector<std::string>& lines) {
    const auto path = scratch_.Path() / name;
    WriteFile(path, Jsonl(lines));
    return path.string();
  }
  ScratchFolder scratch_;
};

// User text is taken from user_message events, so the response_item with role "user" gives
// nothing. Assistant text is taken from response_item replies, so the agent_message event adds
// nothing. An assistant reply with empty text is dropped, yet a blank user event stays as a
// message with empty content.
TEST_F(ReaderTest, CodexTakesUserEventsAndAssistantReplies) {
  const std::string path = File(
      "rollout-a.jsonl",
      {
          R"({"type":"session_meta","payload":{"id":"abc","cwd":"/w/shop"}})",
          CodexEvent(R"("fix the bug")"),
          CodexReply("user", R"([{"type":"input_text","text":"injected context"}])"),
          CodexReply(
              "assistant",
              R"([{"type":"output_text","text":"first"},{"type":"input_image"},{"type":"output_text","text":"second"}])"),
          CodexReply("assistant", R"([{"type":"output_text","text":""}])"),
          CodexEvent(R"("  \n ")"),
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"echo"}})",
          CodexEvent(R"("late")", "yesterday"),
          R"({"timestamp":12,"type":"event_msg","payload":{"type":"user_message","message":"bad time type"}})",
          R"({"type":"response_item","payload":{"role":"assistant","content":"not a list"}})",
          "",
          "not json",
          R"({"type":"future_kind","payload":{}})",
          CodexEvent("\"cut \\ud83d\""),
      });
  const CodexSession session = ParseCodexSession(path);
  ASSERT_FALSE(session.error);
  // The blank line, the invalid JSON and the unknown kind count as well: 14 lines in, 5 messages
  // out.
  EXPECT_EQ(session.lines, 14);
  EXPECT_EQ(RolesAndContents(session.messages),
            (std::vector<Expected>{{"user", "fix the bug"},
                                   {"assistant", "first\n\nsecond"},
                                   {"user", ""},
                                   {"user", "late"},
                                   {"user", "cut \xEF\xBF\xBD"}}));
  EXPECT_EQ(session.messages[0].timestamp, *base::ParseRfc3339("2025-01-15T10:30:00Z"));
  EXPECT_EQ(session.messages[2].token_count, 0);
  // A timestamp that is text but not a date keeps its message and gives it the zero instant. The
  // numeric timestamp 12 costs the whole line instead, which is why "bad time type" is not in the
  // list above.
  EXPECT_TRUE(session.messages[3].timestamp.IsZero());
  EXPECT_EQ(session.meta.id, "abc");
  EXPECT_EQ(session.meta.cwd, "/w/shop");
}

// A later session_meta line overwrites just the fields it carries. With id "first" and cwd "/a", a
// second line holding only an id gives "second" and "/a". A payload that is not an object leaves
// both fields empty.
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
    const CodexSession session = ParseCodexSession(File("rollout-m.jsonl", c.lines));
    EXPECT_EQ(session.meta.id, c.id);
    EXPECT_EQ(session.meta.cwd, c.cwd);
  }
}

TEST_F(ReaderTest, CodexMetadataAloneReadsAsTheFullParse) {
  std::vector<std::string> files = {
      File("rollout-escaped.jsonl",
           {R"({"type":"sessio\u006e_meta","payload":{"id":"escaped","cwd":"/e"}})",
            CodexEvent(R"("hi")"), R"({"type":"session_meta","payload":{"cwd":"/later"}})"}),
      File("rollout-long.jsonl", {R"({"type":"session_meta","payload":{"id":"x"}})",
                                  std::string(kMaxJsonlLine + 1, ' ')}),
  };
  // A last line without a line feed is decoded to tell whether it is
  // complete, even where the metadata reading would pass it over.
  for (const auto& [name, last] :
       {std::pair{"rollout-half.jsonl",
                  std::string(R"({"type":"event_msg","payload":{"type":"user_me)")},
        std::pair{"rollout-open.jsonl", CodexEvent(R"("done")")}}) {
    const auto path = scratch_.Path() / name;
    // The last line is appended after Jsonl has ended the others, so it alone lacks a line feed.
    WriteFile(path, Jsonl({R"({"type":"session_meta","payload":{"id":"open"}})"}) + last);
    files.push_back(path.string());
  }
  auto samples = FindFiles(std::string(TESSERA_SAMPLES_DIR) + "/codex", IsRolloutFile);
  // A samples folder that can't be read stops the test here, before the result is dereferenced
  // below.
  ASSERT_TRUE(samples && samples->size() == 5u);
  files.insert(files.end(), samples->begin(), samples->end());
  for (const std::string& path : files) {
    const CodexSession full = ParseCodexSession(path);
    const CodexSession meta = ReadCodexMetadata(path);
    EXPECT_EQ(meta.meta.id, full.meta.id) << path;
    EXPECT_EQ(meta.meta.cwd, full.meta.cwd) << path;
    EXPECT_EQ(meta.lines, full.lines) << path;
    // Just the presence of an error is compared, so the two readers may word it differently.
    EXPECT_EQ(meta.error.has_value(), full.error.has_value()) << path;
    EXPECT_TRUE(meta.messages.empty());
  }
  // The list starts with escaped, long, half and open, in that order. The half line breaks off
  // inside a JSON string and is not counted, which leaves 1; the open line is complete JSON and
  // counts despite its missing line feed, which gives 2.
  EXPECT_EQ(ReadCodexMetadata(files[2]).lines, 1);
  EXPECT_EQ(ReadCodexMetadata(files[3]).lines, 2);
  // The id comes from the first line and the cwd from the third, so reading must go on past the
  // first metadata line.
  EXPECT_EQ(ReadCodexMetadata(files[0]).meta.id, "escaped");
  EXPECT_EQ(ReadCodexMetadata(files[0]).meta.cwd, "/later");
}

TEST_F(ReaderTest, JsonlReadersFailOnALineBeyondEightMebibytes) {
  // The JSON around the filler takes 28 bytes, so this line is 28 bytes over the limit.
  const std::string long_line =
      R"({"role":"user","content":")" + std::string(kMaxJsonlLine, 'x') + "\"}";
  const std::string path = File("rollout-long.jsonl", {CodexEvent(R"("before")"), long_line});
  const CodexSession codex = ParseCodexSession(path);
  EXPECT_TRUE(codex.error);
  // The message read before the overlong line is returned beside the error, so a filled list does
  // not mean that the file was read to its end.
  EXPECT_EQ(codex.messages.size(), 1u);
  EXPECT_TRUE(ParseGenericRoleJsonl(path).error);

  // With 26 bytes before the filler and 2 after it, the line is exactly kMaxJsonlLine long. It
  // must still be accepted: the limit is inclusive.
  const std::string fits =
      R"({"role":"user","content":")" + std::string(kMaxJsonlLine - 28, 'y') + "\"}";
  ASSERT_EQ(fits.size(), kMaxJsonlLine);
  const ParsedFile parsed = ParseGenericRoleJsonl(File("fits.jsonl", {fits}));
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.messages.size(), 1u);
  // The figure matches 5000 bytes of content plus the 31-byte truncation notice spelled out in the
  // Antigravity test.
  EXPECT_EQ(parsed.messages[0].content.size(), 5031u);
}

TEST_F(ReaderTest, RoleTaggedLinesGiveUserAndAssistantMessages) {
  // Keys and role values match in either case, and string content is trimmed. When content is a
  // number, null or an object, a string or list in `message` takes its place. An object in
  // `message` is opened when the line has no role of its own, so the "inner" case gives nothing.
  // Parts without text, such as thinking or tool calls, are skipped, and a message left with none
  // is dropped.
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
    const ParsedFile parsed = ParseGenericRoleJsonl(File("s.jsonl", {c.line}));
    EXPECT_EQ(RolesAndContents(parsed.messages), c.messages) << c.line;
    // A line that gives no message still counts as read.
    EXPECT_EQ(parsed.lines, 1);
  }
}

TEST_F(ReaderTest, AntigravityEntriesBecomeMessages) {
  // Longer than the 2000 bytes kept of a model's text, so the check after the table sees the cut.
  const std::string assistant_text(3000, 'a');
  // The source has to be exactly USER_EXPLICIT to give a user message; other sources, SYSTEM
  // included, become the assistant's. User text is trimmed and reduced to what the request tags
  // enclose, but a closing tag alone is ordinary text. Model text keeps its outer whitespace. A
  // step_index may be absent, but text or a fraction there drops the entry.
  const struct {
    std::string line;
    std::vector<Expected> messages;
  } cases[] = {
      {AntigravityLine(
           "USER_EXPLICIT",
           R"("before <USER_REQUEST>\n  Refactor this  \n</USER_REQUEST> <ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>")"),
       {{"user", "Refactor this"}}},
      {AntigravityLine("USER_EXPLICIT", R"(" plain request </USER_REQUEST> ")"),
       {{"user", "plain request </USER_REQUEST>"}}},
      {AntigravityLine("USER_EXPLICIT", R"("<USER_REQUEST> \n </USER_REQUEST>")"), {}},
      {AntigravityLine("user_explicit", R"("case differs")"), {{"assistant", "case differs"}}},
      {AntigravityLine("MODEL", R"("\n\n kept as is \n")"), {{"assistant", "\n\n kept as is \n"}}},
      {AntigravityLine("MODEL", R"("")"), {}},
      {AntigravityLine("MODEL", "null"), {}},
      {R"({"step_index":"1","source":"MODEL","content":"index as text"})", {}},
      {R"({"step_index":1.5,"source":"MODEL","content":"index as fraction"})", {}},
      {R"({"source":"SYSTEM","content":"no index"})", {{"assistant", "no index"}}},
  };
  for (const auto& c : cases) {
    const ParsedFile parsed = ParseAntigravityLog(File("overview.txt", {c.line}));
    EXPECT_EQ(RolesAndContents(parsed.messages), c.messages) << c.line;
  }

  const ParsedFile big = ParseAntigravityLog(
      File("overview.txt", {AntigravityLine("MODEL", '"' + assistant_text + '"')}));
  ASSERT_EQ(big.messages.size(), 1u);
  EXPECT_EQ(big.messages[0].content.size(), 2031u);
  // The count fits one token per four stored bytes, rounded down: 2031 / 4 gives 507. The uncut
  // 3000 bytes would give 750.
  EXPECT_EQ(big.messages[0].token_count, 507);
  EXPECT_EQ(big.messages[0].content.substr(2000), "\n\n...[truncated for storage]...");
  // The offset from the log survives; the time is not converted to UTC.
  EXPECT_EQ(*base::FormatRfc3339(big.messages[0].timestamp), "2025-03-02T14:05:09-08:00");
}

// Unlike the JSONL readers, this one treats an overlong line as the end of the file and reports no
// error.
TEST_F(ReaderTest, AntigravityStopsQuietlyAtALineBeyondOneMebibyte) {
  const std::string path = File(
      "overview.txt", {AntigravityLine("MODEL", R"("kept")"), "", "not json",
                       AntigravityLine("MODEL", '"' + std::string(kMaxAntigravityLine, 'x') + '"'),
                       AntigravityLine("MODEL", R"("never read")")});
  const ParsedFile parsed = ParseAntigravityLog(path);
  EXPECT_FALSE(parsed.error);
  // The kept entry, the blank line and the invalid JSON make 3. Neither the overlong line nor the
  // one after it is counted.
  EXPECT_EQ(parsed.lines, 3);
  EXPECT_EQ(RolesAndContents(parsed.messages), (std::vector<Expected>{{"assistant", "kept"}}));
  EXPECT_TRUE(ParseAntigravityLog((scratch_.Path() / "missing.txt").string()).error);
}

TEST(AntigravityTitle, KeepsLineBreaksAndCutsAtEightyBytes) {
  const auto user = [](std::string content) {
    db::Message m;
    m.role = "user";
    m.content = std::move(content);
    return m;
  };
  EXPECT_EQ(AntigravityTitle({user("line one\nline two")}), "line one\nline two");
  // The 80-byte limit applies before the dots are added, so a cut title is 83 bytes long.
  EXPECT_EQ(AntigravityTitle({user(std::string(100, 'r'))}), std::string(80, 'r') + "...");
  EXPECT_EQ(AntigravityTitle({}), "Untitled Session");
}

// Case is ignored, the extension must come last, and the rollout prefix must be on the file name
// itself: a folder called rollout-dir does not qualify.
TEST(FileTests, NamesThatReadersTake) {
  EXPECT_TRUE(IsRolloutFile("/s/ROLLOUT-X.JSONL"));
  EXPECT_FALSE(IsRolloutFile("/s/rollout-x.json"));
  EXPECT_FALSE(IsRolloutFile("/rollout-dir/x.jsonl"));
  EXPECT_TRUE(IsJsonlFile("/p/SESSION.JSONL"));
  EXPECT_FALSE(IsJsonlFile("/p/session.jsonl.bak"));
}

}  // namespace
}  // namespace tessera::importer
