// Codex rollouts as Codex writes them today: paginated threads (user turns as
// "UserMessage" items), rollouts compressed to .jsonl.zst, and a thread that
// keeps being one conversation when Codex compresses or archives its file.

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <iterator>

#include "fixture.h"
#include "importer/importer.h"
#include "importer/paths.h"
#include "importer/readers.h"

namespace tessera::importer {
namespace {

using testing::AppendFile;
using testing::Jsonl;
using testing::LogCapture;
using testing::WriteFile;
namespace fs = std::filesystem;

// The same id sits in the file name and in the session_meta line, and stored ids are expected as
// "codex-" plus this value. Changing it in one place alone would make the name and the metadata
// disagree.
constexpr char kThread[] = "019fc8be-3658-7ca3-9e29-0a1b2c3d4e5f";
const std::string kRolloutName = std::string("rollout-2026-08-03T10-48-56-") + kThread + ".jsonl";

// A test that needs a second thread passes that thread's id and puts the same id in its file name.
// The cwd stays fixed, and the expected repo "shop" is its last folder.
std::string Meta(const std::string& id = kThread) {
  return R"({"timestamp":"2026-08-03T10:48:56.100Z","type":"session_meta","payload":{"id":")" +
         id + R"(","timestamp":"2026-08-03T10:48:56Z","cwd":"/home/dev/shop","originator":"codex_cli_rs","cli_version":"0.150.0","source":"cli"}})";
}

// An item_completed event; `item` is a JSON object.
std::string ItemLine(const std::string& item, const std::string& time = "2026-08-03T10:49:00Z") {
  // `item` goes in unquoted and unescaped, so it has to be valid JSON by itself. The thread, turn
  // and ordinal values are the same for each call, so they can't tell two events apart.
  return R"({"timestamp":")" + time +
         R"(","ordinal":3,"type":"event_msg","payload":{"type":"item_completed","thread_id":"t1","turn_id":"u1","item":)" +
         item + R"(,"started_at_ms":0,"completed_at_ms":0}})";
}

// A UserMessage item of text parts (each a JSON string) and an image.
std::string UserItem(const std::vector<std::string>& texts,
                     const std::string& time = "2026-08-03T10:49:00Z") {
  // Each text part ends in a comma and the image comes last without one, so the array stays valid
  // JSON for any number of texts, even none. The image is expected to add nothing to the turn's
  // text.
  std::string parts;
  for (const auto& text : texts) {
    parts += R"({"type":"text","text":)" + text + R"(,"text_elements":[]},)";
  }
  parts += R"({"type":"local_image","path":"/tmp/shot.png"})";
  // The id is "m1" for each item made here, so two turns with the same words also share an id.
  // Tests that expect both turns therefore rule out telling them apart by item id.
  return ItemLine(R"({"type":"UserMessage","id":"m1","client_id":"cli","content":[)" + parts + "]}",
                  time);
}

// The text is wrapped in quotes but not escaped. A quote, backslash or newline in it must already
// be written as a JSON escape.
std::string UserEvent(const std::string& text) {
  return testing::CodexEvent('"' + text + '"');
}

// The text is not escaped here either, which is why the environment_context line in
// PaginatedThread() spells its newline as "\\n": the JSON then holds \n. Roles other than
// "assistant", such as "developer", get input_text parts.
std::string Reply(const std::string& role, const std::string& text) {
  const std::string part = role == "assistant" ? "output_text" : "input_text";
  return testing::CodexReply(role, R"([{"type":")" + part + R"(","text":")" + text + R"("}])");
}

// A paginated thread of two turns, written from the shapes Codex uses.
std::vector<std::string> PaginatedThread() {
  // Of these 17 lines four become messages: the sixth (only its second text part), the twelfth,
  // the fifteenth and the last. The rest cover what must be skipped yet still counted: injected
  // context, a user response_item repeating a turn, tool calls, unknown types and a UserMessage
  // whose content is no list. Other tests rely on the positions (16 whole lines before "Done.", 19
  // after two more, the first 6 as a shorter file), so adding or moving a line means updating
  // those numbers.
  return {
      Meta(),
      R"({"timestamp":"2026-08-03T10:48:56.200Z","type":"turn_context","payload":{"cwd":"/home/dev/shop","model":"gpt-5.5-codex","approval_policy":"on-request"}})",
      Reply("developer", "<permissions instructions>sandboxed</permissions instructions>"),
      Reply("user", "<environment_context>\\n  <cwd>/home/dev/shop</cwd>\\n</environment_context>"),
      UserItem({R"("<environment_context>\n  <cwd>/home/dev/shop</cwd>\n</environment_context>")"}),
      UserItem({R"("# AGENTS.md instructions for /home/dev/shop\n\n<INSTRUCTIONS>be brief</INSTRUCTIONS>")",
                R"("Fix the   login\nbug")"}),
      Reply("user", "Fix the login bug"),
      ItemLine(R"({"type":"AgentMessage","id":"a1","content":[{"type":"Text","text":"Looking."}],"phase":"commentary"})"),
      ItemLine(R"({"type":"Reasoning","id":"r1","summary_text":[],"raw_content":[]})"),
      R"({"timestamp":"2026-08-03T10:49:02Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})",
      ItemLine(R"({"type":"CommandExecution","id":"x1","command":["ls"],"status":"completed","stdout":"a.ts"})"),
      Reply("assistant", "The bug is in auth.ts."),
      R"({"timestamp":"2026-08-03T10:49:05Z","type":"world_state","payload":{"anything":1}})",
      ItemLine(R"({"type":"FutureThing","id":"f1"})"),
      UserItem({R"("Now add a test.")", R"("Keep it small.")"}, "2026-08-03T10:50:00Z"),
      ItemLine(R"({"type":"UserMessage","id":"m3","content":"not a list"})"),
      Reply("assistant", "Done."),
  };
}

// Makes one complete zstd frame. Calling it on two pieces and joining the results gives a file of
// two frames, which the tests use to place frame borders where they want them.
std::string Compress(const std::string& plain, int level = 3) {
  // The buffer starts at the worst-case size so that compression can't run out of room, even for
  // input that doesn't shrink, and is cut to the real size afterwards.
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  // On an error `size` holds an error code, a huge number when read as a length, so it must not
  // reach resize(). The caller gets an empty string and the test is already marked as failed.
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

// Holds just what the tests compare about a message. The defaulted operator== lets EXPECT_EQ
// compare whole vectors, so order and number of turns are checked along with the text.
struct Turn {
  std::string role;
  std::string content;
  bool operator==(const Turn&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Turn. Without it a failed comparison would print raw bytes instead of the role and text.
void PrintTo(const Turn& turn, std::ostream* os) {
  *os << turn.role << ": " << turn.content;
}

std::vector<Turn> TurnsOf(const std::vector<db::Message>& messages) {
  std::vector<Turn> turns;
  for (const auto& m : messages) turns.push_back({m.role, m.content});
  return turns;
}

// The first turn keeps its inner spaces and newline, while the title made from it has them
// collapsed to "Fix the login bug". The third joins the two text parts of one item with a blank
// line.
const std::vector<Turn> kPaginatedTurns = {
    {"user", "Fix the   login\nbug"},
    {"assistant", "The bug is in auth.ts."},
    {"user", "Now add a test.\n\nKeep it small."},
    {"assistant", "Done."},
};

std::vector<std::string> ContentsOf(const std::vector<Turn>& turns) {
  std::vector<std::string> contents;
  for (const auto& turn : turns) contents.push_back(turn.content);
  return contents;
}

class CodexRolloutTest : public testing::StoreFixture {
 protected:
  fs::path Sessions() const { return Logs() / ".codex/sessions"; }
  fs::path Dated() const { return Sessions() / "2026/08/03"; }
  fs::path Archived() const { return Logs() / ".codex/archived_sessions"; }

  // Returns how many files brought in something new, not how many conversations there are: two
  // files of one thread can give 2, and a file that was only moved or compressed gives 0. A failed
  // import gives -1, which matches no expected count.
  int64_t Sync(const fs::path& folder) {
    auto count = ImportCodexSessions(*store_, folder.string(), provider_.id);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  // For tests that expect exactly one conversation in the store. The check doesn't stop the test,
  // so an empty store yields a default Conversation rather than a call to front() on an empty
  // list.
  db::Conversation Only() {
    const auto all = Conversations();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? db::Conversation{} : all.front();
  }
};

TEST_F(CodexRolloutTest, PaginatedThreadsTakeUserTurnsFromUserMessageItems) {
  const fs::path file = Dated() / kRolloutName;
  WriteFile(file, Jsonl(PaginatedThread()));
  const CodexSession parsed = ParseCodexSession(file.string());
  ASSERT_FALSE(parsed.error);
  // Each line counts, also those that give no message. The importer stores this number as
  // source_lines, so it has to cover skipped lines too.
  EXPECT_EQ(parsed.lines, 17);
  EXPECT_EQ(TurnsOf(parsed.messages), kPaginatedTurns);
  // The time comes from the UserMessage line that gave the first turn, not from the session_meta
  // line at 10:48:56.
  EXPECT_EQ(parsed.messages[0].timestamp, *base::ParseRfc3339("2026-08-03T10:49:00Z"));

  EXPECT_EQ(Sync(Sessions()), 1);
  const db::Conversation stored = Only();
  EXPECT_EQ(stored.id, std::string("codex-") + kThread);
  EXPECT_EQ(stored.title, "Fix the login bug");
  EXPECT_EQ(stored.repo, "shop");
  EXPECT_EQ(stored.message_count, 4);
}

// A thread that holds both kinds of user turn (carried on under the other
// mode) keeps every turn once; a legacy rollout reads as it always did.
TEST_F(CodexRolloutTest, UserTurnsToldTwiceAreKeptOnce) {
  // An event and an item with the same text and no reply between them are one turn, in either
  // order. A pair uses up one of each: event, item, event, item of "go on" gives two turns, not
  // one or four. An assistant reply ends the pairing, so "again" on both sides of "ok" stays
  // twice. Two events don't pair with each other, so legacy "same", "same" stays two, and events
  // are not filtered for injected context as items are.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Turn> turns;
  } cases[] = {
      {"same words right after", {UserEvent("hi"), UserItem({R"("hi")"}), Reply("assistant", "yo")},
       {{"user", "hi"}, {"assistant", "yo"}}},
      {"item first", {UserItem({R"("hi")"}), UserEvent("hi")}, {{"user", "hi"}}},
      {"the same words in two turns, each told twice",
       {UserEvent("go on"), UserItem({R"("go on")"}), UserEvent("go on"), UserItem({R"("go on")"})},
       {{"user", "go on"}, {"user", "go on"}}},
      {"a reply between",
       {UserEvent("again"), Reply("assistant", "ok"), UserItem({R"("again")"})},
       {{"user", "again"}, {"assistant", "ok"}, {"user", "again"}}},
      {"legacy then paginated",
       {UserEvent("old turn"), Reply("assistant", "a"), UserItem({R"("new turn")"})},
       {{"user", "old turn"}, {"assistant", "a"}, {"user", "new turn"}}},
      {"legacy events repeat as they are",
       {UserEvent("<environment_context>x</environment_context>"), UserEvent("same"),
        UserEvent("same")},
       {{"user", "<environment_context>x</environment_context>"}, {"user", "same"},
        {"user", "same"}}},
      {"injected items only", {UserItem({R"("<user_instructions>x</user_instructions>")"})}, {}},
  };
  // The cases have no session_meta line and go through the parser alone, without the store, so
  // each pass can overwrite the same file and nothing carries over from the case before.
  for (const auto& c : cases) {
    const fs::path file = Logs() / "rollout-case.jsonl";
    WriteFile(file, Jsonl(c.lines));
    EXPECT_EQ(TurnsOf(ParseCodexSession(file.string()).messages), c.turns) << c.name;
  }
}

TEST_F(CodexRolloutTest, CompressedRolloutsReadAsTheirPlainText) {
  // Enough lines to take several reads of the decoder and the line buffer.
  std::vector<std::string> lines = PaginatedThread();
  // The texts alone come to about 2.4 MB. The number in each reply makes the turns distinct, so a
  // line lost, repeated or swapped at a buffer border shows up in the comparison.
  for (int i = 0; i < 4000; ++i) {
    lines.push_back(Reply("assistant", "reply " + std::to_string(i) + std::string(600, 'x')));
  }
  const std::string plain = Jsonl(lines);
  const fs::path plain_file = Logs() / "plain" / kRolloutName;
  WriteFile(plain_file, plain);
  // The plain reading is the yardstick: the compressed files must give the same line count and
  // turns, whatever those are.
  const CodexSession want = ParseCodexSession(plain_file.string());

  // A zstd file may hold several frames in a row. A decoder that stopped at the end of the first
  // one would return about half of the lines and still report no error.
  const size_t half = plain.size() / 2;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one frame", Compress(plain)},
      // Frames split inside a line, as concatenated output is.
      {"two frames", Compress(plain.substr(0, half)) + Compress(plain.substr(half), 9)},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, since both files must carry the same rollout name.
    const fs::path file = Logs() / c.name / (kRolloutName + ".zst");
    WriteFile(file, c.bytes);
    const CodexSession got = ParseCodexSession(file.string());
    EXPECT_FALSE(got.error) << c.name;
    EXPECT_FALSE(got.cut_short) << c.name;
    EXPECT_EQ(got.lines, want.lines) << c.name;
    EXPECT_EQ(TurnsOf(got.messages), TurnsOf(want.messages)) << c.name;
    EXPECT_EQ(got.meta.id, kThread) << c.name;
  }
}

TEST_F(CodexRolloutTest, PublishedRolloutsReadTheSameCompressed) {
  auto samples = FindFiles(std::string(TESSERA_SAMPLES_DIR) + "/codex", IsRolloutFile);
  // An empty sample folder has to fail here, because the loop below would otherwise pass without
  // checking a single file.
  ASSERT_TRUE(samples && !samples->empty());
  for (const std::string& sample : *samples) {
    // Binary mode keeps the bytes as they are on disk, so the packed copy holds exactly what the
    // parser reads from the sample. Text mode may translate line ends on some platforms.
    std::ifstream in(sample, std::ios::binary);
    const std::string plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const fs::path packed = Logs() / (fs::path(sample).filename().string() + ".zst");
    WriteFile(packed, Compress(plain));
    const CodexSession want = ParseCodexSession(sample);
    const CodexSession got = ParseCodexSession(packed.string());
    EXPECT_EQ(got.lines, want.lines) << sample;
    EXPECT_EQ(TurnsOf(got.messages), TurnsOf(want.messages)) << sample;
    EXPECT_EQ(got.meta.id, want.meta.id) << sample;
    EXPECT_EQ(got.meta.cwd, want.meta.cwd) << sample;
    EXPECT_FALSE(got.error || got.cut_short) << sample;
  }
}

TEST_F(CodexRolloutTest, ACompressedOnlyFolderIsCodexAndItsFilesAreImported) {
  WriteFile(Dated() / (kRolloutName + ".zst"), Compress(Jsonl(PaginatedThread())));
  EXPECT_TRUE(HasCodexSessions(Sessions().string()));
  // The ending is matched without regard to case, and .zst counts only behind .jsonl: a bare
  // "rollout-a.zst" is refused.
  EXPECT_TRUE(IsRolloutFile("/s/ROLLOUT-A.JSONL.ZST"));
  EXPECT_FALSE(IsRolloutFile("/s/rollout-a.zst"));
  EXPECT_EQ(Sync(Sessions()), 1);
  EXPECT_EQ(StoredContents(std::string("codex-") + kThread).size(), 4u);
}

// A file met while Codex is still compressing it: what is whole is stored,
// the unfinished line is not counted, and the finished file adds the rest.
TEST_F(CodexRolloutTest, ACutShortFrameKeepsItsWholeLinesUntilTheFileIsDone) {
  const std::string plain = Jsonl(PaginatedThread());
  const std::string whole = Compress(plain);
  const fs::path file = Dated() / (kRolloutName + ".zst");
  // zstd emits a block at a time; a short frame is one block, so the cut is
  // made in a frame of its own behind a finished one.
  const size_t split = plain.find(R"("Done.")");
  const std::string first = Compress(plain.substr(0, split - 40));
  const std::string second = Compress(plain.substr(split - 40));
  WriteFile(file, first + second.substr(0, second.size() - 5));

  const CodexSession cut = ParseCodexSession(file.string());
  // A frame that ends too early is told apart from broken data: `cut_short` is set and `error` is
  // not, so the importer warns but still stores what it has.
  EXPECT_FALSE(cut.error);
  ASSERT_TRUE(cut.cut_short);
  EXPECT_EQ(cut.lines, 16);
  EXPECT_EQ(cut.messages.size(), 3u);
  {
    // The inner block ends the capture before the later syncs, so the text holds messages from
    // this import only.
    LogCapture log;
    EXPECT_EQ(Sync(Sessions()), 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Warning: Codex session " + file.string() + " is cut short"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(Only().source_lines, 16);
  EXPECT_EQ(Only().message_count, 3);

  // The finished file is a single frame, so its bytes differ from those of the cut one well before
  // the end. Carrying on has to go by lines of decompressed text, not by a position in the file.
  WriteFile(file, whole);
  EXPECT_EQ(Sync(Sessions()), 1);
  EXPECT_EQ(Sync(Sessions()), 0);
  EXPECT_EQ(StoredContents(Only().id), ContentsOf(kPaginatedTurns));
  EXPECT_EQ(Only().source_lines, 17);
}

TEST_F(CodexRolloutTest, CorruptCompressedDataFailsTheFileWithAWarning) {
  std::string bytes = Compress(Jsonl(PaginatedThread()));
  bytes[0] = static_cast<char>(bytes[0] ^ 0xFF);  // no zstd frame begins here
  const fs::path file = Dated() / (kRolloutName + ".zst");
  WriteFile(file, bytes);
  LogCapture log;
  // One unreadable file doesn't fail the import: the result is 0 new files with a warning, not the
  // error that Sync() would turn into -1.
  EXPECT_EQ(Sync(Sessions()), 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Warning: failed to parse Codex session " + file.string() + ": zstd: "),
            std::string::npos)
      << text;
  // The failed file must not leave an empty conversation behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 0);
}

// Codex compresses a rollout idle for a week and deletes the plain file, and
// moves an archived thread, flat, to archived_sessions/. The conversation
// stays the one stored, follows its file, and its counts do not move.
TEST_F(CodexRolloutTest, CompressedAndArchivedFilesStayTheSameConversation) {
  const fs::path plain = Dated() / kRolloutName;
  WriteFile(plain, Jsonl(PaginatedThread()));
  EXPECT_EQ(Sync(Sessions()), 1);
  const db::Conversation first = Only();

  const fs::path compressed = Dated() / (kRolloutName + ".zst");
  const fs::path archived = Archived() / (kRolloutName + ".zst");
  const fs::path archived_plain = Archived() / kRolloutName;
  // The steps form a chain: each `from` is the `to` of the step before, so their order can't
  // change. The thread goes from sessions/ to archived_sessions/ and from plain to compressed and
  // back, with the same 17 lines throughout.
  const struct {
    const char* step;
    fs::path from, to;
    bool compress;
  } steps[] = {
      {"compressed", plain, compressed, true},
      {"archived", compressed, archived, false},
      {"renamed back to plain", archived, archived_plain, false},
  };
  for (const auto& s : steps) {
    const std::string bytes = s.compress ? Compress(Jsonl(PaginatedThread())) : "";
    if (s.compress) {
      WriteFile(s.to, bytes);
      fs::remove(s.from);
    } else if (s.to == archived_plain) {
      // The plain text is written anew, since renaming the .zst would leave compressed bytes under
      // a .jsonl name.
      WriteFile(s.to, Jsonl(PaginatedThread()));
      fs::remove(s.from);
    } else {
      fs::create_directories(s.to.parent_path());
      fs::rename(s.from, s.to);
    }
    // The result is 0 although the row changes: source_file follows the file, but no line is new.
    // From the second step on, the file lies outside the folder given here, so importing sessions/
    // has to look in the archived_sessions/ beside it as well.
    EXPECT_EQ(Sync(Sessions()), 0) << s.step;
    const db::Conversation now = Only();
    EXPECT_EQ(now.id, first.id) << s.step;
    EXPECT_EQ(now.source_file, s.to.string()) << s.step;
    EXPECT_EQ(now.source_lines, first.source_lines) << s.step;
    EXPECT_EQ(now.message_count, first.message_count) << s.step;
    EXPECT_EQ(now.title, first.title) << s.step;
    // Counts the whole table, so messages stored a second time under another conversation would
    // show here too.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 4) << s.step;
    // The gate now knows the file by its new path.
    EXPECT_EQ(Sync(Sessions()), 0) << s.step;
  }

  // An archived thread that grows still gets exactly its new lines.
  AppendFile(archived_plain, Jsonl({UserItem({R"("One more thing.")"}), Reply("assistant", "Sure.")}));
  EXPECT_EQ(Sync(Sessions()), 1);
  // The four messages from before the moves plus the two appended ones. Reading the file from its
  // start again would give more.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 6);
  EXPECT_EQ(StoredContents(first.id).back(), "Sure.");
}

// A Codex home given as the folder is read whole: live and archived threads.
TEST_F(CodexRolloutTest, ACodexHomeImportsLiveAndArchivedThreads) {
  const fs::path home = Logs() / ".codex";
  WriteFile(Dated() / kRolloutName, Jsonl(PaginatedThread()));
  const std::string archived_name = "rollout-2026-07-01T08-00-00-019fc8be-2222-7000-8000-000000000002.jsonl";
  WriteFile(Archived() / (archived_name + ".zst"),
            Compress(Jsonl({Meta("019fc8be-2222-7000-8000-000000000002"), UserItem({R"("old")"})})));
  EXPECT_TRUE(HasCodexSessions(home.string()));
  const ImportPlan plan = CodexPlan(home.string());
  // The plan keeps the home folder itself as root with no filter. Narrowing it to sessions/ would
  // leave out the archived thread.
  EXPECT_EQ(plan.root, home.string());
  EXPECT_EQ(plan.filter, "");
  EXPECT_EQ(Sync(home), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 2);
}

// While Codex resumes a compressed thread, its plain file grows beside the
// .zst: one conversation, read from whichever file has more lines.
TEST_F(CodexRolloutTest, PlainAndCompressedSideBySideAreOneConversation) {
  std::vector<std::string> lines = PaginatedThread();
  const fs::path compressed = Dated() / (kRolloutName + ".zst");
  const fs::path plain = Dated() / kRolloutName;
  WriteFile(compressed, Compress(Jsonl(lines)));
  EXPECT_EQ(Sync(Sessions()), 1);

  // The same lines in both: the stored file stays the one read.
  WriteFile(plain, Jsonl(lines));
  // With equal line counts the plain file must not take over, or the conversation could switch
  // between the two files without any new content.
  EXPECT_EQ(Sync(Sessions()), 0);
  EXPECT_EQ(Only().source_file, compressed.string());

  // The resumed plain file grows: the conversation follows it and gets
  // exactly the new turns, however often it is synced.
  AppendFile(plain, Jsonl({UserItem({R"("Resumed.")"}), Reply("assistant", "Back again.")}));
  EXPECT_EQ(Sync(Sessions()), 1);
  // The .zst still has 17 lines against 19 in the plain file. A second sync must neither go back
  // to it nor add the two new turns again.
  EXPECT_EQ(Sync(Sessions()), 0);
  const db::Conversation now = Only();
  EXPECT_EQ(now.source_file, plain.string());
  EXPECT_EQ(now.source_lines, 19);
  EXPECT_EQ(now.message_count, 6);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 6);

  // Both files from the start, the plain one shorter: still one conversation.
  ASSERT_TRUE(store_->Exec("DELETE FROM messages"));
  ASSERT_TRUE(store_->Exec("DELETE FROM conversations"));
  // `lines` lacks the two appended lines, and its first six end with the item that holds "Fix the
  // login\nbug". The plain file now gives one turn and the .zst all four.
  WriteFile(plain, Jsonl(std::vector<std::string>(lines.begin(), lines.begin() + 6)));
  EXPECT_EQ(Sync(Sessions()), 2);  // the plain file first, then the longer .zst
  EXPECT_EQ(Only().source_file, compressed.string());
  EXPECT_EQ(StoredContents(Only().id), ContentsOf(kPaginatedTurns));
}

// A paginated thread that grows gets exactly its new turns, also where the
// store holds it as an earlier reading left it: only its assistant turns,
// untitled (user turns were not read from UserMessage items then).
TEST_F(CodexRolloutTest, AGrownPaginatedThreadGetsExactlyItsNewTurns) {
  const std::vector<std::string> lines = PaginatedThread();
  const std::vector<std::string> more = {UserItem({R"("And the docs.")"}, "2026-08-03T11:00:00Z"),
                                         Reply("assistant", "Docs updated.")};
  const fs::path fresh = Dated() / kRolloutName;
  const std::string earlier_name = "rollout-2026-08-02T09-00-00-019fc8be-1111-7000-8000-000000000001.jsonl";
  const fs::path earlier = Dated() / earlier_name;
  WriteFile(fresh, Jsonl(lines));
  std::vector<std::string> earlier_lines = lines;
  // The copied thread needs its own id in the metadata to match its file name, or the two files
  // would both claim the first thread's id.
  earlier_lines[0] = Meta("019fc8be-1111-7000-8000-000000000001");
  WriteFile(earlier, Jsonl(earlier_lines));
  EXPECT_EQ(Sync(Sessions()), 2);
  const std::string earlier_id = "codex-019fc8be-1111-7000-8000-000000000001";
  // Rebuilds the earlier state by hand: the two user turns go, and the two assistant turns stay.
  ASSERT_TRUE(store_->Exec("DELETE FROM messages WHERE conversation_id = '" + earlier_id +
                           "' AND role = 'user'"));
  // The totals are set to match the two messages left, since the checks at the end compare them
  // with the messages table. source_lines is left at 17, so the old lines still count as read.
  ASSERT_TRUE(store_->Exec("UPDATE conversations SET message_count = 2, title = 'Untitled Session', "
                           "token_count = (SELECT SUM(token_count) FROM messages WHERE "
                           "conversation_id = '" + earlier_id + "') WHERE id = '" + earlier_id + "'"));

  AppendFile(fresh, Jsonl(more));
  AppendFile(earlier, Jsonl(more));
  EXPECT_EQ(Sync(Sessions()), 2);
  EXPECT_EQ(Sync(Sessions()), 0);
  std::vector<std::string> want = ContentsOf(kPaginatedTurns);
  want.insert(want.end(), {"And the docs.", "Docs updated."});
  EXPECT_EQ(StoredContents(std::string("codex-") + kThread), want);
  // Only the appended turns arrive. The user turns missing from the first 17 lines are not filled
  // in later, so this thread ends with four messages and the other with six.
  EXPECT_EQ(StoredContents(earlier_id),
            (std::vector<std::string>{"The bug is in auth.ts.", "Done.", "And the docs.",
                                      "Docs updated."}));
  for (const db::Conversation& c : Conversations()) {
    EXPECT_EQ(c.message_count, static_cast<int64_t>(StoredContents(c.id).size())) << c.id;
    EXPECT_EQ(c.token_count, Count("SELECT SUM(token_count) FROM messages WHERE conversation_id = '" +
                                   c.id + "'"))
        << c.id;
    // Both files have 17 + 2 lines, and the count is the same although the two conversations hold
    // different numbers of messages.
    EXPECT_EQ(c.source_lines, 19) << c.id;
  }
}

// Two rollouts that carry one session id (a fork repeats its parent's
// metadata) stay two conversations when one of them is compressed.
TEST_F(CodexRolloutTest, AForkStaysItsOwnConversationWhenCompressed) {
  const fs::path parent = Dated() / kRolloutName;
  const std::string fork_name = "rollout-2026-08-04T09-00-00-019fc8be-0000-7000-8000-00000000000f.jsonl";
  const fs::path fork = Dated() / fork_name;
  WriteFile(parent, Jsonl({Meta(), UserItem({R"("parent")"})}));
  // The fork's own metadata comes first and its parent's second. Letting the later line decide
  // would give the fork the parent's id and merge the two threads.
  WriteFile(fork, Jsonl({Meta("019fc8be-0000-7000-8000-00000000000f"), Meta(), UserItem({R"("parent")"}),
                         UserItem({R"("forked")"})}));
  EXPECT_EQ(Sync(Sessions()), 2);
  const auto before = Conversations();
  ASSERT_EQ(before.size(), 2u);

  WriteFile(Dated() / (fork_name + ".zst"), Compress(Jsonl({Meta("019fc8be-0000-7000-8000-00000000000f"),
                                                            Meta(), UserItem({R"("parent")"}),
                                                            UserItem({R"("forked")"})})));
  fs::remove(fork);
  EXPECT_EQ(Sync(Sessions()), 0);
  const auto after = Conversations();
  ASSERT_EQ(after.size(), 2u);
  // One message from the parent and two from the fork. The shared text "parent" is stored in both
  // and must not be merged across conversations.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 3);
  for (const auto& c : after) {
    // The rows are told apart by file, so their order doesn't matter. If the fork's row still
    // named the deleted .jsonl, it would land in the other branch and fail the id check there.
    if (c.source_file.ends_with(".zst")) {
      EXPECT_NE(c.id, std::string("codex-") + kThread);
      EXPECT_EQ(StoredContents(c.id), (std::vector<std::string>{"parent", "forked"}));
    } else {
      EXPECT_EQ(c.id, std::string("codex-") + kThread);
    }
  }
}

// The key depends on neither folder, compression nor letter case of the thread id, which lets a
// moved or compressed file be matched to its conversation. A name without a thread id falls back
// to the file name less its endings, so "/x/rollout-a.jsonl" and "/y/rollout-a.jsonl.ZST" both
// give "rollout-a".
TEST(CodexSessionKey, FromTheThreadInTheNameElseTheName) {
  const std::string uuid = "019fc8be-3658-7ca3-9e29-0a1b2c3d4e5f";
  EXPECT_EQ(CodexSessionKey("/a/sessions/2026/08/03/rollout-2026-08-03T10-48-56-" + uuid + ".jsonl"),
            uuid);
  EXPECT_EQ(CodexSessionKey("/a/archived_sessions/rollout-2026-08-03T10-48-56-019FC8BE-3658-7CA3-9E29-"
                            "0A1B2C3D4E5F.jsonl.zst"),
            uuid);
  EXPECT_EQ(CodexSessionKey("/x/rollout-a.jsonl"), "rollout-a");
  EXPECT_EQ(CodexSessionKey("/y/rollout-a.jsonl.ZST"), "rollout-a");
  EXPECT_NE(CodexSessionKey("/x/rollout-a.jsonl"), CodexSessionKey("/x/rollout-b.jsonl"));
}

}  // namespace
}  // namespace tessera::importer
