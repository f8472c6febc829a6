// Imports of the published session logs in the shared samples folder, laid
// out as each agent lays out its own folder.

#include <gtest/gtest.h>

#include <map>

#include "fixture.h"
#include "importer/importer.h"
#include "importer/paths.h"

namespace tessera::importer {
namespace {

using testing::LogCapture;

const std::string kSamples = importer::CleanPath(TESSERA_SAMPLES_DIR);

struct Figures {
  int64_t users = 0;
  int64_t assistants = 0;
  std::string title;
  std::string repo;
  int64_t others = 0;  // neither user nor assistant
};

class SamplesTest : public testing::StoreFixture {
 protected:
  ImportResult Import(const std::string& folder) {
    auto result = ImportProvider(*store_, folder, provider_);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : ImportResult{};
  }

  std::map<std::string, Figures> StoredFigures() {
    std::map<std::string, Figures> out;
    for (const db::Conversation& c : Conversations()) {
      Figures& f = out[c.id];
      f.title = c.title;
      f.repo = c.repo;
      for (const db::Message& m : MessagesOf(c.id)) {
        ++(m.role == "user" ? f.users : m.role == "assistant" ? f.assistants : f.others);
      }
      EXPECT_EQ(c.message_count, f.users + f.assistants + f.others) << c.id;
      EXPECT_EQ(c.provider_id, provider_.id);
    }
    return out;
  }

  void ExpectFigures(const std::map<std::string, Figures>& expected) {
    const auto actual = StoredFigures();
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [id, want] : expected) {
      ASSERT_TRUE(actual.contains(id)) << id;
      const Figures& got = actual.at(id);
      EXPECT_EQ(got.users, want.users) << id;
      EXPECT_EQ(got.assistants, want.assistants) << id;
      EXPECT_EQ(got.title, want.title) << id;
      EXPECT_EQ(got.repo, want.repo) << id;
      EXPECT_EQ(got.others, want.others) << id;
    }
  }

  // A second import of the same folder finds nothing new.
  void ExpectResyncAddsNothing(const std::string& folder) {
    const int64_t messages = Count("SELECT COUNT(*) FROM messages");
    EXPECT_EQ(Import(folder).imported, 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), messages);
  }
};

TEST_F(SamplesTest, CodexRollouts) {
  const std::string folder = kSamples + "/codex/sessions";
  const ImportResult result = Import(folder);
  EXPECT_EQ(result.kind, ProviderKind::kCodex);
  EXPECT_EQ(result.imported, 5);
  EXPECT_EQ(result.path, folder);
  ExpectFigures({
      {"codex-019b64e5-57fa-7463-b644-fba7e456f905",
       {1, 0, "can you analyse the MD files in this directory and determine if the info we have...",
        "homelab-migration"}},
      {"codex-019c8bfe-ec25-79e0-97d7-bda6a9c575ff",
       {1, 6, "[REDACTED_MESSAGE len=98 sha=c002ff99]", "ea96e59ed9"}},
      {"codex-019c8a4c-ed82-79a1-aa28-7738fc5ab61a",
       {3, 30, "[REDACTED_MESSAGE len=516 sha=05857781]", "fa3f7eaace"}},
      {"codex-11111111-1111-4111-8111-111111111111",
       {1, 1, "List the synthetic files.", "synthetic-project"}},
      // Later session_meta lines replace the id and working folder.
      {"codex-[trimmed for fixture]", {3, 1, "List the files", "[trimmed for fixture]"}},
  });
  const auto first = db::GetConversation(*store_, "codex-019b64e5-57fa-7463-b644-fba7e456f905");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title.size(), 83u);
  EXPECT_TRUE(first->title.ends_with("..."));
  EXPECT_EQ(first->source_lines, 11);
  ExpectResyncAddsNothing(folder);
}

TEST_F(SamplesTest, ClaudeProjectLogsGiveTheirMessages) {
  const std::string folder = kSamples + "/claude/projects";
  const ImportResult result = Import(folder);
  EXPECT_EQ(result.kind, ProviderKind::kClaude);
  EXPECT_EQ(result.imported, 3);
  ExpectFigures({
      // Two "Caveat: ..." lines are Claude Code's own (isMeta); each reply's
      // text and tool call lines are one message.
      {"claude-3a7770b4-aba3-46dd-b677-8fc2d71d4e06",
       {7, 9, "look at ~/.claude/projects I need you to do pwd and then move the claude-parser ...",
        "-Volumes-DevDisk-ai-projects-claude-parser"}},
      {"claude-test-session-id", {2, 2, "Create a hello world function", "-project"}},
      // Named by its last ai-title line; the compaction summary is kept apart
      // from the user's words, and so is tool output that carries a text.
      {"claude-ses_stage0_small", {6, 6, "Stage0 AI title", "-tmp", 1}},
  });
  // A file holding only a summary line gives nothing and is not stored.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations WHERE id = "
                  "'claude-4762e53b-7ca8-4464-9eac-d1816c343c50'"),
            0);
  const auto messages = MessagesOf("claude-test-session-id");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().content, "Create a hello world function");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE role = 'system' AND "
                  "msg_type = 'compact_summary' AND content = 'Summary of prior context.'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE content LIKE 'Caveat:%'"), 0);
  ExpectResyncAddsNothing(folder);
}

TEST_F(SamplesTest, AntigravityBrainFolders) {
  const std::string folder = kSamples + "/antigravity/brain";
  LogCapture log;
  const ImportResult result = Import(folder);
  const std::string lines = log.Text();
  EXPECT_EQ(result.kind, ProviderKind::kAntigravity);
  EXPECT_EQ(result.imported, 3);
  ExpectFigures({
      {"a1b2c3d4-0000-0000-0000-000000000001",
       {2, 2, "Help me refactor this TypeScript function to be more readable", "antigravity"}},
      {"agent-sessions-desktop-small",
       {1, 3, "Use your tools to list the files in /tmp/desk-probe, then read a.txt there and s...",
        "antigravity"}},
      {"agent-sessions-cli-small", {1, 15, "List the files.", "antigravity"}},
  });
  EXPECT_NE(lines.find("Imported conversation: Help me refactor this TypeScript function to be mo "
                       "(4 messages, "),
            std::string::npos)
      << lines;
  ExpectResyncAddsNothing(folder);
}

// The two published logs that were taken from transcript.jsonl files, read
// as transcripts: the same user turns, the model's steps as the assistant's,
// the system's steps and the steps of a trimmed source left out.
TEST_F(SamplesTest, AntigravityTranscripts) {
  namespace fs = std::filesystem;
  const fs::path brain = Logs() / "antigravity-cli" / "brain";
  for (const std::string name : {"agent-sessions-cli-small", "agent-sessions-desktop-small"}) {
    const fs::path logs = brain / name / ".system_generated/logs";
    fs::create_directories(logs);
    fs::copy_file(kSamples + "/antigravity/brain/" + name + "/.system_generated/logs/overview.txt",
                  logs / "transcript.jsonl");
  }
  const ImportResult result = Import(brain.string());
  EXPECT_EQ(result.kind, ProviderKind::kAntigravity);
  EXPECT_EQ(result.imported, 2);
  ExpectFigures({
      {"agent-sessions-desktop-small",
       {1, 3, "Use your tools to list the files in /tmp/desk-probe, then read a.txt there and s...",
        "antigravity"}},
      {"agent-sessions-cli-small", {1, 10, "List the files.", "antigravity"}},
  });
  ExpectResyncAddsNothing(brain.string());
}

}  // namespace
}  // namespace tessera::importer
