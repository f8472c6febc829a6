// Antigravity's newer files: transcript.jsonl beside or instead of
// overview.txt, and the titles and working folders of
// conversation_summaries.db, under either root.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>

#include "fixture.h"
#include "importer/importer.h"
#include "importer/readers.h"

namespace tessera::importer {
namespace {

using testing::AppendFile;
using testing::Jsonl;
using testing::LogCapture;
using testing::WriteFile;
namespace fs = std::filesystem;

// The content is spliced in as raw JSON, so callers pass the quotes themselves: R"("Done.")" is a
// text and R"("")" an empty one. The step_index is the same in every line, so it can't put the
// steps in order.
std::string Step(const std::string& source, const std::string& type, const std::string& content,
                 const std::string& time = "2026-06-26T21:16:24Z") {
  return R"({"step_index":3,"source":")" + source + R"(","type":")" + type +
         R"(","status":"DONE","created_at":")" + time + R"(","content":)" + content + "}";
}

// Yields a complete JSON string, quotes included. Inside the raw literals \n stays two characters,
// which the JSON parser turns into a line break. The text is not escaped, so it must not contain
// quotes. Only what stands between the USER_REQUEST tags should come back as the turn.
std::string Request(const std::string& text) {
  return R"("<USER_REQUEST>\n)" + text +
         R"(\n</USER_REQUEST>\n<ADDITIONAL_METADATA>\nThe local time is 9pm.\n)"
         R"(</ADDITIONAL_METADATA>")";
}

// Each row is conversation id, title and workspace URIs; the parent stays NULL. The table is
// created unconditionally, so the path must not already hold such a database. The connection is
// closed before returning, which leaves a finished file for the importer to open.
void MakeSummaries(const fs::path& db_path,
                   const std::vector<std::array<std::string, 3>>& rows) {
  fs::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE conversation_summaries (conversation_id TEXT PRIMARY KEY, "
                         "title TEXT, workspace_uris TEXT, parent_conversation_id TEXT)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const auto& row : rows) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO conversation_summaries VALUES (?, ?, ?, NULL)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < 3; ++i) {
      // SQLite numbers parameters from 1 while the array starts at 0. SQLITE_TRANSIENT makes it
      // take its own copy of the text.
      sqlite3_bind_text(insert, i + 1, row[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

// Lays out session folders the way the agent does and imports them into the fixture's store. The
// store lives through the whole test, so a second Sync meets what the first one stored.
class AntigravityTest : public testing::StoreFixture {
 protected:
  fs::path Root() const { return Logs() / ".gemini" / "antigravity-cli"; }
  fs::path Brain() const { return Root() / "brain"; }
  fs::path LogOf(const std::string& session, const std::string& name) const {
    return Brain() / session / ".system_generated/logs" / name;
  }

  // Gives the number of sessions that are new to the store; growth of a known session counts as 0.
  // A failed import gives -1, which equals no count a test expects.
  int64_t Sync(const fs::path& folder) {
    auto count = ImportAntigravityBrain(*store_, folder.string(), provider_.id);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  std::vector<std::string> Turns(const std::string& id) {
    std::vector<std::string> turns;
    for (const db::Message& m : MessagesOf(id)) turns.push_back(m.role + ": " + m.content);
    return turns;
  }

  // A missing conversation gives an empty record, so the caller's comparisons fail in the ordinary
  // way instead of reading through an empty result.
  db::Conversation Stored(const std::string& id) {
    auto c = db::GetConversation(*store_, id);
    EXPECT_TRUE(c) << id;
    return c ? *c : db::Conversation{};
  }
};

// A transcript's turns: requests without the agent's wrappers, a settings
// change alone is no turn, model steps are the assistant's, system steps are
// nobody's.
TEST_F(AntigravityTest, TranscriptTurns) {
  WriteFile(LogOf("t1", "transcript.jsonl"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("List the files.")),
                   Step("SYSTEM", "CONVERSATION_HISTORY", R"("")"),
                   Step("MODEL", "PLANNER_RESPONSE", R"("")"),
                   Step("MODEL", "RUN_COMMAND", R"("Output:\na.txt")", "2026-06-26T21:16:30Z"),
                   Step("SYSTEM", "CHECKPOINT", R"("# Resuming from a compaction")"),
                   Step("USER_EXPLICIT", "USER_INPUT",
                        R"("<USER_SETTINGS_CHANGE>\nMode: plan\n</USER_SETTINGS_CHANGE>")"),
                   Step("USER_EXPLICIT", "USER_INPUT",
                        R"("Untagged ask<ADDITIONAL_METADATA>time</ADDITIONAL_METADATA>")",
                        "2026-06-26T21:16:35Z"),
                   Step("MODEL", "PLANNER_RESPONSE", R"("Two files.")", "2026-06-26T21:16:40Z")}));
  EXPECT_EQ(Sync(Brain()), 1);
  // Eight steps give four turns: the two SYSTEM steps, the empty planner reply and the lone
  // settings change drop out. The third turn shows that a request without USER_REQUEST tags is
  // kept once its metadata block is cut off.
  EXPECT_EQ(Turns("t1"), (std::vector<std::string>{"user: List the files.",
                                                   "assistant: Output:\na.txt",
                                                   "user: Untagged ask", "assistant: Two files."}));
  const db::Conversation c = Stored("t1");
  EXPECT_EQ(c.title, "List the files.");
  // Without a summaries database the repo falls back to this fixed name, and the title above comes
  // from the first request.
  EXPECT_EQ(c.repo, "antigravity");
  // Lines are counted, not turns, so the four steps that gave no message are included.
  EXPECT_EQ(c.source_lines, 8);
  EXPECT_EQ(base::FormatRfc3339Seconds(c.last_message_at), "2026-06-26T21:16:40Z");
}

// One conversation per brain folder: a session stored from its overview is
// the same conversation once a transcript appears (its file moves, its
// messages become the transcript's), and a folder holding both from the
// start gives the transcript's turns once.
TEST_F(AntigravityTest, OneConversationPerFolderWhicheverLogItHas) {
  const fs::path overview = LogOf("s1", "overview.txt");
  WriteFile(overview, Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Refactor greet")),
                             Step("SYSTEM", "SYSTEM_MESSAGE", R"("system text")")}));
  WriteFile(LogOf("s2", "overview.txt"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("overview words"))}));
  WriteFile(LogOf("s2", "transcript.jsonl"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("transcript words"))}));
  EXPECT_EQ(Sync(Brain()), 2);
  // In an overview a SYSTEM_MESSAGE step becomes an assistant turn. The transcript written below
  // holds the same step and must not yield one, so the two logs can't share one rule for system
  // steps.
  EXPECT_EQ(Turns("s1"),
            (std::vector<std::string>{"user: Refactor greet", "assistant: system text"}));
  EXPECT_EQ(Turns("s2"), std::vector<std::string>{"user: transcript words"});

  const fs::path transcript = LogOf("s1", "transcript.jsonl");
  // The overview stays in place beside it, so the session moves because the transcript takes
  // precedence, not because its old file vanished.
  WriteFile(transcript, Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Refactor greet")),
                               Step("SYSTEM", "SYSTEM_MESSAGE", R"("system text")"),
                               Step("MODEL", "PLANNER_RESPONSE", R"("Done.")")}));
  EXPECT_EQ(Sync(Brain()), 0);  // not a new session
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
  const db::Conversation moved = Stored("s1");
  EXPECT_EQ(moved.source_file, transcript.string());
  EXPECT_EQ(moved.title, "Refactor greet");
  // The overview's two rows are replaced, not added to: the request is kept once, "system text" is
  // gone and "Done." is new.
  EXPECT_EQ(moved.message_count, 2);
  EXPECT_EQ(Turns("s1"), (std::vector<std::string>{"user: Refactor greet", "assistant: Done."}));

  // The transcript grows on: its new turns are added once.
  AppendFile(transcript, Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("And tests"))}));
  EXPECT_EQ(Sync(Brain()), 0);
  EXPECT_EQ(StoredContents("s1"),
            (std::vector<std::string>{"Refactor greet", "Done.", "And tests"}));
  EXPECT_EQ(Sync(Brain()), 0);
  // Three messages of s1 and one of s2; a second reading of the same lines would raise the sum.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 4);
}

// Titles and repos from conversation_summaries.db, whether the agent's root
// or its brain folder is imported; a session it does not list keeps today's
// rules; the file is read, never written or created.
TEST_F(AntigravityTest, TitlesAndFoldersFromTheSummariesDatabase) {
  const fs::path db_path = Root() / "conversation_summaries.db";
  // Two spellings of the URI list: a JSON array whose %20 must be decoded to give "My Repo", and a
  // plain comma-separated list of which only the first folder counts. The empty title of s2 must
  // fall back to its first request.
  MakeSummaries(db_path, {{"s1", "Greeting refactor", R"(["file:///home/u/My%20Repo"])"},
                          {"s2", "", "file:///home/u/other-repo,file:///home/u/third"}});
  WriteFile(LogOf("s1", "transcript.jsonl"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Refactor greet"))}));
  WriteFile(LogOf("s2", "overview.txt"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Second ask"))}));
  WriteFile(LogOf("s3", "overview.txt"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Unlisted"))}));
  // Taken before the import, so that the comparison afterwards shows whether reading has touched
  // the file.
  const auto modified = fs::last_write_time(db_path);

  EXPECT_EQ(Sync(Root()), 3);
  EXPECT_EQ(Stored("s1").title, "Greeting refactor");
  EXPECT_EQ(Stored("s1").repo, "My Repo");
  EXPECT_EQ(Stored("s2").title, "Second ask");
  EXPECT_EQ(Stored("s2").repo, "other-repo");
  EXPECT_EQ(Stored("s3").title, "Unlisted");
  EXPECT_EQ(Stored("s3").repo, "antigravity");
  EXPECT_EQ(fs::last_write_time(db_path), modified);
  EXPECT_FALSE(fs::exists(Root() / "conversation_summaries.db-journal"));

  // Imported through its brain folder the database is found beside it, and
  // a title set later reaches the stored session with its next growth.
  MakeSummaries(Root() / "fresh.db", {{"s1", "Renamed", "file:///home/u/My%20Repo"}});
  // Renaming over the old file swaps in the new titles at once. Building them directly at db_path
  // would fail, because the table already exists there.
  fs::rename(Root() / "fresh.db", db_path);
  AppendFile(LogOf("s1", "transcript.jsonl"),
             Jsonl({Step("MODEL", "PLANNER_RESPONSE", R"("Done.")")}));
  EXPECT_EQ(Sync(Brain()), 0);
  EXPECT_EQ(Stored("s1").title, "Renamed");

  // A brain folder without the database creates none.
  const fs::path other = Logs() / "ide" / "brain";
  WriteFile(other / "s9/.system_generated/logs/transcript.jsonl",
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("ide"))}));
  // Without the database the session must still be imported, so a missing file is no error;
  // opening it in a mode that creates files would fail the next check.
  EXPECT_EQ(Sync(other), 1);
  EXPECT_FALSE(fs::exists(Logs() / "ide" / "conversation_summaries.db"));
}

TEST_F(AntigravityTest, ACorruptSummariesDatabaseIsWarnedAboutAndTheImportGoesOn) {
  const fs::path db_path = Root() / "conversation_summaries.db";
  // SQLite does not read the header when a file is opened, so the error turns up only once the
  // table is queried.
  WriteFile(db_path, "this is not a database, only sixteen bytes and more of text");
  WriteFile(LogOf("s1", "overview.txt"),
            Jsonl({Step("USER_EXPLICIT", "USER_INPUT", Request("Still imported"))}));
  // Has to exist before Sync runs in order to catch its warnings.
  LogCapture log;
  EXPECT_EQ(Sync(Root()), 1);
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("Warning: failed to read " + db_path.string() + ": "), std::string::npos)
      << lines;
  // Title and repo are the same fallbacks as for a session no database lists, so a broken file
  // costs only the better names.
  EXPECT_EQ(Stored("s1").title, "Still imported");
  EXPECT_EQ(Stored("s1").repo, "antigravity");
}

TEST(WorkspaceUris, FolderOfTheFirstFileUri) {
  // The first entry wins in both list forms, and a space after the comma does no harm. Percent
  // escapes are decoded, %2F included; the localhost host is dropped; a Windows drive loses the
  // slash before it, so /C:/Users becomes C:/Users. A URI of another scheme and an empty list both
  // give an empty folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["file:///home/u/shop","file:///home/u/lib"])", "/home/u/shop"},
      {"file:///home/u/a%20b%2Fc", "/home/u/a b/c"},
      {"file:///home/u/x, file:///home/u/y", "/home/u/x"},
      {"file://localhost/srv/repo", "/srv/repo"},
      {"file:///C:/Users/u/repo", "C:/Users/u/repo"},
      {R"(["vscode-remote://ssh/x"])", ""},
      {"", ""},
  };
  for (const auto& [uris, folder] : cases) EXPECT_EQ(FolderOfWorkspaceUris(uris), folder) << uris;
}

}  // namespace
}  // namespace tessera::importer
