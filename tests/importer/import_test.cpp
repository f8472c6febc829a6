// Writing sessions into the store: first imports, later syncs of grown and
// unchanged files, failures, imports running at the same time, and the
// detection of a folder's kind.

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "fixture.h"
#include "importer/importer.h"
#include "importer/paths.h"

namespace tessera::importer {
namespace {

using testing::AppendFile;
using testing::Jsonl;
using testing::LogCapture;
namespace fs = std::filesystem;

// The id and cwd are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
// The Codex reader turns the id into "codex-" plus id and takes the repo from the last part of
// cwd, so the default "/w/shop" gives the repo "shop".
std::string CodexMetaLine(const std::string& id, const std::string& cwd = "/w/shop") {
  return R"({"timestamp":"2025-01-15T10:00:00Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"("}})";
}

// CodexEvent takes a piece of JSON rather than plain text, so the quotes are added here. Text that
// itself needs escaping would make the line invalid and so change what the test checks.
std::string CodexUser(const std::string& text) {
  return testing::CodexEvent('"' + text + '"');
}

std::string CodexAssistant(const std::string& text) {
  return testing::CodexReply("assistant", R"([{"type":"output_text","text":")" + text + R"("}])");
}

// The flat shape of a Claude log line, with role and content at the top level. The Claude reader
// accepts it next to the nested shape of ClaudeLine, even within one file.
std::string RoleLine(const std::string& role, const std::string& text) {
  return R"({"role":")" + role + R"(","content":")" + text +
         R"(","timestamp":"2025-01-15T11:00:00Z"})";
}

// The nested shape of a Claude log line: the role appears twice, as the type of the line and
// inside the message object.
std::string ClaudeLine(const std::string& role, const std::string& text) {
  return R"({"type":")" + role + R"(","message":{"role":")" + role + R"(","content":")" + text +
         R"("},"timestamp":"2025-01-15T11:00:00Z"})";
}

// The source decides the role: the tests use "USER_EXPLICIT" for what the user typed and "MODEL"
// for replies. Like CodexUser, it adds the quotes and does no escaping.
std::string AntigravityLine(const std::string& source, const std::string& text) {
  return testing::AntigravityLine(source, '"' + text + '"', "2025-01-15T12:00:00Z");
}

// The tests share one pattern: write log files below Logs(), run a reader against the fixture's
// store, and look at the rows. The store lasts for a whole test, so a second run of a reader on
// the same folder acts as a later sync.
class ImportTest : public testing::StoreFixture {
 protected:
  // The three readers have the same signature, so a plain function pointer is enough to choose
  // one. The result comes back unchecked, for tests that expect an error or only care that the run
  // succeeded.
  base::Result<int64_t> Run(base::Result<int64_t> (*reader)(db::Store&, const std::string&, const std::string&),
                      const fs::path& folder) {
    return reader(*store_, folder.string(), provider_.id);
  }

  // For runs that must succeed as a whole. On an error it records a failure and returns -1, which
  // no real count can equal, so a caller that expects 0 does not pass by accident. A session that
  // fails on its own does not make the run fail; it is only missing from the count.
  int64_t Imported(base::Result<int64_t> (*reader)(db::Store&, const std::string&, const std::string&),
                   const fs::path& folder) {
    auto count = Run(reader, folder);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  // Makes every insert of a message with this content fail.
  void Poison(const std::string& content) {
    // ABORT undoes only the failing INSERT and leaves an open transaction open, so rows written
    // earlier for the same session disappear only if the importer rolls back itself. The content
    // goes into the SQL text as it is and must not contain a single quote. The trigger has a fixed
    // name, so Cure must run before the next Poison.
    ASSERT_TRUE(
        store_->Exec("CREATE TRIGGER poison BEFORE INSERT ON messages WHEN new.content = '" +
                     content + "' BEGIN SELECT RAISE(ABORT, 'poisoned message'); END"));
  }
  // Drops the trigger by its name, so it fails unless a Poison came before it.
  void Cure() { ASSERT_TRUE(store_->Exec("DROP TRIGGER poison")); }
};

TEST_F(ImportTest, CodexSessionIdsReposAndRows) {
  const fs::path folder = Logs() / "sessions";
  testing::WriteFile(
      folder / "2025/01/15/rollout-abc.jsonl",
      Jsonl({CodexMetaLine("abc"), CodexUser("first question"), CodexAssistant("answer")}));
  // Without a metadata line there is neither an id nor a cwd: the id then comes from the file name
  // without its extension, giving "codex-rollout-x", and the repo falls back to "codex".
  testing::WriteFile(folder / "2025/01/15/rollout-x.jsonl", Jsonl({CodexUser("no metadata id")}));
  testing::WriteFile(folder / "2025/01/15/rollout-quiet.jsonl",
                     Jsonl({CodexMetaLine("quiet"), R"({"type":"turn_context","payload":{}})"}));
  // Three files are read but two are counted, since the quiet one has no message.
  EXPECT_EQ(Imported(ImportCodexSessions, folder), 2);

  auto abc = db::GetConversation(*store_, "codex-abc");
  ASSERT_TRUE(abc) << abc.error().message;
  EXPECT_EQ(abc->repo, "shop");
  EXPECT_EQ(abc->title, "first question");
  EXPECT_EQ(abc->status, "active");
  EXPECT_EQ(abc->message_count, 2);
  // Every line of the file counts here, the metadata line too, while message_count covers only the
  // two messages. Later syncs compare this number with the file to see whether it has grown.
  EXPECT_EQ(abc->source_lines, 3);
  // Tokens are added up message by message: 3 for the 14 characters of "first question" and 1 for
  // the 6 characters of "answer".
  EXPECT_EQ(abc->token_count, 3 + 1);
  EXPECT_EQ(abc->source_file, (folder / "2025/01/15/rollout-abc.jsonl").string());
  // The start and end come from the messages. The metadata line's own time, 10:00, is earlier than
  // both and is not used.
  EXPECT_EQ(*base::FormatRfc3339(abc->started_at), "2025-01-15T10:30:00Z");
  EXPECT_EQ(*base::FormatRfc3339(abc->last_message_at), "2025-01-15T10:31:00Z");
  auto unnamed = db::GetConversation(*store_, "codex-rollout-x");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->repo, "codex");
  // A file of metadata alone is not stored at all.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
  // Finding the word through the full-text table shows that importing a message also makes it
  // searchable.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'answer'"), 1);
}

// Each reader on a grown file: the conversation row is refreshed and exactly
// the appended messages are added, in file order; the count and the log
// lines follow the reader.
TEST_F(ImportTest, GrownFilesGetExactlyTheirNewMessages) {
  const fs::path codex = Logs() / "codex";
  const fs::path codex_file = codex / "rollout-grow.jsonl";
  testing::WriteFile(codex_file,
                     Jsonl({CodexMetaLine("grow"), CodexUser("one"), CodexAssistant("two")}));
  const fs::path claude = Logs() / "claude";
  const fs::path claude_file = claude / "project" / "grow.jsonl";
  // The two lines use different shapes on purpose of coverage: one nested, one flat, both in the
  // same conversation.
  testing::WriteFile(claude_file, Jsonl({ClaudeLine("user", "one"), RoleLine("assistant", "two")}));
  const fs::path brain = Logs() / "brain";
  const fs::path overview = brain / "grow/.system_generated/logs/overview.txt";
  testing::WriteFile(
      overview, Jsonl({AntigravityLine("USER_EXPLICIT", "one"), AntigravityLine("MODEL", "two")}));
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 1);
  EXPECT_EQ(Imported(ImportAntigravityBrain, brain), 1);

  // The empty line yields no message but still counts as a line, so the Codex file goes from 3
  // lines to 6 while it gains only two messages.
  AppendFile(codex_file, Jsonl({"", CodexUser("three"), CodexAssistant("four")}));
  // A broken line in the middle is skipped without failing the file, and it is counted: 2 lines
  // plus 3 make the 5 expected below.
  AppendFile(claude_file,
             Jsonl({"{broken", ClaudeLine("user", "three"), RoleLine("assistant", "four")}));
  AppendFile(overview,
             Jsonl({AntigravityLine("USER_EXPLICIT", "three"), AntigravityLine("MODEL", "four")}));
  LogCapture log;
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 1);
  // The Antigravity reader counts only conversations that are new, so a grown file gives 0
  // although its messages are added. The Codex and Claude readers count a refreshed conversation
  // as well.
  EXPECT_EQ(Imported(ImportAntigravityBrain, brain), 0);
  // The "Imported conversation" line is kept for first imports; refreshing a known conversation
  // does not log it.
  EXPECT_EQ(log.Text().find("Imported conversation"), std::string::npos);

  const std::vector<std::string> all = {"one", "two", "three", "four"};
  // The line counts differ because of the skipped lines: 3 + 3 for Codex, 2 + 3 for Claude and 2 +
  // 2 for Antigravity. The messages and the title are the same for all three, and the title stays
  // that of the first user message.
  for (const auto& [id, lines] : std::vector<std::pair<std::string, int64_t>>{
           {"codex-grow", 6}, {"claude-grow", 5}, {"grow", 4}}) {
    EXPECT_EQ((StoredContents(id)), all) << id;
    auto c = db::GetConversation(*store_, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->message_count, 4) << id;
    EXPECT_EQ(c->source_lines, lines) << id;
    EXPECT_EQ(c->title, "one") << id;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 12);

  // Nothing new: nothing written, however often.
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ(Imported(ImportAntigravityBrain, brain), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 12);
}

// How each reader's files are laid out, for the tests that run all three.
struct ReaderCase {
  // Printed in failure messages, to tell which reader a shared test was running.
  const char* reader;
  base::Result<int64_t> (*run)(db::Store&, const std::string&, const std::string&);
  std::string folder;                              // below Logs()
  std::string (*file)(const std::string& name);    // below the folder
  std::string (*id)(const std::string& name);      // conversation of that file
  // These lines count towards source_lines, so tests work out the expected number from the size of
  // the list instead of fixing it.
  std::vector<std::string> (*head)(const std::string& name);  // lines before the messages
  std::string (*message)(const std::string& text);  // a user message line
};

// Lambdas without captures convert to the plain function pointers of ReaderCase. The ids follow
// different rules: Codex and Claude put their name in front, while Antigravity uses the bare name
// of the session's folder. Only Codex needs a head line, since its id comes from the metadata and
// not from the file name.
const ReaderCase kReaderCases[] = {
    {"codex", ImportCodexSessions, "codex",
     [](const std::string& name) { return "rollout-" + name + ".jsonl"; },
     [](const std::string& name) { return "codex-" + name; },
     [](const std::string& name) { return std::vector<std::string>{CodexMetaLine(name)}; },
     [](const std::string& text) { return CodexUser(text); }},
    {"claude", ImportClaudeProjects, "claude",
     [](const std::string& name) { return "p/" + name + ".jsonl"; },
     [](const std::string& name) { return "claude-" + name; },
     [](const std::string&) { return std::vector<std::string>{}; },
     [](const std::string& text) { return ClaudeLine("user", text); }},
    {"antigravity", ImportAntigravityBrain, "brain",
     [](const std::string& name) { return name + "/.system_generated/logs/overview.txt"; },
     [](const std::string& name) { return name; },
     [](const std::string&) { return std::vector<std::string>{}; },
     [](const std::string& text) { return AntigravityLine("USER_EXPLICIT", text); }},
};

// An agent appends to its file while a sync reads it: a last line still
// without its line feed and not yet valid JSON is left for a later sync,
// which stores it exactly once when it is done. Cut anywhere, down to all but
// the closing brace.
TEST_F(ImportTest, AHalfWrittenLastLineIsStoredOnceItIsDone) {
  for (const ReaderCase& r : kReaderCases) {
    const fs::path folder = Logs() / r.folder;
    const std::string done = r.message("second");
    // The cuts leave just the opening brace, half of the line, and all but the closing brace. None
    // of these is valid JSON.
    for (const size_t cut : {size_t{1}, done.size() / 2, done.size() - 1}) {
      // Each cut gets a file and a conversation of its own, because the store and the folder keep
      // what earlier rounds of this loop wrote.
      const std::string name = "half" + std::to_string(cut);
      const std::string id = r.id(name);
      const fs::path file = folder / r.file(name);
      std::vector<std::string> lines = r.head(name);
      lines.push_back(r.message("first"));
      // Only finished lines count: 2 for Codex with its metadata line, 1 for the others. If the
      // half line were counted too, the finished file would have the same number of lines as the
      // stored one and its last message would never be picked up.
      const auto stored_lines = static_cast<int64_t>(lines.size());
      testing::WriteFile(file, Jsonl(lines) + done.substr(0, cut));
      // The second sync sees an unchanged file and must neither store the half line nor move the
      // line count.
      for (int sync = 0; sync < 2; ++sync) {
        ASSERT_TRUE(Run(r.run, folder)) << r.reader;
        EXPECT_EQ(StoredContents(id), std::vector<std::string>{"first"}) << r.reader << cut;
        auto c = db::GetConversation(*store_, id);
        ASSERT_TRUE(c) << r.reader << cut;
        EXPECT_EQ(c->source_lines, stored_lines) << r.reader << cut;
      }
      // Only the missing rest is appended, so the file now holds the complete line once, ended by
      // its line feed.
      AppendFile(file, done.substr(cut) + "\n");
      for (int sync = 0; sync < 2; ++sync) {
        ASSERT_TRUE(Run(r.run, folder)) << r.reader;
        EXPECT_EQ(StoredContents(id), (std::vector<std::string>{"first", "second"}))
            << r.reader << cut;
      }
      EXPECT_EQ(db::GetConversation(*store_, id)->source_lines, stored_lines + 1) << r.reader;
    }
  }
}

// A finished file may end without a line feed: its last line is stored at
// once, and a line appended after it later is the only one added.
TEST_F(ImportTest, AValidLastLineWithoutLineFeedIsStoredAtOnce) {
  for (const ReaderCase& r : kReaderCases) {
    const fs::path folder = Logs() / r.folder;
    const fs::path file = folder / r.file("open");
    std::vector<std::string> lines = r.head("open");
    lines.push_back(r.message("first"));
    // Jsonl ends each line with a line feed, so adding the last message outside it leaves that
    // line open.
    testing::WriteFile(file, Jsonl(lines) + r.message("second"));
    ASSERT_TRUE(Run(r.run, folder)) << r.reader;
    EXPECT_EQ(StoredContents(r.id("open")), (std::vector<std::string>{"first", "second"}))
        << r.reader;
    // The leading line feed closes the open line and must not count as a line itself. For Claude
    // the stored count goes from 2 to 3, so only "third" is new; a wrong count would repeat
    // "second" or lose "third".
    AppendFile(file, "\n" + Jsonl({r.message("third")}));
    for (int sync = 0; sync < 2; ++sync) {
      ASSERT_TRUE(Run(r.run, folder)) << r.reader;
      EXPECT_EQ(StoredContents(r.id("open")),
                (std::vector<std::string>{"first", "second", "third"}))
          << r.reader;
    }
  }
}

TEST_F(ImportTest, ClaudeIdsAndReposComeFromTheFilesPlace) {
  const fs::path claude = Logs() / "claude";
  // The extension is matched whatever its case and cut from the id, while the rest of the name
  // keeps its capitals.
  testing::WriteFile(claude / "Session-ABC.JSONL", Jsonl({RoleLine("user", "top level")}));
  // Folders named node_modules are not searched, so this file must add neither to the count nor to
  // the rows.
  testing::WriteFile(claude / "node_modules/pkg/hidden.jsonl", Jsonl({RoleLine("user", "no")}));
  testing::WriteFile(claude / "a/b/c/deep.jsonl", Jsonl({RoleLine("assistant", "deep")}));
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 2);
  auto top = db::GetConversation(*store_, "claude-Session-ABC");
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->repo, "claude");
  EXPECT_EQ(top->title, "top level");
  auto deep = db::GetConversation(*store_, "claude-deep");
  ASSERT_TRUE(deep) << deep.error().message;
  // The repo is the name of the folder that directly holds the file, however deep it lies: "c" for
  // a/b/c/deep.jsonl.
  EXPECT_EQ(deep->repo, "c");
  // Only a user message can give a title; this session holds nothing but an assistant message.
  EXPECT_EQ(deep->title, "Untitled Session");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
}

TEST_F(ImportTest, AFileWhoseLineCountDidNotGrowIsLeftAlone) {
  const fs::path claude = Logs() / "claude";
  const fs::path file = claude / "p" / "same.jsonl";
  testing::WriteFile(file, Jsonl({RoleLine("user", "original")}));
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 1);
  // The new text is different but still one line. The gate compares line counts and not contents,
  // so the rewrite goes unnoticed and the first text stays.
  testing::WriteFile(file, Jsonl({RoleLine("user", "rewritten, same length")}));
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ((StoredContents("claude-same")), std::vector<std::string>{"original"});
}

TEST_F(ImportTest, AFailedMessageWriteLeavesNothingAndIsRetried) {
  const fs::path codex = Logs() / "codex";
  // The message that fails comes second, so "fine" has already been inserted when the error
  // arrives. The empty tables below show that the whole session is undone, not just the failing
  // row.
  testing::WriteFile(codex / "rollout-s.jsonl",
                     Jsonl({CodexMetaLine("s"), CodexUser("fine"), CodexAssistant("poison")}));
  Poison("poison");
  {
    LogCapture log;
    EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.Text().find(
                  "Warning: failed to insert Codex message: constraint failed: poisoned message"),
              std::string::npos);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);

  Cure();
  // The file has not changed since the failed run. It is imported now because the rollback left no
  // conversation row, and so no stored line count that could hold it back.
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ((StoredContents("codex-s")), (std::vector<std::string>{"fine", "poison"}));

  // The same on a grown file: the refresh is undone with the failed insert.
  AppendFile(codex / "rollout-s.jsonl", Jsonl({CodexUser("poison")}));
  Poison("poison");
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
  auto c = db::GetConversation(*store_, "codex-s");
  ASSERT_TRUE(c);
  // The file has 4 lines by now, but the stored count must stay at 3. Had the refresh been kept,
  // the next sync would take the file as up to date and the failed message would be lost for good.
  EXPECT_EQ(c->source_lines, 3);
  EXPECT_EQ(c->message_count, 2);
  Cure();
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ((StoredContents("codex-s")), (std::vector<std::string>{"fine", "poison", "poison"}));
}

TEST_F(ImportTest, AFailedGateReadSkipsTheSessionUntilTheNextSync) {
  const fs::path codex = Logs() / "codex";
  testing::WriteFile(codex / "rollout-s.jsonl", Jsonl({CodexMetaLine("s"), CodexUser("hello")}));
  // With the table renamed, the read of the stored conversation fails before anything is written.
  // The run itself still succeeds: it warns, skips the session and returns 0.
  ASSERT_TRUE(store_->Exec("ALTER TABLE conversations RENAME TO conversations_away"));
  {
    LogCapture log;
    EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.Text().find("Warning: failed to upsert Codex conversation codex-s: "),
              std::string::npos);
  }
  ASSERT_TRUE(store_->Exec("ALTER TABLE conversations_away RENAME TO conversations"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(StoredContents("codex-s"), std::vector<std::string>{"hello"});
}

TEST_F(ImportTest, ReaderWarningsForFailedSessions) {
  const fs::path brain = Logs() / "brain";
  testing::WriteFile(brain / "s1/.system_generated/logs/overview.txt",
                     Jsonl({AntigravityLine("MODEL", "poison")}));
  const fs::path unreadable = brain / "s2/.system_generated/logs/overview.txt";
  fs::create_directories(unreadable.parent_path());
  // Opening a link that points to itself fails for every user, root included, which a file without
  // read permission would not guarantee.
  fs::create_symlink(unreadable, unreadable);  // exists, but cannot be opened
  Poison("poison");
  LogCapture log;
  // Both sessions fail in different ways within one run, and both warnings appear, so the first
  // failure does not stop the walk.
  EXPECT_EQ(Imported(ImportAntigravityBrain, brain), 0);
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("Warning: failed to insert message: constraint failed: poisoned message"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Warning: failed to parse " + unreadable.string() + ": "), std::string::npos)
      << lines;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 0);
}

TEST_F(ImportTest, CodexWarnsAboutFilesItCannotParse) {
  const fs::path codex = Logs() / "codex";
  const fs::path file = codex / "rollout-long.jsonl";
  // The text alone is 8 << 20 = 8388608 characters, and the JSON around it makes the line longer
  // still. That fails the whole file, so the good first line is not stored either.
  testing::WriteFile(file, Jsonl({CodexUser("kept?"), CodexUser(std::string(8 << 20, 'x'))}));
  // A failed file leaves no row behind, so each later sync tries it again and repeats the warning.
  for (int run = 0; run < 2; ++run) {
    LogCapture log;
    EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.Text().find("Warning: failed to parse Codex session " + file.string() + ": "),
              std::string::npos);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(ImportTest, AnEmptyAntigravityLogIsStoredWithoutMessages) {
  const fs::path brain = Logs() / "brain";
  // An empty text and one of a single space both give no message. Unlike a Codex file of metadata
  // alone, the session is still stored and counted.
  testing::WriteFile(brain / "empty/.system_generated/logs/overview.txt",
                     Jsonl({AntigravityLine("MODEL", ""), AntigravityLine("USER_EXPLICIT", " ")}));
  // Neither a plain file in the brain folder nor a session folder without a log is a session; both
  // are passed over without an error.
  testing::WriteFile(brain / "plain-file.txt", "x");
  fs::create_directories(brain / "no-log/.system_generated");
  LogCapture log;
  EXPECT_EQ(Imported(ImportAntigravityBrain, brain), 1);
  EXPECT_NE(log.Text().find("Imported conversation: Untitled Session (0 messages, 0 tokens)"),
            std::string::npos);
  auto c = db::GetConversation(*store_, "empty");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message_count, 0);
  // With no messages there is nothing to take a start time from, so it stays zero.
  EXPECT_TRUE(c->started_at.IsZero());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 1);
  // A folder that cannot be read is an error of the whole run, not a warning, so this goes through
  // Run; Imported would record a failure. Searching from position 0 with rfind checks that the
  // message starts with this text.
  EXPECT_EQ(Run(ImportAntigravityBrain, Logs() / "missing")
                .error()
                .message.rfind("cannot read brain directory: ", 0),
            0u);
}

TEST_F(ImportTest, ASessionOfAProviderThatIsGoneIsNotWritten) {
  const fs::path claude = Logs() / "claude";
  testing::WriteFile(claude / "p/a.jsonl", Jsonl({RoleLine("user", "hello")}));
  // The fixture's provider_ keeps the old id, so the reader runs as a sync would whose provider
  // was deleted in the meantime.
  ASSERT_TRUE(db::DeleteProvider(*store_, provider_.id));
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
}

// Repeats the suffix the importer adds to an id that another file already holds: the first four
// bytes of the SHA-256 of the full path, as eight hex digits. Each byte is padded to two digits,
// so a byte of 10 gives "0a". The ninth char of the buffer is for the closing zero.
std::string PathHash(const std::string& path) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(path.data()), path.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

TEST_F(ImportTest, FilesSharingAnIdBecomeConversationsOfTheirOwn) {
  const fs::path claude = Logs() / "claude";
  const fs::path first = claude / "alpha" / "session.jsonl";
  const fs::path second = claude / "beta" / "session.jsonl";
  testing::WriteFile(second, Jsonl({RoleLine("user", "beta one")}));
  // Only beta exists at this point, so it gets the plain id "claude-session".
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 1);
  // A file found earlier in the walk does not take over the stored id.
  testing::WriteFile(first, Jsonl({RoleLine("user", "alpha one")}));
  // Just alpha is counted; beta has not grown. Its row belongs to another source file, so alpha
  // gets the id with the hash of its own path.
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 1);
  const std::string alpha_id = "claude-session-" + PathHash(first.string());
  EXPECT_EQ((StoredContents("claude-session")), std::vector<std::string>{"beta one"});
  EXPECT_EQ((StoredContents(alpha_id)), std::vector<std::string>{"alpha one"});

  AppendFile(second, Jsonl({RoleLine("assistant", "beta two")}));
  AppendFile(first, Jsonl({RoleLine("assistant", "alpha two")}));
  // Each file must find its own conversation again. If alpha were looked up under the plain id,
  // its new line would end up in beta's conversation.
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 2);
  EXPECT_EQ(Imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ((StoredContents("claude-session")), (std::vector<std::string>{"beta one", "beta two"}));
  EXPECT_EQ((StoredContents(alpha_id)), (std::vector<std::string>{"alpha one", "alpha two"}));
  auto alpha = db::GetConversation(*store_, alpha_id);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->repo, "alpha");
  EXPECT_EQ(alpha->source_file, first.string());
}

TEST_F(ImportTest, ACodexSessionIdInTwoRolloutFilesGivesTwoConversations) {
  const fs::path codex = Logs() / "codex";
  const fs::path first = codex / "2025/01/15/rollout-a.jsonl";
  const fs::path fork = codex / "2025/01/16/rollout-b.jsonl";
  testing::WriteFile(first, Jsonl({CodexMetaLine("same"), CodexUser("original")}));
  testing::WriteFile(fork, Jsonl({CodexMetaLine("same"), CodexUser("forked")}));
  // Both files are new in the same run. The one under 01/15 comes first and takes the plain id,
  // and the one under 01/16 gets the suffix.
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 2);
  EXPECT_EQ(Imported(ImportCodexSessions, codex), 0);
  EXPECT_EQ(StoredContents("codex-same"), std::vector<std::string>{"original"});
  EXPECT_EQ(StoredContents("codex-same-" + PathHash(fork.string())),
            std::vector<std::string>{"forked"});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(ImportTest, ImportsStartedTogetherStoreEachMessageOnce) {
  const fs::path codex = Logs() / "codex";
  constexpr int kSessions = 40;
  constexpr int kMessagesEach = 50;
  for (int s = 0; s < kSessions; ++s) {
    std::vector<std::string> lines = {CodexMetaLine("s" + std::to_string(s))};
    for (int m = 0; m < kMessagesEach; ++m)
      lines.push_back(CodexUser("message " + std::to_string(m)));
    testing::WriteFile(codex / ("rollout-" + std::to_string(s) + ".jsonl"), Jsonl(lines));
  }
  // The first round races on new conversations, the second on grown ones. The texts appended after
  // a round are the same each time, so a third round would store them twice and trip the duplicate
  // query below.
  for (int round = 0; round < 2; ++round) {
    // Each thread writes only its own slot, and the slots are read after both joins, so they need
    // no lock.
    int64_t counts[2] = {0, 0};
    std::atomic<int> ready = 0;
    const auto sync = [&](int i) {
      // Each thread reports in and then waits for the other, so that neither can finish its import
      // before the other has started.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      counts[i] = *ImportCodexSessions(*store_, codex.string(), provider_.id);
    };
    std::thread a(sync, 0), b(sync, 1);
    a.join();
    b.join();
    // Every session is written by exactly one of the two runs.
    EXPECT_EQ(counts[0] + counts[1], kSessions);
    // 40 sessions with 50 messages make 2000 rows after the first round and 4000 after the second.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"),
              int64_t{kSessions} * kMessagesEach * (round + 1));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT conversation_id, content FROM messages "
                    "GROUP BY conversation_id, content HAVING COUNT(*) > 1)"),
              0);
    for (int s = 0; s < kSessions; ++s) {
      std::vector<std::string> more;
      for (int m = 0; m < kMessagesEach; ++m)
        more.push_back(CodexUser("more " + std::to_string(m)));
      AppendFile(codex / ("rollout-" + std::to_string(s) + ".jsonl"), Jsonl(more));
    }
  }
}

// Detection may look into the user's home folder, so HOME points to an empty folder inside the
// scratch space. Real sessions of whoever runs the tests then cannot change a result.
class DetectionTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    home_ = scratch_.Path() / "home";
    fs::create_directories(home_);
    // The override is an optional because its path is known only once SetUp has run; TearDown ends
    // it by clearing the optional.
    home_setting_.emplace("HOME", home_.string());
  }
  void TearDown() override { home_setting_.reset(); }

  // Changes the name and type in a copy only. The id stays that of the stored provider, so the
  // imported conversations still belong to a provider that exists.
  base::Result<ImportResult> ImportAs(const fs::path& folder, const std::string& name,
                                const std::string& type) {
    db::Provider p = provider_;
    p.display_name = name;
    p.provider_type = type;
    return ImportProvider(*store_, folder.string(), p);
  }

  // Asks for the plan without importing anything. The default name and type hold no word that
  // points to a kind, so the answer then depends on the folder alone.
  std::string KindOf(const fs::path& folder, const std::string& name = "Logs",
                     const std::string& type = "other") {
    db::Provider p = provider_;
    p.display_name = name;
    p.provider_type = type;
    return std::string(KindName(DetectImportPlan(folder.string(), p).kind));
  }

  fs::path home_;
  std::optional<testing::ScopedEnv> home_setting_;
};

TEST_F(DetectionTest, KindFromWordsThenLayout) {
  const fs::path deep = Logs() / "store";
  testing::WriteFile(deep / "2025/01/15/rollout-a.jsonl", Jsonl({CodexUser("hi")}));
  const fs::path capitals = Logs() / "capitals";
  testing::WriteFile(capitals / "2025/01/15/ROLLOUT-A.JSONL", Jsonl({CodexUser("hi")}));
  const fs::path projects = Logs() / "my-claude-projects";
  testing::WriteFile(projects / "p/s.jsonl", Jsonl({RoleLine("user", "hi")}));
  const fs::path flat_claude = Logs() / "claude-flat";
  testing::WriteFile(flat_claude / "s.jsonl", Jsonl({RoleLine("user", "hi")}));
  const fs::path neutral_projects = Logs() / "projects";
  testing::WriteFile(neutral_projects / "p/s.jsonl", Jsonl({RoleLine("user", "hi")}));
  const fs::path brain = Logs() / "brain";
  // An empty log is enough here: detection goes by names and places, not by contents.
  testing::WriteFile(brain / "x/.system_generated/logs/overview.txt", "");
  const fs::path empty = Logs() / "empty";
  fs::create_directories(empty);
  const fs::path gemini_root = Logs() / ".gemini";
  fs::create_directories(gemini_root / "antigravity/brain");
  fs::create_directories(gemini_root / "antigravity-cli");
  testing::WriteFile(gemini_root / "tmp/shop/chats/session-a.jsonl", Jsonl({"{}"}));
  const fs::path chats_layout = Logs() / "copied/chats";
  testing::WriteFile(chats_layout / "session-b.json", "{}");

  // The path holds both "gemini" and "antigravity", and the latter must win, or these folders
  // would go to the wrong reader.
  EXPECT_EQ(KindOf(gemini_root / "antigravity"), "antigravity");
  EXPECT_EQ(KindOf(gemini_root / "antigravity/brain"), "antigravity");
  EXPECT_EQ(KindOf(gemini_root / "antigravity-cli"), "antigravity");
  EXPECT_EQ(KindOf(gemini_root / "tmp"), "gemini");
  EXPECT_EQ(KindOf(gemini_root / "tmp/shop"), "gemini");
  EXPECT_EQ(KindOf(chats_layout.parent_path()), "gemini");  // by its layout
  EXPECT_EQ(KindOf(chats_layout), "gemini");
  const fs::path agent_copy = Logs() / "backup";
  testing::WriteFile(agent_copy / "brain/x/.system_generated/logs/transcript.jsonl", "");
  EXPECT_EQ(KindOf(agent_copy), "antigravity");
  EXPECT_EQ(KindOf(empty, "Work", "gemini"), "gemini");
  // When a name holds several words, their order in the name does not matter: Claude wins over
  // Gemini here, and Codex over Claude further down.
  EXPECT_EQ(KindOf(empty, "Gemini and Claude"), "claude");
  EXPECT_EQ(KindOf(deep), "codex");
  // The layout check is strict about case: the same tree as above with a file name in capitals is
  // not recognised.
  EXPECT_EQ(KindOf(capitals), "auto");
  EXPECT_EQ(KindOf(projects), "claude");
  EXPECT_EQ(KindOf(flat_claude), "claude");  // by the word in its path
  // The layout of a Claude folder is not enough by itself; without the word "claude" the kind
  // stays open. The next check adds the word through the provider's type and gets "claude".
  EXPECT_EQ(KindOf(neutral_projects), "auto");
  EXPECT_EQ(KindOf(neutral_projects, "Work", "Claude"), "claude");
  EXPECT_EQ(KindOf(brain), "antigravity");
  EXPECT_EQ(KindOf(empty, "My CODEX"), "codex");
  EXPECT_EQ(KindOf(empty, "Codex and Claude"), "codex");
  // The provider's type says Antigravity while the path says Claude, and the type's kind is
  // chosen.
  EXPECT_EQ(KindOf(projects, "x", "antigravity-ide"), "antigravity");
  EXPECT_EQ(KindOf(empty), "auto");
}

TEST_F(DetectionTest, DispatchRunsTheDetectedReader) {
  const fs::path codex_in_brain = Logs() / "antigravity-export";
  testing::WriteFile(codex_in_brain / "rollout-a.jsonl", Jsonl({CodexUser("hi")}));
  auto antigravity = ImportAs(codex_in_brain, "Logs", "other");
  ASSERT_TRUE(antigravity) << antigravity.error().message;
  EXPECT_EQ(antigravity->kind, ProviderKind::kAntigravity);
  // The word in the path picks the Antigravity reader although the folder holds a Codex file. That
  // reader finds no session, which is a success with 0, and no other reader is tried.
  EXPECT_EQ(antigravity->imported, 0);

  const fs::path deeper = Logs() / "projects";
  testing::WriteFile(deeper / "a/b/c/deep.jsonl", Jsonl({RoleLine("user", "deep")}));
  auto claude = ImportAs(deeper, "Work", "claude");
  ASSERT_TRUE(claude) << claude.error().message;
  EXPECT_EQ(claude->kind, ProviderKind::kClaude);
  EXPECT_EQ(claude->imported, 1);

  const fs::path gemini = Logs() / "gemini-home/tmp";
  testing::WriteFile(gemini / "shop/chats/session-2026-03-01T10-00-abcd1234.jsonl",
                     Jsonl({R"({"sessionId":"abcd1234","projectHash":"h"})",
                            R"({"id":"u","timestamp":"2026-03-01T10:00:00Z","type":"user",)"
                            R"("content":"hi"})"}));
  auto gemini_result = ImportAs(gemini, "Logs", "other");
  ASSERT_TRUE(gemini_result) << gemini_result.error().message;
  EXPECT_EQ(gemini_result->kind, ProviderKind::kGemini);
  EXPECT_EQ(gemini_result->imported, 1);
  EXPECT_EQ(StoredContents("gemini-abcd1234"), std::vector<std::string>{"hi"});

  const fs::path empty = Logs() / "nothing";
  fs::create_directories(empty);
  // When nothing points to a kind the import is an error, unlike a known kind whose folder holds
  // no sessions.
  EXPECT_EQ(ImportAs(empty, "Logs", "other").error().message,
            "no supported chat store found at " + empty.string());
  // A path of spaces alone counts as missing.
  EXPECT_EQ(ImportAs("  ", "Logs", "other").error().message, "path is required");
}

TEST_F(DetectionTest, AProjectFolderImportsItsOwnCodexSessions) {
  const fs::path project = Logs() / "Shop";
  fs::create_directories(project);
  const fs::path sessions = home_ / ".codex/sessions/2025/01/15";
  // The session's cwd differs from the project folder in case only, "shop" against "Shop", and
  // must still match.
  const std::string lowered = (Logs() / "shop").string();
  testing::WriteFile(sessions / "rollout-mine.jsonl",
                     Jsonl({CodexMetaLine("mine", lowered), CodexUser("in the project")}));
  testing::WriteFile(sessions / "rollout-other.jsonl",
                     Jsonl({CodexMetaLine("other", "/elsewhere"), CodexUser("elsewhere")}));
  // Written by hand because CodexMetaLine always adds a cwd. A session that does not say where it
  // ran cannot be tied to the project and is left out.
  testing::WriteFile(
      sessions / "rollout-nocwd.jsonl",
      Jsonl({R"({"type":"session_meta","payload":{"id":"nocwd"}})", CodexUser("x")}));

  auto result = ImportAs(project, "Shop", "other");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->kind, ProviderKind::kCodex);
  EXPECT_EQ(result->imported, 1);
  // The result names the folder that was asked for, not the sessions folder below HOME that was
  // actually read.
  EXPECT_EQ(result->path, project.string());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ((StoredContents("codex-mine")), std::vector<std::string>{"in the project"});
}

}  // namespace
}  // namespace tessera::importer

namespace tessera::importer {
namespace {

TEST(ImportResultJson, KeysInFieldOrder) {
  base::JsonWriter writer;
  WriteJson(writer, ImportResult{ProviderKind::kCodex, 3, "/home/dev/<logs>", 2, 1});
  EXPECT_EQ(*std::move(writer).Take(),
            R"({"provider_kind":"codex","imported":3,"path":"/home/dev/\u003clogs\u003e",)"
            R"("updated":2,"failed":1})");
}

}  // namespace
}  // namespace tessera::importer
