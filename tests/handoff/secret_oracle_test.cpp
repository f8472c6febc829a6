// Redaction judged from outside: a session full of planted secrets is handed
// off with and without redaction, and secretlint (tests/handoff/
// secret_oracle.mjs) must find none of the secrets it sees in the session or
// in the plain document within the redacted one. Then the service's own
// sources, ordinary code and prose, must come out of redaction unchanged.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../queries/test_store.h"
#include "db/queries.h"
#include "handoff/generator.h"
#include "handoff/redaction.h"
#include "seed.h"

namespace tessera::handoff {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SecretOracleTest : public db::StoreTest {
 protected:
  // Stores the corpus as one conversation: "=== <role>" lines open messages.
  void StoreCorpus(const std::string& corpus) {
    db::Conversation c;
    c.id = "planted";
    c.provider_id = "p";
    c.repo = "shop";
    c.title = "Staging deploy fails";
    c.status = "active";
    ASSERT_TRUE(tessera::testing::SeedConversation(*store_, c));
    std::istringstream lines(corpus);
    std::string line;
    db::Message current;
    int64_t second = 0;
    auto flush = [&] {
      if (current.role.empty()) return;
      current.conversation_id = c.id;
      current.msg_type = "text";
      current.timestamp = base::UtcInstant(1740837909 + second++);
      ASSERT_TRUE(tessera::testing::SeedMessage(*store_, current));
      current = db::Message{};
    };
    while (std::getline(lines, line)) {
      if (line.starts_with("=== ")) {
        flush();
        current.role = line.substr(4);
      } else {
        current.content += line + "\n";
      }
    }
    flush();
  }
};

TEST_F(SecretOracleTest, SecretlintFindsNothingOfThePlantedSecretsInTheRedactedHandoff) {
  const fs::path corpus_file = fs::path(TESSERA_SOURCE_DIR) / "tests/handoff/data/planted_secrets.txt";
  const std::string corpus = ReadText(corpus_file);
  ASSERT_FALSE(corpus.empty());
  StoreCorpus(corpus);

  auto plain = Generator(*store_).Generate("planted", {.redact = false});
  auto redacted = Generator(*store_).Generate("planted", {.redact = true});
  ASSERT_TRUE(plain && redacted);
  EXPECT_GT(redacted->redacted_count, 0);
  const fs::path plain_file = folder_ / "plain.md";
  const fs::path redacted_file = folder_ / "redacted.md";
  WriteText(plain_file, plain->summary);
  WriteText(redacted_file, redacted->summary);

  const std::string command = std::string(TESSERA_NODE) + " " + TESSERA_SOURCE_DIR +
                              "/tests/handoff/secret_oracle.mjs " + redacted_file.string() + " " +
                              corpus_file.string() + " " + plain_file.string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << redacted->summary;
}

TEST(RedactOrdinaryText, TheServicesOwnSourcesComeOutUnchanged) {
  size_t bytes = 0;
  for (const char* folder : {"base", "compression", "src", "docs", "dashboard/src", "scripts"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TESSERA_SOURCE_DIR) / folder)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      // The redaction patterns name the formats they look for.
      if (path.filename() == "redaction.cpp") continue;
      std::string text = ReadText(path);
      bytes += text.size();
      const std::string before = text;
      EXPECT_EQ(Redact(text), 0) << path;
      EXPECT_EQ(text, before) << path;
    }
  }
  EXPECT_GT(bytes, 100000u);
}

}  // namespace
}  // namespace tessera::handoff
