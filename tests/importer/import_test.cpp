// Writing sessions into the store: first imports, later syncs of grown and
// unchanged files, failures, imports running at the same time, and the
// detection of a folder's kind.

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "fixture.h"
#include "importer/importer.h"
#include "importer/paths.h"

namespace tessera {
namespace {

using testing::appendFile;
using testing::jsonl;
using testing::LogCapture;
namespace fs = std::filesystem;

std::string codexMeta(const std::string& id, const std::string& cwd = "/w/shop") {
  return R"({"timestamp":"2025-01-15T10:00:00Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"("}})";
}

std::string codexUser(const std::string& text) {
  return testing::codexEvent('"' + text + '"');
}

std::string codexAssistant(const std::string& text) {
  return testing::codexReply("assistant", R"([{"type":"output_text","text":")" + text + R"("}])");
}

std::string roleLine(const std::string& role, const std::string& text) {
  return R"({"role":")" + role + R"(","content":")" + text +
         R"(","timestamp":"2025-01-15T11:00:00Z"})";
}

std::string claudeLine(const std::string& role, const std::string& text) {
  return R"({"type":")" + role + R"(","message":{"role":")" + role + R"(","content":")" + text +
         R"("},"timestamp":"2025-01-15T11:00:00Z"})";
}

std::string antigravityLine(const std::string& source, const std::string& text) {
  return testing::antigravityLine(source, '"' + text + '"', "2025-01-15T12:00:00Z");
}

class ImportTest : public testing::StoreFixture {
 protected:
  Result<int64_t> run(Result<int64_t> (*reader)(db::Store&, const std::string&, const std::string&),
                      const fs::path& folder) {
    return reader(*store_, folder.string(), provider_.ID);
  }

  int64_t imported(Result<int64_t> (*reader)(db::Store&, const std::string&, const std::string&),
                   const fs::path& folder) {
    auto count = run(reader, folder);
    EXPECT_TRUE(count) << count.error().message;
    return count ? *count : -1;
  }

  // Makes every insert of a message with this content fail.
  void poison(const std::string& content) {
    ASSERT_TRUE(
        store_->Exec("CREATE TRIGGER poison BEFORE INSERT ON messages WHEN new.content = '" +
                     content + "' BEGIN SELECT RAISE(ABORT, 'poisoned message'); END"));
  }
  void cure() { ASSERT_TRUE(store_->Exec("DROP TRIGGER poison")); }
};

TEST_F(ImportTest, CodexSessionIdsReposAndRows) {
  const fs::path folder = logs() / "sessions";
  testing::writeFile(
      folder / "2025/01/15/rollout-abc.jsonl",
      jsonl({codexMeta("abc"), codexUser("first question"), codexAssistant("answer")}));
  testing::writeFile(folder / "2025/01/15/rollout-x.jsonl", jsonl({codexUser("no metadata id")}));
  testing::writeFile(folder / "2025/01/15/rollout-quiet.jsonl",
                     jsonl({codexMeta("quiet"), R"({"type":"turn_context","payload":{}})"}));
  EXPECT_EQ(imported(ImportCodexSessions, folder), 2);

  auto abc = db::GetConversation(*store_, "codex-abc");
  ASSERT_TRUE(abc) << abc.error().message;
  EXPECT_EQ(abc->Repo, "shop");
  EXPECT_EQ(abc->Title, "first question");
  EXPECT_EQ(abc->Status, "active");
  EXPECT_EQ(abc->MessageCount, 2);
  EXPECT_EQ(abc->SourceLines, 3);
  EXPECT_EQ(abc->TokenCount, 3 + 1);
  EXPECT_EQ(abc->SourceFile, (folder / "2025/01/15/rollout-abc.jsonl").string());
  EXPECT_EQ(*FormatRfc3339(abc->StartedAt), "2025-01-15T10:30:00Z");
  EXPECT_EQ(*FormatRfc3339(abc->LastMessageAt), "2025-01-15T10:31:00Z");
  auto unnamed = db::GetConversation(*store_, "codex-rollout-x");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->Repo, "codex");
  // A file of metadata alone is not stored at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'answer'"), 1);
}

// Each reader on a grown file: the conversation row is refreshed and exactly
// the appended messages are added, in file order; the count and the log
// lines follow the reader.
TEST_F(ImportTest, GrownFilesGetExactlyTheirNewMessages) {
  const fs::path codex = logs() / "codex";
  const fs::path codex_file = codex / "rollout-grow.jsonl";
  testing::writeFile(codex_file,
                     jsonl({codexMeta("grow"), codexUser("one"), codexAssistant("two")}));
  const fs::path claude = logs() / "claude";
  const fs::path claude_file = claude / "project" / "grow.jsonl";
  testing::writeFile(claude_file, jsonl({claudeLine("user", "one"), roleLine("assistant", "two")}));
  const fs::path brain = logs() / "brain";
  const fs::path overview = brain / "grow/.system_generated/logs/overview.txt";
  testing::writeFile(
      overview, jsonl({antigravityLine("USER_EXPLICIT", "one"), antigravityLine("MODEL", "two")}));
  EXPECT_EQ(imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 1);
  EXPECT_EQ(imported(ImportAntigravityBrain, brain), 1);

  appendFile(codex_file, jsonl({"", codexUser("three"), codexAssistant("four")}));
  appendFile(claude_file,
             jsonl({"{broken", claudeLine("user", "three"), roleLine("assistant", "four")}));
  appendFile(overview,
             jsonl({antigravityLine("USER_EXPLICIT", "three"), antigravityLine("MODEL", "four")}));
  LogCapture log;
  EXPECT_EQ(imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 1);
  EXPECT_EQ(imported(ImportAntigravityBrain, brain), 0);
  EXPECT_EQ(log.text().find("Imported conversation"), std::string::npos);

  const std::vector<std::string> all = {"one", "two", "three", "four"};
  for (const auto& [id, lines] : std::vector<std::pair<std::string, int64_t>>{
           {"codex-grow", 6}, {"claude-grow", 5}, {"grow", 4}}) {
    EXPECT_EQ((storedContents(id)), all) << id;
    auto c = db::GetConversation(*store_, id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->MessageCount, 4) << id;
    EXPECT_EQ(c->SourceLines, lines) << id;
    EXPECT_EQ(c->Title, "one") << id;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 12);

  // Nothing new: nothing written, however often.
  EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ(imported(ImportAntigravityBrain, brain), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 12);
}

TEST_F(ImportTest, ClaudeIdsAndReposComeFromTheFilesPlace) {
  const fs::path claude = logs() / "claude";
  testing::writeFile(claude / "Session-ABC.JSONL", jsonl({roleLine("user", "top level")}));
  testing::writeFile(claude / "node_modules/pkg/hidden.jsonl", jsonl({roleLine("user", "no")}));
  testing::writeFile(claude / "a/b/c/deep.jsonl", jsonl({roleLine("assistant", "deep")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 2);
  auto top = db::GetConversation(*store_, "claude-Session-ABC");
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->Repo, "claude");
  EXPECT_EQ(top->Title, "top level");
  auto deep = db::GetConversation(*store_, "claude-deep");
  ASSERT_TRUE(deep) << deep.error().message;
  EXPECT_EQ(deep->Repo, "c");
  EXPECT_EQ(deep->Title, "Untitled Session");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 2);
}

TEST_F(ImportTest, AFileWhoseLineCountDidNotGrowIsLeftAlone) {
  const fs::path claude = logs() / "claude";
  const fs::path file = claude / "p" / "same.jsonl";
  testing::writeFile(file, jsonl({roleLine("user", "original")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 1);
  testing::writeFile(file, jsonl({roleLine("user", "rewritten, same length")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ((storedContents("claude-same")), std::vector<std::string>{"original"});
}

TEST_F(ImportTest, AFailedMessageWriteLeavesNothingAndIsRetried) {
  const fs::path codex = logs() / "codex";
  testing::writeFile(codex / "rollout-s.jsonl",
                     jsonl({codexMeta("s"), codexUser("fine"), codexAssistant("poison")}));
  poison("poison");
  {
    LogCapture log;
    EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.text().find(
                  "Warning: failed to insert Codex message: constraint failed: poisoned message"),
              std::string::npos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);

  cure();
  EXPECT_EQ(imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ((storedContents("codex-s")), (std::vector<std::string>{"fine", "poison"}));

  // The same on a grown file: the refresh is undone with the failed insert.
  appendFile(codex / "rollout-s.jsonl", jsonl({codexUser("poison")}));
  poison("poison");
  EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
  auto c = db::GetConversation(*store_, "codex-s");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SourceLines, 3);
  EXPECT_EQ(c->MessageCount, 2);
  cure();
  EXPECT_EQ(imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ((storedContents("codex-s")), (std::vector<std::string>{"fine", "poison", "poison"}));
}

TEST_F(ImportTest, AFailedGateReadSkipsTheSessionUntilTheNextSync) {
  const fs::path codex = logs() / "codex";
  testing::writeFile(codex / "rollout-s.jsonl", jsonl({codexMeta("s"), codexUser("hello")}));
  ASSERT_TRUE(store_->Exec("ALTER TABLE conversations RENAME TO conversations_away"));
  {
    LogCapture log;
    EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.text().find("Warning: failed to upsert Codex conversation codex-s: "),
              std::string::npos);
  }
  ASSERT_TRUE(store_->Exec("ALTER TABLE conversations_away RENAME TO conversations"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(imported(ImportCodexSessions, codex), 1);
  EXPECT_EQ(storedContents("codex-s"), std::vector<std::string>{"hello"});
}

TEST_F(ImportTest, ReaderWarningsForFailedSessions) {
  const fs::path brain = logs() / "brain";
  testing::writeFile(brain / "s1/.system_generated/logs/overview.txt",
                     jsonl({antigravityLine("MODEL", "poison")}));
  const fs::path unreadable = brain / "s2/.system_generated/logs/overview.txt";
  fs::create_directories(unreadable.parent_path());
  fs::create_symlink(unreadable, unreadable);  // exists, but cannot be opened
  poison("poison");
  LogCapture log;
  EXPECT_EQ(imported(ImportAntigravityBrain, brain), 0);
  const std::string lines = log.text();
  EXPECT_NE(lines.find("Warning: failed to insert message: constraint failed: poisoned message"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Warning: failed to parse " + unreadable.string() + ": "), std::string::npos)
      << lines;
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);
}

TEST_F(ImportTest, CodexWarnsAboutFilesItCannotParse) {
  const fs::path codex = logs() / "codex";
  const fs::path file = codex / "rollout-long.jsonl";
  testing::writeFile(file, jsonl({codexUser("kept?"), codexUser(std::string(8 << 20, 'x'))}));
  for (int run = 0; run < 2; ++run) {
    LogCapture log;
    EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
    EXPECT_NE(log.text().find("Warning: failed to parse Codex session " + file.string() + ": "),
              std::string::npos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(ImportTest, AnEmptyAntigravityLogIsStoredWithoutMessages) {
  const fs::path brain = logs() / "brain";
  testing::writeFile(brain / "empty/.system_generated/logs/overview.txt",
                     jsonl({antigravityLine("MODEL", ""), antigravityLine("USER_EXPLICIT", " ")}));
  testing::writeFile(brain / "plain-file.txt", "x");
  fs::create_directories(brain / "no-log/.system_generated");
  LogCapture log;
  EXPECT_EQ(imported(ImportAntigravityBrain, brain), 1);
  EXPECT_NE(log.text().find("Imported conversation: Untitled Session (0 messages, 0 tokens)"),
            std::string::npos);
  auto c = db::GetConversation(*store_, "empty");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->MessageCount, 0);
  EXPECT_TRUE(c->StartedAt.IsZero());
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(run(ImportAntigravityBrain, logs() / "missing")
                .error()
                .message.rfind("cannot read brain directory: ", 0),
            0u);
}

TEST_F(ImportTest, ASessionOfAProviderThatIsGoneIsNotWritten) {
  const fs::path claude = logs() / "claude";
  testing::writeFile(claude / "p/a.jsonl", jsonl({roleLine("user", "hello")}));
  ASSERT_TRUE(db::DeleteProvider(*store_, provider_.ID));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

std::string pathHash(const std::string& path) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(path.data()), path.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return hex;
}

TEST_F(ImportTest, FilesSharingAnIdBecomeConversationsOfTheirOwn) {
  const fs::path claude = logs() / "claude";
  const fs::path first = claude / "alpha" / "session.jsonl";
  const fs::path second = claude / "beta" / "session.jsonl";
  testing::writeFile(second, jsonl({roleLine("user", "beta one")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 1);
  // A file found earlier in the walk does not take over the stored id.
  testing::writeFile(first, jsonl({roleLine("user", "alpha one")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 1);
  const std::string alpha_id = "claude-session-" + pathHash(first.string());
  EXPECT_EQ((storedContents("claude-session")), std::vector<std::string>{"beta one"});
  EXPECT_EQ((storedContents(alpha_id)), std::vector<std::string>{"alpha one"});

  appendFile(second, jsonl({roleLine("assistant", "beta two")}));
  appendFile(first, jsonl({roleLine("assistant", "alpha two")}));
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 2);
  EXPECT_EQ(imported(ImportClaudeProjects, claude), 0);
  EXPECT_EQ((storedContents("claude-session")), (std::vector<std::string>{"beta one", "beta two"}));
  EXPECT_EQ((storedContents(alpha_id)), (std::vector<std::string>{"alpha one", "alpha two"}));
  auto alpha = db::GetConversation(*store_, alpha_id);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->Repo, "alpha");
  EXPECT_EQ(alpha->SourceFile, first.string());
}

TEST_F(ImportTest, ACodexSessionIdInTwoRolloutFilesGivesTwoConversations) {
  const fs::path codex = logs() / "codex";
  const fs::path first = codex / "2025/01/15/rollout-a.jsonl";
  const fs::path fork = codex / "2025/01/16/rollout-b.jsonl";
  testing::writeFile(first, jsonl({codexMeta("same"), codexUser("original")}));
  testing::writeFile(fork, jsonl({codexMeta("same"), codexUser("forked")}));
  EXPECT_EQ(imported(ImportCodexSessions, codex), 2);
  EXPECT_EQ(imported(ImportCodexSessions, codex), 0);
  EXPECT_EQ(storedContents("codex-same"), std::vector<std::string>{"original"});
  EXPECT_EQ(storedContents("codex-same-" + pathHash(fork.string())),
            std::vector<std::string>{"forked"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(ImportTest, ImportsStartedTogetherStoreEachMessageOnce) {
  const fs::path codex = logs() / "codex";
  constexpr int kSessions = 40;
  constexpr int kMessagesEach = 50;
  for (int s = 0; s < kSessions; ++s) {
    std::vector<std::string> lines = {codexMeta("s" + std::to_string(s))};
    for (int m = 0; m < kMessagesEach; ++m)
      lines.push_back(codexUser("message " + std::to_string(m)));
    testing::writeFile(codex / ("rollout-" + std::to_string(s) + ".jsonl"), jsonl(lines));
  }
  for (int round = 0; round < 2; ++round) {
    int64_t counts[2] = {0, 0};
    std::atomic<int> ready = 0;
    const auto sync = [&](int i) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      counts[i] = *ImportCodexSessions(*store_, codex.string(), provider_.ID);
    };
    std::thread a(sync, 0), b(sync, 1);
    a.join();
    b.join();
    // Every session is written by exactly one of the two runs.
    EXPECT_EQ(counts[0] + counts[1], kSessions);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"),
              int64_t{kSessions} * kMessagesEach * (round + 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT conversation_id, content FROM messages "
                    "GROUP BY conversation_id, content HAVING COUNT(*) > 1)"),
              0);
    for (int s = 0; s < kSessions; ++s) {
      std::vector<std::string> more;
      for (int m = 0; m < kMessagesEach; ++m)
        more.push_back(codexUser("more " + std::to_string(m)));
      appendFile(codex / ("rollout-" + std::to_string(s) + ".jsonl"), jsonl(more));
    }
  }
}

class DetectionTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    home_ = scratch_.path() / "home";
    fs::create_directories(home_);
    home_setting_.emplace("HOME", home_.string());
  }
  void TearDown() override { home_setting_.reset(); }

  Result<ImportResult> importAs(const fs::path& folder, const std::string& name,
                                const std::string& type) {
    Provider p = provider_;
    p.DisplayName = name;
    p.ProviderType = type;
    return ImportProvider(*store_, folder.string(), p);
  }

  std::string kindOf(const fs::path& folder, const std::string& name = "Logs",
                     const std::string& type = "other") {
    Provider p = provider_;
    p.DisplayName = name;
    p.ProviderType = type;
    return DetectProviderKind(folder.string(), p);
  }

  fs::path home_;
  std::optional<testing::ScopedEnv> home_setting_;
};

TEST_F(DetectionTest, KindFromWordsThenLayout) {
  const fs::path deep = logs() / "store";
  testing::writeFile(deep / "2025/01/15/rollout-a.jsonl", jsonl({codexUser("hi")}));
  const fs::path capitals = logs() / "capitals";
  testing::writeFile(capitals / "2025/01/15/ROLLOUT-A.JSONL", jsonl({codexUser("hi")}));
  const fs::path projects = logs() / "my-claude-projects";
  testing::writeFile(projects / "p/s.jsonl", jsonl({roleLine("user", "hi")}));
  const fs::path flat_claude = logs() / "claude-flat";
  testing::writeFile(flat_claude / "s.jsonl", jsonl({roleLine("user", "hi")}));
  const fs::path neutral_projects = logs() / "projects";
  testing::writeFile(neutral_projects / "p/s.jsonl", jsonl({roleLine("user", "hi")}));
  const fs::path brain = logs() / "brain";
  testing::writeFile(brain / "x/.system_generated/logs/overview.txt", "");
  const fs::path empty = logs() / "empty";
  fs::create_directories(empty);

  EXPECT_EQ(kindOf(deep), "codex");
  EXPECT_EQ(kindOf(capitals), "auto");
  EXPECT_EQ(kindOf(projects), "claude");
  EXPECT_EQ(kindOf(flat_claude), "claude");  // by the word in its path
  EXPECT_EQ(kindOf(neutral_projects), "auto");
  EXPECT_EQ(kindOf(neutral_projects, "Work", "Claude"), "claude");
  EXPECT_EQ(kindOf(brain), "antigravity");
  EXPECT_EQ(kindOf(empty, "My CODEX"), "codex");
  EXPECT_EQ(kindOf(empty, "Codex and Claude"), "codex");
  EXPECT_EQ(kindOf(projects, "x", "antigravity-ide"), "antigravity");
  EXPECT_EQ(kindOf(empty), "auto");
}

TEST_F(DetectionTest, DispatchRunsTheDetectedReader) {
  const fs::path codex_in_brain = logs() / "antigravity-export";
  testing::writeFile(codex_in_brain / "rollout-a.jsonl", jsonl({codexUser("hi")}));
  auto antigravity = importAs(codex_in_brain, "Logs", "other");
  ASSERT_TRUE(antigravity) << antigravity.error().message;
  EXPECT_EQ(antigravity->ProviderKind, "antigravity");
  EXPECT_EQ(antigravity->Imported, 0);

  const fs::path deeper = logs() / "projects";
  testing::writeFile(deeper / "a/b/c/deep.jsonl", jsonl({roleLine("user", "deep")}));
  auto claude = importAs(deeper, "Work", "claude");
  ASSERT_TRUE(claude) << claude.error().message;
  EXPECT_EQ(claude->ProviderKind, "claude");
  EXPECT_EQ(claude->Imported, 1);

  const fs::path empty = logs() / "nothing";
  fs::create_directories(empty);
  EXPECT_EQ(importAs(empty, "Logs", "other").error().message,
            "no supported chat store found at " + empty.string());
  EXPECT_EQ(importAs("  ", "Logs", "other").error().message, "path is required");
}

TEST_F(DetectionTest, AProjectFolderImportsItsOwnCodexSessions) {
  const fs::path project = logs() / "Shop";
  fs::create_directories(project);
  const fs::path sessions = home_ / ".codex/sessions/2025/01/15";
  const std::string lowered = (logs() / "shop").string();
  testing::writeFile(sessions / "rollout-mine.jsonl",
                     jsonl({codexMeta("mine", lowered), codexUser("in the project")}));
  testing::writeFile(sessions / "rollout-other.jsonl",
                     jsonl({codexMeta("other", "/elsewhere"), codexUser("elsewhere")}));
  testing::writeFile(
      sessions / "rollout-nocwd.jsonl",
      jsonl({R"({"type":"session_meta","payload":{"id":"nocwd"}})", codexUser("x")}));

  auto result = importAs(project, "Shop", "other");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->ProviderKind, "codex");
  EXPECT_EQ(result->Imported, 1);
  EXPECT_EQ(result->Path, project.string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ((storedContents("codex-mine")), std::vector<std::string>{"in the project"});
}

}  // namespace
}  // namespace tessera

namespace tessera {
namespace {

TEST(ImportResultJson, KeysInFieldOrder) {
  JsonWriter writer;
  WriteJson(writer, ImportResult{"codex", 3, "/home/dev/<logs>"});
  EXPECT_EQ(*std::move(writer).Take(),
            R"({"provider_kind":"codex","imported":3,"path":"/home/dev/\u003clogs\u003e"})");
}

}  // namespace
}  // namespace tessera
