// Claude Code's own line shapes: bookkeeping lines that are not the user's
// words, replies written over several lines, titles named in the file,
// sub-agent transcripts and their sessions, and files that grow between
// syncs.

#include <gtest/gtest.h>
#include <sodium.h>

#include "db/records_json.h"
#include "fixture.h"
#include "handoff/generator.h"
#include "importer/importer.h"
#include "importer/readers.h"
#include "seed.h"

namespace tessera::importer {
namespace {

using testing::AppendFile;
using testing::Jsonl;
using testing::LogCapture;
using testing::WriteFile;
namespace fs = std::filesystem;

// One Claude Code line of `type` in session `session`; `message` is the inner
// message object's JSON, `extra` further members (each starting with ",").
std::string Line(const std::string& type, const std::string& message, const std::string& extra = "",
                 const std::string& session = "s1") {
  // Lines built here share one uuid and one timestamp, so only their place in the file tells them
  // apart.
  return R"({"parentUuid":null,"isSidechain":false,"type":")" + type +
         R"(","uuid":"u","sessionId":")" + session +
         R"(","cwd":"/w/shop","version":"2.1.5","timestamp":"2025-01-15T11:00:00Z","message":)" +
         message + extra + "}";
}

// The text goes in unescaped and must already be valid inside a JSON string. The extra members
// land on the outer line object, not in the message, which is where the isMeta and
// isCompactSummary flags are placed.
std::string User(const std::string& text, const std::string& extra = "") {
  return Line("user", R"({"role":"user","content":")" + text + R"("})", extra);
}

// A line of type and role "user" that holds nothing but tool output, so neither field is enough to
// recognise the user's words. The comma goes before each block but the first, which keeps the
// array valid for any count.
std::string ToolResults(int count) {
  std::string blocks;
  for (int i = 0; i < count; ++i) {
    blocks += std::string(i ? "," : "") +
              R"({"type":"tool_result","tool_use_id":"t","content":"file list","is_error":false})";
  }
  return Line("user", R"({"role":"user","content":[)" + blocks + "]}");
}

// A line of reply `id` holding `block` (a content block's JSON).
std::string Reply(const std::string& id, const std::string& block) {
  return Line(
      "assistant",
      R"({"id":")" + id + R"(","type":"message","role":"assistant","content":[)" + block + "]}");
}

// Makes a content block, not a line; it has to be wrapped by Reply or AgentReply.
std::string Text(const std::string& text) {
  return R"({"type":"text","text":")" + text + R"("})";
}
const std::string kThinking = R"({"type":"thinking","thinking":"let me see"})";
const std::string kToolUse =
    R"({"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls"}})";

// A title line has no message member. The key differs with the type, aiTitle for ai-title and
// customTitle for custom-title, so callers must pass a matching pair.
std::string TitleLine(const std::string& type, const std::string& key, const std::string& title) {
  return R"({"type":")" + type + R"(","sessionId":"s1",")" + key + R"(":")" + title + R"("})";
}

// Marks the place of a compaction and gives no message itself. A file holding only this line
// leaves the importer nothing to store, which the test of a sub-agent without its session relies
// on.
const std::string kCompactBoundary =
    R"({"type":"system","subtype":"compact_boundary","content":"Conversation compacted","sessionId":"s1","isMeta":false,"compactMetadata":{"trigger":"auto","preTokens":150000}})";

// In the file the summary has the role "user" like a real prompt; only the isCompactSummary flag
// sets it apart. The reader is expected to give it the role "system" and the type
// "compact_summary".
std::string CompactSummary(const std::string& text) {
  return User(text, R"(,"isCompactSummary":true,"isVisibleInTranscriptOnly":true)");
}

// A sub-agent's line: every one carries isSidechain, its agent's id and the
// id of the session that started it.
std::string AgentLine(const std::string& agent, const std::string& parent_session,
                      const std::string& type, const std::string& message) {
  // The sessionId is the parent's, so it serves for the link and can't name the sub-agent's own
  // conversation. That id follows the file name instead: agent-a1.jsonl becomes claude-agent-a1.
  return R"({"parentUuid":null,"isSidechain":true,"agentId":")" + agent + R"(","type":")" + type +
         R"(","uuid":"v","sessionId":")" + parent_session +
         R"(","cwd":"/w/shop","timestamp":"2025-01-15T11:05:00Z","message":)" + message + "}";
}

std::string AgentPrompt(const std::string& agent, const std::string& parent_session,
                        const std::string& text) {
  return AgentLine(agent, parent_session, "user", R"({"role":"user","content":")" + text + R"("})");
}

// The reply id is built from the agent alone, so two of these in a row for one agent would count
// as parts of a single reply.
std::string AgentReply(const std::string& agent, const std::string& parent_session,
                       const std::string& text) {
  return AgentLine(
      agent, parent_session, "assistant",
      R"({"id":"m-)" + agent + R"(","role":"assistant","content":[)" + Text(text) + "]}");
}

// Recomputes the suffix that a session's id gets when its plain id is already taken: the first
// four bytes of the path's SHA-256 as eight hex digits. The path must be spelled exactly as the
// importer sees it, since one different byte changes the whole suffix.
std::string PathHash(const std::string& path) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(path.data()), path.size());
  // Eight digits and the terminating zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

// The part of a message row these tests compare. The type defaults to "text", so an expected value
// names it only when it differs.
struct Stored {
  std::string role;
  std::string content;
  std::string msg_type = "text";
};

// Lets whole vectors of messages be compared in one expectation, which checks number and order
// along with the contents.
bool operator==(const Stored& a, const Stored& b) {
  return a.role == b.role && a.content == b.content && a.msg_type == b.msg_type;
}

// GoogleTest finds this by argument-dependent lookup and prints readable messages on failure
// instead of raw bytes.
void PrintTo(const Stored& s, std::ostream* os) {
  *os << s.role << "/" << s.msg_type << ": " << s.content;
}

// Writes session files under a projects folder and imports them into the fixture's store. Files
// and store both last for the whole test, so every further Sync is an incremental one over
// whatever was appended in between.
class ClaudeCodeTest : public testing::StoreFixture {
 protected:
  fs::path Projects() const { return Logs() / "claude" / "projects"; }

  // Counts the sessions that were new or had grown by at least one complete line, even if that
  // line gave no message; untouched files count as 0. A failed import gives -1, so it can't pass
  // for "nothing to do".
  int64_t Sync() {
    auto count = ImportClaudeProjects(*store_, Projects().string(), provider_.id);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  // Reads the rows directly, ordered by id. That is the order in which they were inserted, so a
  // message added in the wrong place shows up.
  std::vector<Stored> StoredMessages(const std::string& conversation_id) {
    auto list = store_->QueryAll<Stored>(
        "SELECT role, content, msg_type FROM messages WHERE conversation_id = ? ORDER BY id",
        [](const db::Statement& row, Stored& out) {
          // The fields must be listed in the order of the SELECT's columns.
          return row.Scan(out.role, out.content, out.msg_type);
        },
        conversation_id);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : std::vector<Stored>{};
  }

  db::Conversation Conversation(const std::string& id) {
    auto c = db::GetConversation(*store_, id);
    EXPECT_TRUE(c) << id << ": " << c.error().message;
    return c ? *c : db::Conversation{};
  }

  // The conversation's counts agree with its stored rows.
  void ExpectCountsOfRows(const std::string& id) {
    // The counts on the conversation are stored values, kept apart from the rows they describe.
    // When a stored reply is extended its tokens change while the number of messages does not, so
    // the two sums are checked separately.
    const db::Conversation c = Conversation(id);
    EXPECT_EQ(c.message_count,
              Count("SELECT COUNT(*) FROM messages WHERE conversation_id = '" + id + "'"));
    // COALESCE is needed because SUM over no rows is NULL rather than 0.
    EXPECT_EQ(c.token_count, Count("SELECT COALESCE(SUM(token_count), 0) FROM messages WHERE "
                                   "conversation_id = '" +
                                   id + "'"));
  }
};

// Which lines are the user's words, which are bookkeeping, and how a reply's
// lines come together, each case one file.
TEST_F(ClaudeCodeTest, LinesBecomeTheRightMessages) {
  // Each case goes through the line reader alone, without the store, so a failure here lies in the
  // parsing and not in the import around it.
  const struct {
    std::string what;
    std::vector<std::string> lines;
    std::vector<Stored> messages;
  } cases[] = {
      {"tool output is not the user's words",
       {User("list the files"), ToolResults(1), ToolResults(2),
        Line(
            "user",
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","text":"a.txt","content":[{"type":"text","text":"a.txt"}]}]})")},
       {{"user", "list the files"}}},
      {"text beside a tool result is",
       {Line(
           "user",
           R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x"},{"type":"text","text":"and also this"}]})")},
       {{"user", "and also this"}}},
      {"lines Claude Code writes for itself",
       {User("Caveat: The messages below were generated by the user while running local "
             "commands.",
             R"(,"isMeta":true)"),
        User("<command-name>/model</command-name>"), User("skill body", R"(,"isMeta":true)")},
       {{"user", "<command-name>/model</command-name>"}}},
      {"the compaction summary is marked, not the user's",
       {User("first ask"), kCompactBoundary,
        CompactSummary("This session is being continued from a previous conversation."),
        User("next ask")},
       {{"user", "first ask"},
        {"system", "This session is being continued from a previous conversation.",
         "compact_summary"},
        {"user", "next ask"}}},
      {"one reply over several lines",
       {User("go"), Reply("m1", kThinking), Reply("m1", Text("Looking.")), Reply("m1", kToolUse),
        ToolResults(1), Reply("m1", Text("Found it.")), Reply("m2", Text("Done."))},
       {{"user", "go"}, {"assistant", "Looking.\n\nFound it."}, {"assistant", "Done."}}},
      {"the same id after another message is another reply",
       {Reply("x", Text("one")), User("a"), Reply("x", Text("two"))},
       {{"assistant", "one"}, {"user", "a"}, {"assistant", "two"}}},
      {"a reply of thinking and tool calls alone gives nothing",
       {User("go"), Reply("m1", kThinking), Reply("m1", kToolUse)},
       {{"user", "go"}}},
      {"replies without an id stay apart, as do user lines",
       {Line("assistant", R"({"role":"assistant","content":"one"})"),
        Line("assistant", R"({"role":"assistant","content":"two"})"), User("a"), User("a")},
       {{"assistant", "one"}, {"assistant", "two"}, {"user", "a"}, {"user", "a"}}},
      {"unknown kinds and a cut line in the middle are passed over",
       {R"({"type":"hologram","sessionId":"s1","payload":{"x":1}})", User("kept"),
        R"({"type":"user","message":{"role":"user","content":"cut)",
        Reply("m1", Text("also kept"))},
       {{"user", "kept"}, {"assistant", "also kept"}}},
      {"flags of another type are ignored on plain lines",
       {R"({"role":"user","content":"plain","isMeta":"yes","sessionId":5})"},
       {{"user", "plain"}}},
  };
  int n = 0;
  // EXPECT is used throughout the loop, so one failing case is reported by its description and the
  // remaining ones still run.
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(n++) + ".jsonl";
    WriteFile(Logs() / name, Jsonl(c.lines));
    const ParsedFile parsed = ParseGenericRoleJsonl((Logs() / name).string());
    std::vector<Stored> got;
    for (const db::Message& m : parsed.messages) got.push_back({m.role, m.content, m.msg_type});
    EXPECT_EQ(got, c.messages) << c.what;
    // Lines that gave no message count too, even the cut one in the middle. Later syncs tell old
    // lines from new ones by this number, so leaving out a skipped line would shift where they
    // resume.
    EXPECT_EQ(parsed.lines, static_cast<int64_t>(c.lines.size())) << c.what;
  }
}

TEST_F(ClaudeCodeTest, TitlesFromTitleLinesElseTheFirstPrompt) {
  const std::string long_title(90, 'x');
  // In the first case the last title line is blank and must not count, so the custom title before
  // it wins, with its double space and line break each reduced to one space. In the second the ai
  // title wins merely by coming later: neither type outranks the other. The 90 letters of the
  // third are cut to 80, and three dots follow.
  const struct {
    std::string what;
    std::vector<std::string> lines;
    std::string title;
  } cases[] = {
      {"the last title line wins",
       {User("fix the parser"), TitleLine("ai-title", "aiTitle", "Parser fix"),
        TitleLine("custom-title", "customTitle", "My  parser\\nwork"),
        TitleLine("ai-title", "aiTitle", "  ")},
       "My parser work"},
      {"an ai title after a custom one",
       {TitleLine("custom-title", "customTitle", "Mine"), User("hi"),
        TitleLine("ai-title", "aiTitle", "Greeting")},
       "Greeting"},
      {"cut like any title",
       {User("hi"), TitleLine("ai-title", "aiTitle", long_title)},
       std::string(80, 'x') + "..."},
      {"neither caveats nor the compaction summary name a session",
       {User("Caveat: generated by the user", R"(,"isMeta":true)"), kCompactBoundary,
        CompactSummary("This session is being continued"), ToolResults(1), User("the real prompt")},
       "the real prompt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    WriteFile(Projects() / "p" / (id + ".jsonl"), Jsonl(c.lines));
    // The files of earlier cases are still in the folder, so a result of 1 also shows that
    // unchanged sessions are not counted again.
    EXPECT_EQ(Sync(), 1) << c.what;
    EXPECT_EQ(Conversation("claude-" + id).title, c.title) << c.what;
  }
}

// A reply whose lines straddle two syncs is stored once, whole; what the
// first sync stored is neither doubled nor lost, and a half-written last line
// waits for its end.
TEST_F(ClaudeCodeTest, GrowthAcrossAReplysLines) {
  const fs::path file = Projects() / "p" / "grow.jsonl";
  WriteFile(file,
            Jsonl({User("question"), Reply("m1", kThinking), Reply("m1", Text("Part one."))}));
  EXPECT_EQ(Sync(), 1);
  EXPECT_EQ(StoredMessages("claude-grow"),
            (std::vector<Stored>{{"user", "question"}, {"assistant", "Part one."}}));

  // The reply goes on, and its next line is caught half-written.
  const std::string next_part = Reply("m1", Text("Part two."));
  // Adds two complete lines that give no message, and half of a third.
  AppendFile(file, Jsonl({Reply("m1", kToolUse), ToolResults(1)}) +
                       next_part.substr(0, next_part.size() / 2));
  EXPECT_EQ(Sync(), 1);
  // Three lines from before and the two complete new ones. Counting the half line as well would
  // make the next sync skip it and lose "Part two.".
  EXPECT_EQ(Conversation("claude-grow").source_lines, 5);
  EXPECT_EQ(StoredMessages("claude-grow").size(), 2u);

  // The sixth line is completed and two more follow, which makes eight.
  AppendFile(file, next_part.substr(next_part.size() / 2) + "\n" +
                       Jsonl({User("thanks"), Reply("m2", Text("Welcome."))}));
  EXPECT_EQ(Sync(), 1);
  // The tool call and its result lie between the two parts, yet they give no message and so don't
  // end the reply. "Part two." therefore has to extend the row stored by the first sync, not
  // become a row of its own.
  const std::vector<Stored> whole = {{"user", "question"},
                                     {"assistant", "Part one.\n\nPart two."},
                                     {"user", "thanks"},
                                     {"assistant", "Welcome."}};
  EXPECT_EQ(StoredMessages("claude-grow"), whole);
  EXPECT_EQ(Conversation("claude-grow").source_lines, 8);
  ExpectCountsOfRows("claude-grow");
  // The full-text index must follow the extended row: 0 would mean it still holds the old text,
  // and 2 that the reply was indexed twice.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '\"Part two\"'"), 1);

  EXPECT_EQ(Sync(), 0);
  EXPECT_EQ(StoredMessages("claude-grow"), whole);
}

// A session stored by an earlier reading that kept Claude Code's own lines as
// messages: the messages past its stored lines are added, however many
// messages the earlier lines now give.
TEST_F(ClaudeCodeTest, GrowthAfterAnEarlierReading) {
  const fs::path file = Projects() / "p" / "old.jsonl";
  // Four lines that once gave four messages and now give two: the question and one joined reply.
  const std::vector<std::string> first_lines = {
      User("Caveat: generated by the user", R"(,"isMeta":true)"), User("question"),
      Reply("m1", Text("Part one.")), Reply("m1", Text("Part two."))};
  WriteFile(file, Jsonl(first_lines));
  db::Conversation earlier;
  earlier.id = "claude-old";
  earlier.provider_id = provider_.id;
  earlier.repo = "p";
  earlier.title = "Caveat: generated by the user";
  earlier.status = "active";
  earlier.message_count = 4;
  // One token for each of the four rows seeded below, so the stored sums agree with the rows
  // before the sync as well as after it.
  earlier.token_count = 4;
  earlier.source_file = file.string();
  earlier.source_lines = 4;
  ASSERT_TRUE(testing::SeedConversation(*store_, earlier));
  for (const char* text : {"Caveat: generated by the user", "question", "Part one.", "Part two."}) {
    db::Message m;
    m.conversation_id = "claude-old";
    m.role = std::string_view(text) == "question" || std::string_view(text).starts_with("Caveat")
                 ? "user"
                 : "assistant";
    m.content = text;
    m.msg_type = "text";
    m.token_count = 1;
    ASSERT_TRUE(testing::SeedMessage(*store_, m));
  }

  // Read afresh, the six lines give four messages, as many as are already stored. An importer that
  // skipped by number of messages would add nothing here; the position has to come from
  // source_lines, which is 4.
  AppendFile(file, Jsonl({User("follow-up"), Reply("m2", Text("Answer."))}));
  EXPECT_EQ(Sync(), 1);
  const std::vector<Stored> contents = StoredMessages("claude-old");
  // ASSERT, because the lines below index into the vector.
  ASSERT_EQ(contents.size(), 6u);
  EXPECT_EQ(contents[4], (Stored{"user", "follow-up"}));
  EXPECT_EQ(contents[5], (Stored{"assistant", "Answer."}));
  EXPECT_EQ(contents[3], (Stored{"assistant", "Part two."}));  // left as stored
  ExpectCountsOfRows("claude-old");
}

// A title line written after the first sync renames the session; without
// one, the first prompt's title stays.
TEST_F(ClaudeCodeTest, ATitleLineLaterRenamesTheSession) {
  const fs::path file = Projects() / "p" / "named.jsonl";
  WriteFile(file, Jsonl({User("fix the parser"), Reply("m1", Text("On it."))}));
  EXPECT_EQ(Sync(), 1);
  EXPECT_EQ(Conversation("claude-named").title, "fix the parser");
  AppendFile(file, Jsonl({User("and the tests")}));
  EXPECT_EQ(Sync(), 1);
  EXPECT_EQ(Conversation("claude-named").title, "fix the parser");
  // Growth by a title line alone: no message is added, yet the sync must count the session and
  // update its stored title.
  AppendFile(file, Jsonl({TitleLine("custom-title", "customTitle", "Parser work")}));
  EXPECT_EQ(Sync(), 1);
  EXPECT_EQ(Conversation("claude-named").title, "Parser work");
}

// Both layouts of sub-agent transcripts: a conversation each, named by the
// sidecar when there is one, in the session's project, linked to the
// conversation of the session that started it.
TEST_F(ClaudeCodeTest, SubagentsAreConversationsLinkedToTheirSession) {
  const fs::path project = Projects() / "-w-shop";
  WriteFile(project / "s1.jsonl", Jsonl({User("build the shop"), Reply("m1", Text("Starting."))}));
  // Newer layout, with its sidecar; the walk meets it before s1.jsonl.
  WriteFile(project / "s1/subagents/agent-a1.jsonl",
            Jsonl({AgentPrompt("a1", "s1", "Find the payment handlers"),
                   AgentReply("a1", "s1", "They are in pay.go.")}));
  // The title is made of agentType and description, with runs of white space reduced: "Find
  // payment\nhandlers" becomes "Explore: Find payment handlers".
  WriteFile(
      project / "s1/subagents/agent-a1.meta.json",
      R"({"agentType":"Explore","description":"Find  payment\nhandlers","toolUseId":"t","spawnDepth":1})");
  WriteFile(project / "s1/tool-results/t.txt", "moved tool output");
  // Older layout, beside the sessions, without a sidecar.
  WriteFile(project / "agent-b2.jsonl", Jsonl({AgentPrompt("b2", "s1", "Review the cart code"),
                                               AgentReply("b2", "s1", "Fine.")}));
  // A plain file of that name is no sub-agent.
  WriteFile(project / "agent-notes.jsonl", Jsonl({User("just notes")}));

  // The session, its two sub-agents and agent-notes.jsonl. Neither the sidecar nor the text under
  // tool-results may be taken for a session.
  EXPECT_EQ(Sync(), 4);
  const db::Conversation parent = Conversation("claude-s1");
  EXPECT_FALSE(parent.parent_conversation_id.has_value());
  const db::Conversation newer = Conversation("claude-agent-a1");
  EXPECT_EQ(newer.title, "Explore: Find payment handlers");
  EXPECT_EQ(newer.repo, "-w-shop");
  EXPECT_EQ(newer.parent_conversation_id, "claude-s1");
  EXPECT_EQ(StoredMessages("claude-agent-a1"),
            (std::vector<Stored>{{"user", "Find the payment handlers"},
                                 {"assistant", "They are in pay.go."}}));
  const db::Conversation older = Conversation("claude-agent-b2");
  // Without a sidecar the title comes from the first prompt, as in any other session.
  EXPECT_EQ(older.title, "Review the cart code");
  EXPECT_EQ(older.repo, "-w-shop");
  EXPECT_EQ(older.parent_conversation_id, "claude-s1");
  // The agent- prefix is not enough to make a sub-agent; this file's lines lack the agent's id and
  // are not marked as a sidechain.
  EXPECT_FALSE(Conversation("claude-agent-notes").parent_conversation_id.has_value());

  // The link shows in the record as a key of its own, only where there is one.
  const std::string with_link = db::ToJson(newer).value_or("");
  EXPECT_TRUE(with_link.ends_with(
      R"("source_lines":2,"source_gone":false,"parent_conversation_id":"claude-s1"})"))
      << with_link;
  // The fallback text contains the very key that must be absent, so a record that can't be
  // serialised fails the check instead of passing it unnoticed.
  EXPECT_EQ(db::ToJson(parent).value_or("parent_conversation_id").find("parent_conversation_id"),
            std::string::npos);
  EXPECT_EQ(Sync(), 0);
}

// A sub-agent stored while its session is not (the session had nothing to
// store yet) gets its link at the sync that stores the session, though its
// own file has not changed; a session stored under a disambiguated id is
// found by its file.
TEST_F(ClaudeCodeTest, ASubagentBeforeItsSession) {
  // Both projects hold a session called s1. The first takes the id claude-s1, so looking up a
  // parent by session id alone would tie the second project's sub-agents to the wrong
  // conversation.
  const fs::path first = Projects() / "-w-one";
  const fs::path second = Projects() / "-w-two";
  WriteFile(first / "s1.jsonl", Jsonl({User("first project")}));
  WriteFile(second / "s1.jsonl", Jsonl({kCompactBoundary}));  // nothing to store yet
  WriteFile(second / "s1/subagents/agent-c3.jsonl",
            Jsonl({AgentPrompt("c3", "s1", "Look around"), AgentReply("c3", "s1", "Done.")}));
  WriteFile(second / "agent-d4.jsonl",
            Jsonl({AgentPrompt("d4", "s1", "Check the build"), AgentReply("d4", "s1", "Green.")}));
  // The first project's session and the two sub-agents; the second s1.jsonl has no message yet and
  // is not counted.
  EXPECT_EQ(Sync(), 3);
  // No link at all is expected here, although claude-s1 exists, because that conversation belongs
  // to the other project.
  EXPECT_FALSE(Conversation("claude-agent-c3").parent_conversation_id.has_value());
  EXPECT_FALSE(Conversation("claude-agent-d4").parent_conversation_id.has_value());
  // Sub-agents still waiting for their session must not be reported as changed on every sync.
  EXPECT_EQ(Sync(), 0);

  AppendFile(second / "s1.jsonl", Jsonl({User("second project")}));
  // Only the session itself counts. The two links are written in the same sync without adding to
  // the number.
  EXPECT_EQ(Sync(), 1);
  const std::string second_id = "claude-s1-" + PathHash((second / "s1.jsonl").string());
  EXPECT_EQ(Conversation(second_id).title, "second project");
  // One sub-agent comes from each layout, so the late link has to work for the nested folder and
  // for files lying beside the session.
  EXPECT_EQ(Conversation("claude-agent-c3").parent_conversation_id, second_id);
  EXPECT_EQ(Conversation("claude-agent-d4").parent_conversation_id, second_id);
  EXPECT_EQ(Sync(), 0);
}

// The compaction summary is the newest text that reads like a request, yet
// the handoff's goal is the user's prompt.
TEST_F(ClaudeCodeTest, TheCompactionSummaryIsNotTheHandoffGoal) {
  // The two long replies far outweigh the single prompt, so the goal has to be picked out of a
  // conversation that is mostly assistant text.
  std::string long_reply;
  for (int i = 0; i < 120; ++i)
    long_reply += "Checked the cart module step " + std::to_string(i) + ". ";
  WriteFile(Projects() / "p" / "compacted.jsonl",
            Jsonl({User("Add the checkout page"), Reply("m1", Text(long_reply)), kCompactBoundary,
                   CompactSummary("This session is being continued from a previous "
                                  "conversation. The user asked to migrate the database."),
                   Reply("m2", Text(long_reply))}));
  EXPECT_EQ(Sync(), 1);
  auto handoff = handoff::Generator(*store_).Generate("claude-compacted");
  ASSERT_TRUE(handoff) << handoff.error().message;
  // The prompt must follow the heading directly. Had the summary kept the role "user", its
  // sentence about migrating the database would be the latest candidate for the goal.
  EXPECT_NE(handoff->summary.find("### Goal\nAdd the checkout page\n"), std::string::npos)
      << handoff->summary;
}

TEST_F(ClaudeCodeTest, BadSidecarsAndUnknownKindsAreLogged) {
  const fs::path folder = Projects() / "-w-shop" / "s1" / "subagents";
  // Two lines of kinds the reader does not know; they are expected in one shared warning, not in
  // one each.
  WriteFile(folder / "agent-e5.jsonl",
            Jsonl({AgentPrompt("e5", "s1", "Count the files"), AgentReply("e5", "s1", "Nine."),
                   R"({"type":"hologram","sessionId":"s1"})",
                   R"({"type":"teleport","sessionId":"s1"})"}));
  // Cut off in the middle, so it can't be parsed as JSON. The sidecar of f6 below parses but holds
  // a number where a text belongs, and the two must be reported with different reasons.
  WriteFile(folder / "agent-e5.meta.json", R"({"agentType":"Explore","descr)");
  WriteFile(folder / "agent-f6.jsonl",
            Jsonl({AgentPrompt("f6", "s1", "Other"), AgentReply("f6", "s1", "Yes.")}));
  WriteFile(folder / "agent-f6.meta.json", R"({"agentType":3,"description":"x"})");
  LogCapture log;
  // Both sub-agents are stored despite their sidecars, since the details only improve the title.
  EXPECT_EQ(Sync(), 2);
  const std::string text = log.Text();
  for (const std::string& expected : {
           "Warning: cannot read sub-agent details " + (folder / "agent-e5.meta.json").string() +
               ": not JSON",
           "Warning: cannot read sub-agent details " + (folder / "agent-f6.meta.json").string() +
               ": not an object of texts",
           "Warning: skipped lines of unknown kinds in Claude session " +
               (folder / "agent-e5.jsonl").string() + ": hologram, teleport",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // With the sidecar unusable the title falls back to the first prompt, and the agentType that
  // could still be seen in the cut file is not used.
  EXPECT_EQ(Conversation("claude-agent-e5").title, "Count the files");
  EXPECT_EQ(Conversation("claude-agent-e5").message_count, 2);
  EXPECT_EQ(Conversation("claude-agent-f6").title, "Other");
}

// A line too long to read: the file is logged on every sync and what the
// store holds of it stays as it is.
TEST_F(ClaudeCodeTest, AFileThatCannotBeReadKeepsWhatIsStored) {
  const fs::path file = Projects() / "p" / "long.jsonl";
  WriteFile(file, Jsonl({User("short question"), Reply("m1", Text("Short answer."))}));
  EXPECT_EQ(Sync(), 1);
  // The text alone fills the limit, so the JSON around it takes the line past it. The sound line
  // behind it must not be stored either, because the file is given up as a whole.
  AppendFile(file, Jsonl({User(std::string(kMaxJsonlLine, 'x')), User("after it")}));
  // The second run shows that the failure is not remembered as done: the file is tried and
  // reported again. The capture is made anew each time, so a warning left over from the first run
  // can't satisfy the second.
  for (int run = 0; run < 2; ++run) {
    LogCapture log;
    // One unreadable file is no failure of the import, which would give -1; it is merely not
    // counted.
    EXPECT_EQ(Sync(), 0);
    EXPECT_NE(log.Text().find("Warning: failed to parse Claude session " + file.string() + ": "),
              std::string::npos);
  }
  EXPECT_EQ(StoredMessages("claude-long"),
            (std::vector<Stored>{{"user", "short question"}, {"assistant", "Short answer."}}));
  // The stored position must not move past lines that were never read, or they would be skipped
  // for good.
  EXPECT_EQ(Conversation("claude-long").source_lines, 2);
}

}  // namespace
}  // namespace tessera::importer
