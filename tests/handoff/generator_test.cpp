/*
 * Seeds a conversation and its messages into a fresh store, runs Generator::Generate on it and
 * compares both the fields of the returned record and the Markdown held in its summary. The
 * fixture's helpers write the rows, and a counter they share gives the messages rising timestamps,
 * so rows must be stored in the order they are meant to be read. A conversation has to be seeded
 * before Generate is called with its id, since an unknown id is an error. The later tests also
 * change preferences, settings or the schema between seeding and generating, to show which of
 * these reach the document.
 */
#include "handoff/generator.h"

#include "../queries/test_store.h"
#include "compression/tokenizer.h"
#include "db/queries.h"
#include "seed.h"

namespace tessera::handoff {
namespace {

constexpr int64_t kMarch1At14 = 1740837909;  // 2025-03-01 14:05:09 UTC

// A store without memory-bank entries: the rules line says there are none and
// no preferences section follows.
constexpr std::string_view kClosingSections =
    "### Repository Rules\n"
    "No specific rules configured for this repo.\n";

class GeneratorTest : public db::StoreTest {
 protected:
  // The count is stored as given and is not tied to how many messages follow, so a test can make
  // the two disagree. The returned copy can be altered and seeded again under another id.
  db::Conversation StoreConversation(std::string id, int64_t message_count) {
    db::Conversation c;
    c.id = std::move(id);
    c.provider_id = "own-provider";
    c.repo = "tessera";
    c.title = "Fix the importer";
    c.started_at = base::UtcInstant(kMarch1At14);
    c.last_message_at = base::UtcInstant(kMarch1At14 + 600);
    c.status = "active";
    c.message_count = message_count;
    c.source_file = "/logs/" + c.id + ".jsonl";
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(tessera::testing::SeedConversation(*store_, c));
    return c;
  }
  void StoreMessage(const std::string& conversation, std::string role, std::string content,
                    int64_t tokens = 0) {
    db::Message m;
    m.conversation_id = conversation;
    m.role = std::move(role);
    m.content = std::move(content);
    m.msg_type = "text";
    // Each message falls one second after the one before, starting at 14:05:09, so no two in a
    // test share a timestamp.
    m.timestamp = base::UtcInstant(kMarch1At14 + next_second_++);
    m.token_count = tokens;
    ASSERT_TRUE(tessera::testing::SeedMessage(*store_, m));
  }

  // Returned after the insert so that a test can pass the entry's id on to UpdatePreference. An
  // empty repo makes the entry apply to every repository.
  db::Preference Keep(std::string category, std::string content, std::string repo) {
    db::Preference p;
    p.category = std::move(category);
    p.content = std::move(content);
    p.repo = std::move(repo);
    EXPECT_TRUE(db::AddPreference(*store_, p));
    return p;
  }

  int next_second_ = 0;
};

TEST_F(GeneratorTest, UnknownConversationFailsWithTheStoreErrorWrapped) {
  // An empty id gets no special treatment: it must fail exactly as an id the store does not hold.
  for (std::string_view id : {"missing", ""}) {
    auto handoff = Generator(*store_).Generate(id);
    ASSERT_FALSE(handoff) << id;
    EXPECT_EQ(handoff.error().message, "load conversation: sql: no rows in result set");
    // The kind has to survive the added "load conversation: " prefix, or callers could tell a
    // missing conversation from a broken store only by its text.
    EXPECT_EQ(handoff.error().kind, base::ErrorKind::kNoRows);
  }
}

TEST_F(GeneratorTest, MessagesThatCannotBeReadFailWithTheirOwnContext) {
  StoreConversation("c1", 1);
  // Dropped after the conversation is seeded, so loading the conversation still succeeds and the
  // failure can come only from the step that reads messages.
  ASSERT_TRUE(store_->Exec("DROP TABLE messages"));
  auto handoff = Generator(*store_).Generate("c1");
  ASSERT_FALSE(handoff);
  EXPECT_TRUE(handoff.error().message.starts_with("load messages: ")) << handoff.error().message;
  EXPECT_NE(handoff.error().message.find("no such table: messages"), std::string::npos);
}

TEST_F(GeneratorTest, ShortChatIsAnUnsavedCompletedRecordOfItsOwnProvider) {
  StoreConversation("c1", 0);
  StoreMessage("c1", "user", "Please fix the failing import test.");
  StoreMessage("c1", "assistant", "Fixed: the reader now skips blank lines.");
  StoreMessage("c1", "user", "Thanks, ship it.");

  auto handoff = Generator(*store_).Generate("c1");
  ASSERT_TRUE(handoff) << handoff.error().message;
  EXPECT_EQ(handoff->id, 0);
  EXPECT_EQ(handoff->from_conversation_id, "c1");
  EXPECT_EQ(handoff->to_provider_id, "own-provider");
  EXPECT_EQ(handoff->status, "completed");
  EXPECT_TRUE(handoff->to_conversation_id.empty());
  EXPECT_TRUE(handoff->git_diff.empty());
  EXPECT_TRUE(handoff->created_at.IsZero());
  EXPECT_EQ(handoff->compression_ratio, 0);
  // Equal counts and a ratio of 0 say that no tokens were saved on a chat this short.
  EXPECT_EQ(handoff->stage1_tokens, handoff->original_tokens);
  // Counted on the finished document with its headings, not on the messages that went in.
  EXPECT_EQ(handoff->final_tokens, compression::CountTokens(handoff->summary));

  const std::string& doc = handoff->summary;
  EXPECT_TRUE(doc.starts_with("## Session Handoff\n"));
  EXPECT_NE(doc.find("- Messages captured: 3\n"), std::string::npos);  // stored count was 0
  EXPECT_NE(doc.find("- Started: 2025-03-01T14:05:09Z\n"), std::string::npos);
  EXPECT_NE(doc.find("- Last message: 2025-03-01T14:15:09Z\n"), std::string::npos);
  EXPECT_NE(doc.find("- USER: Please fix the failing import test.\n"), std::string::npos);
  EXPECT_TRUE(doc.ends_with(kClosingSections)) << doc;
}

TEST_F(GeneratorTest, LongConversationKeepsStoredTokenCountsAndLocalOffsets) {
  db::Conversation c = StoreConversation("long", 40);
  c.id = "offset";
  c.source_file = "/logs/offset.jsonl";
  // The same instant seen from a fixed offset of 7200 seconds: 14:05:09 UTC must be printed as
  // 16:05:09+02:00 rather than turned back into UTC.
  c.started_at = base::Instant{kMarch1At14, 0, base::ZoneKind::kFixed, 7200, ""};
  ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));
  for (int i = 0; i < 6; ++i) {
    StoreMessage(
        "long", i % 2 ? "assistant" : "user",
        "Step " + std::to_string(i) + ": edited src/importer/reader.cpp and ran the tests.", 100);
  }
  auto handoff = Generator(*store_).Generate("long");
  ASSERT_TRUE(handoff) << handoff.error().message;
  EXPECT_EQ(handoff->original_tokens, 600);  // the stored counts, not a recount
  // The stored 40 is shown although only six messages exist, whereas the short chat's stored 0
  // gives way to its three real messages.
  EXPECT_NE(handoff->summary.find("- Messages captured: 40\n"), std::string::npos);
  EXPECT_EQ(handoff->summary.find("### Transcript"), std::string::npos);
  EXPECT_TRUE(handoff->summary.ends_with(kClosingSections));
  // The ratio is the share of tokens saved: a document of 150 tokens would give (600 - 150) / 600
  // = 0.75.
  EXPECT_DOUBLE_EQ(handoff->compression_ratio,
                   (600.0 - static_cast<double>(handoff->final_tokens)) / 600.0);

  auto shifted = Generator(*store_).Generate("offset");
  ASSERT_TRUE(shifted) << shifted.error().message;
  EXPECT_NE(shifted->summary.find("- Started: 2025-03-01T16:05:09+02:00\n"), std::string::npos)
      << shifted->summary;
}

TEST_F(GeneratorTest, EmptyConversationIsAShortChatOfNoTokens) {
  StoreConversation("empty", 0);
  // A conversation without messages is a valid input, unlike an id without a conversation, which
  // fails with kNoRows.
  auto handoff = Generator(*store_).Generate("empty");
  ASSERT_TRUE(handoff) << handoff.error().message;
  EXPECT_EQ(handoff->original_tokens, 0);
  EXPECT_NE(handoff->summary.find("- Messages captured: 0\n"), std::string::npos);
  EXPECT_TRUE(handoff->summary.ends_with(kClosingSections));
}

TEST_F(GeneratorTest, SameConversationGivesTheSameDocument) {
  StoreConversation("c1", 2);
  StoreMessage("c1", "user", "Rename the flag to --dry-run.");
  StoreMessage("c1", "assistant", "Renamed in cli.cpp.");
  // Two separate generators, so the equality can't come from something one of them remembered. A
  // clock reading or an unstable order in the document would break it.
  auto first = Generator(*store_).Generate("c1");
  auto second = Generator(*store_).Generate("c1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->summary, second->summary);
  EXPECT_EQ(first->final_tokens, second->final_tokens);
}

TEST_F(GeneratorTest, CarriesTheRepositorysRulesAndTheCurrentPreferences) {
  StoreConversation("c1", 2);
  StoreMessage("c1", "user", "Rename the flag to --dry-run.");
  Keep("rule", "Run make test before pushing.", "tessera");
  Keep("rule", "Never touch vendor/.", "other-repo");
  Keep("rule", "Keep commits small.", "");
  db::Preference old = Keep("preference", "Use tabs", "");
  ASSERT_TRUE(db::UpdatePreference(*store_, old.id, "Use two spaces"));
  Keep("preference", "Answer in French", "other-repo");

  auto handoff = Generator(*store_).Generate("c1");
  ASSERT_TRUE(handoff) << handoff.error().message;
  // Matching the end of the document to the last byte proves what is absent too: both other-repo
  // entries and the replaced text "Use tabs".
  EXPECT_TRUE(handoff->summary.ends_with("### Repository Rules\n"
                                         "- Run make test before pushing.\n"
                                         "- Keep commits small.\n"
                                         "\n"
                                         "### Relevant User Preferences\n"
                                         "- Use two spaces\n"))
      << handoff->summary;
}

TEST_F(GeneratorTest, RedactsSecretsUnlessToldNotToAndNeverTheStoredMessages) {
  // Joined from two parts, so the source holds no complete key while the message gets one of 20
  // characters.
  const std::string key = "AKIA" + std::string("QWERTYUIOPASDFGH");
  StoreConversation("c1", 2);
  StoreMessage("c1", "user", "My key is " + key + " please deploy.");
  StoreMessage("c1", "assistant", "Deployed with the key from the environment.");

  auto redacted = Generator(*store_).Generate("c1");
  ASSERT_TRUE(redacted) << redacted.error().message;
  EXPECT_EQ(redacted->summary.find(key), std::string::npos) << redacted->summary;
  EXPECT_NE(redacted->summary.find("[REDACTED:aws_access_key_id]"), std::string::npos);
  EXPECT_EQ(redacted->redacted_count, 1);
  // The marker differs in length from the key, so the tokens must be counted after redaction.
  EXPECT_EQ(redacted->final_tokens, compression::CountTokens(redacted->summary));

  auto plain = Generator(*store_).Generate("c1", {.redact = false});
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->summary.find(key), std::string::npos);
  EXPECT_EQ(plain->redacted_count, 0);

  // The setting decides only when the caller leaves the option out: the call without options now
  // equals the plain document, while redact = true still redacts.
  ASSERT_TRUE(db::SetSetting(*store_, kRedactSetting, "false"));
  EXPECT_FALSE(RedactionEnabled(*store_));
  auto by_setting = Generator(*store_).Generate("c1");
  ASSERT_TRUE(by_setting);
  EXPECT_EQ(by_setting->summary, plain->summary);
  auto forced = Generator(*store_).Generate("c1", {.redact = true});
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->summary, redacted->summary);

  // Redaction works on the document alone, so the stored message must still hold the key after
  // four runs.
  auto stored = db::GetMessages(*store_, "c1");
  ASSERT_TRUE(stored);
  EXPECT_NE((*stored)[0].content.find(key), std::string::npos);
}

}  // namespace
}  // namespace tessera::handoff
