// The real service when things go wrong around it: killed in the middle of a
// large import, session files it cannot use, folders that are loops of
// links, a database it may not write and a file system that is full. Each
// gives its clear error or warning, and the service keeps serving.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "service.h"
#include "sessions.h"

namespace robustness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProviderId = "faults-provider";

// Not watched: these tests are about what a sync brings back after a fault,
// which the watcher's catch-up at start would otherwise do first.
std::string ProviderBody(const fs::path& folder) {
  std::string body = robustness::ProviderBody(kProviderId, "Codex faults", folder);
  body.insert(body.size() - 1, ",\"watch\":false");
  return body;
}

int64_t StatusCount(Client& client, const std::string& key) {
  const std::string value = Field(ParseRecord(client.Get("/api/status").body), key);
  return value.empty() ? -1 : std::stoll(value);
}

// The stored conversations of the provider, by id, without what differs
// between two runs (none of their fields should).
std::map<std::string, Record> ConversationsOf(Client& client) {
  std::map<std::string, Record> conversations;
  const auto list =
      ParseRecords(client.Get("/api/conversations?provider_id=" + std::string(kProviderId)).body);
  if (list) {
    for (const Record& conversation : *list)
      conversations[Field(conversation, "id")] = conversation;
  }
  return conversations;
}

// The working folder of a service that runs as "nobody" must be its own.
void GiveToServiceUser(const fs::path& folder) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
}

void AppendFile(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST(Faults, KilledDuringLargeImportThenSyncedEqualsCleanImport) {
  constexpr int kSessions = 400;
  ScratchFolder root("faults-kill");
  const fs::path sessions = root.Path() / "codex" / "sessions";
  const ExpectedMessages expected =
      WriteSessions(sessions, Format::kCodex, "big", kSessions, 60, 500);

  fs::create_directories(root.Path() / "killed");
  Service killed(root.Path() / "killed");
  ASSERT_TRUE(killed.Start()) << killed.Failure();
  std::thread adding([&] {
    Client client;
    (void)client.Post("/api/providers", ProviderBody(sessions));
  });
  Client watcher;
  int64_t seen = 0;
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline &&
         (seen = StatusCount(watcher, "conversation_count")) < kSessions / 4) {
    std::this_thread::sleep_for(2ms);
  }
  killed.Kill();
  adding.join();
  ASSERT_LT(seen, kSessions) << "the import ended before it could be interrupted";

  ASSERT_TRUE(killed.Start()) << killed.Failure();
  Client client;
  const int64_t survived = StatusCount(client, "conversation_count");
  EXPECT_GT(survived, 0);
  EXPECT_LT(survived, kSessions) << "the kill did not interrupt the import";
  std::printf("killed with %lld of %d sessions stored\n", static_cast<long long>(survived),
              kSessions);
  const Reply synced = client.Post("/api/providers/" + std::string(kProviderId) + "/sync", "");
  ASSERT_EQ(synced.status, 200) << synced.body;
  EXPECT_EQ(Field(ParseRecord(synced.body), "imported"), std::to_string(kSessions - survived));
  const auto recovered_messages = StoredMessages(kProviderId);
  const auto recovered = ConversationsOf(client);
  client.Close();
  killed.Kill();

  fs::create_directories(root.Path() / "clean");
  Service clean(root.Path() / "clean");
  ASSERT_TRUE(clean.Start()) << clean.Failure();
  ASSERT_EQ(client.Post("/api/providers", ProviderBody(sessions)).status, 201);
  const auto clean_messages = StoredMessages(kProviderId);
  const auto reference = ConversationsOf(client);

  ASSERT_TRUE(recovered_messages && clean_messages);
  EXPECT_TRUE(*clean_messages == expected);
  EXPECT_TRUE(*recovered_messages == expected) << "messages lost or stored twice";
  EXPECT_EQ(recovered.size(), static_cast<size_t>(kSessions));
  EXPECT_TRUE(recovered == reference) << "conversation rows differ from a clean import";
}

class BadInputTest : public ::testing::Test {
 protected:
  BadInputTest()
      : root_("faults-input"),
        sessions_(root_.Path() / "codex" / "sessions"),
        service_(root_.Path() / "service", Confinement{.unprivileged = true, .tmpfs_size = {}}) {}

  void SetUp() override {
    fs::create_directories(root_.Path() / "service");
    fs::create_directories(sessions_);
    GiveToServiceUser(root_.Path() / "service");
  }

  ScratchFolder root_;
  fs::path sessions_;
  Service service_;
};

TEST_F(BadInputTest, UnusableSessionFilesAreWarnedAboutAndTheRestIsImported) {
  ExpectedMessages expected = WriteSessions(sessions_, Format::kCodex, "good", 3, 6, 200);

  // Cut in the middle of its last line, as a session being written is.
  const std::string truncated = SessionFileText(Format::kCodex, "cut", 6, 200);
  ReplaceFile(sessions_ / SessionFileName(Format::kCodex, "cut"),
              truncated.substr(0, truncated.size() - 40));
  auto& cut = expected[ConversationIdOf(Format::kCodex, "cut")];
  for (int i = 0; i < 5; ++i) cut.push_back(MessageText("cut", i, 200));

  // Latin-1 bytes inside a message: kept, as U+FFFD.
  std::string latin = SessionFileText(Format::kCodex, "latin", 2, 100);
  latin.replace(latin.find("latin message 0:"), 5, "l\xE4t\xEFn");
  ReplaceFile(sessions_ / SessionFileName(Format::kCodex, "latin"), latin);

  // A line longer than the 8 MiB a session line may have.
  const fs::path huge = sessions_ / SessionFileName(Format::kCodex, "huge");
  ReplaceFile(huge, SessionFileText(Format::kCodex, "huge", 2, 100));
  AppendFile(huge, "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"" +
                       std::string(9 << 20, 'x') + "\"}}\n");

  const fs::path unreadable = sessions_ / SessionFileName(Format::kCodex, "locked");
  ReplaceFile(unreadable, SessionFileText(Format::kCodex, "locked", 2, 100));
  fs::permissions(unreadable, fs::perms::none);

  // Links that lead back into the folder and a link to itself.
  fs::create_directory_symlink("..", sessions_ / "up");
  fs::create_directory_symlink(sessions_, sessions_ / "again");
  fs::create_symlink("self", sessions_ / "self");

  ASSERT_TRUE(service_.Start()) << service_.Failure();
  Client client;
  const Reply added = client.Post("/api/providers", ProviderBody(sessions_));
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(Field(ParseRecord(added.body), "import_error"), "");

  const auto stored = StoredMessages(kProviderId);
  ASSERT_TRUE(stored.has_value());
  const std::string latin_id = ConversationIdOf(Format::kCodex, "latin");
  ASSERT_TRUE(stored->contains(latin_id));
  EXPECT_TRUE(stored->at(latin_id).at(0).starts_with("l\uFFFDt\uFFFDn message 0:"))
      << stored->at(latin_id).at(0);
  ExpectedMessages others = *stored;
  others.erase(latin_id);
  EXPECT_TRUE(others == expected) << "stored " << others.size() << " other conversations";

  const std::string log = service_.Log();
  EXPECT_NE(log.find("Warning: failed to parse Codex session " + huge.string() + ": "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: failed to parse Codex session " + unreadable.string() + ": "),
            std::string::npos)
      << log;

  // Serving goes on, and a second sync stores nothing twice.
  EXPECT_EQ(client.Post("/api/providers/" + std::string(kProviderId) + "/sync", "").status, 200);
  EXPECT_TRUE(StoredMessages(kProviderId) == stored);
  EXPECT_TRUE(service_.Running());
}

TEST_F(BadInputTest, FoldersThatAreLoopsOfLinksAreRefusedOrWalkedOnce) {
  const fs::path loop = root_.Path() / "loop-a";
  fs::create_directory_symlink(root_.Path() / "loop-b", loop);
  fs::create_directory_symlink(loop, root_.Path() / "loop-b");

  // A Claude project folder whose walk meets a link back to its own top.
  const fs::path projects = root_.Path() / "claude" / "projects";
  const ExpectedMessages expected =
      WriteSessions(projects / "one", Format::kRole, "walk", 2, 4, 100);
  fs::create_directory_symlink(projects, projects / "one" / "back");

  ASSERT_TRUE(service_.Start()) << service_.Failure();
  Client client;
  const Reply refused = client.Post(
      "/api/providers", "{\"display_name\":\"Loop\",\"config_dir\":" + Quote(loop.string()) + "}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "{\"error\":" + Quote("Config directory does not exist: " + loop.string()) + "}");

  const Reply added = client.Post(
      "/api/providers", "{\"id\":\"walker\",\"display_name\":\"Claude walk\",\"config_dir\":" +
                            Quote(projects.string()) + "}");
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_TRUE(StoredMessages("walker") == expected);

  const Reply imported = client.Post(
      "/api/import", "{\"provider_id\":\"walker\",\"path\":" + Quote(loop.string()) + "}");
  EXPECT_EQ(imported.status, 500) << imported.body;
  EXPECT_NE(Field(ParseRecord(imported.body), "error"), "") << imported.body;
  EXPECT_EQ(client.Get("/api/status").status, 200);
  EXPECT_TRUE(service_.Running());
}

TEST_F(BadInputTest, ReadOnlyDatabaseAnswersWritesWithItsErrorAndKeepsServing) {
  const fs::path folder = root_.Path() / "service";
  {
    // The first run makes the database and one provider as its owner would.
    Service owner(folder);
    ASSERT_TRUE(owner.Start()) << owner.Failure();
    Client client;
    ASSERT_EQ(client.Post("/api/providers", "{\"id\":\"kept\",\"display_name\":\"Kept\"}").status,
              201);
  }
  fs::permissions(folder / "tessera.db",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }
  const auto bytes_before = fs::file_size(folder / "tessera.db");

  ASSERT_TRUE(service_.Start()) << service_.Failure();
  Client client;
  const Reply providers = client.Get("/api/providers");
  EXPECT_EQ(providers.status, 200);
  EXPECT_NE(providers.body.find("\"id\":\"kept\""), std::string::npos) << providers.body;

  const Reply added = client.Post("/api/providers", "{\"display_name\":\"New\"}");
  EXPECT_EQ(added.status, 500);
  EXPECT_NE(Field(ParseRecord(added.body), "error").find("readonly"), std::string::npos)
      << added.body;
  const Reply deleted = client.Send("DELETE", "/api/providers/kept");
  EXPECT_EQ(deleted.status, 500) << deleted.body;

  EXPECT_EQ(Field(ParseRecord(client.Get("/api/status").body), "provider_count"), "1");
  EXPECT_EQ(fs::file_size(folder / "tessera.db"), bytes_before);
  EXPECT_TRUE(service_.Running()) << service_.Log();
}

TEST(Faults, FullFileSystemGivesWarningsAndTheServiceKeepsServing) {
  ScratchFolder root("faults-full");
  const fs::path sessions = root.Path() / "codex" / "sessions";
  const auto expected = WriteSessions(sessions, Format::kCodex, "full", 40, 40, 2000);
  fs::create_directories(root.Path() / "service");
  Service service(root.Path() / "service", Confinement{.unprivileged = false, .tmpfs_size = "1m"});
  if (!service.Start()) {
    if (service.ExitStatus() == kCannotConfine) {
      GTEST_SKIP() << "this system does not let the test mount a small file system";
    }
    FAIL() << service.Failure();
  }
  Client client;
  const Reply added = client.Post("/api/providers", ProviderBody(sessions));
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string imported =
      Field(ParseRecord(Field(ParseRecord(added.body), "import")), "imported");
  EXPECT_NE(imported, std::to_string(expected.size())) << "the file system never filled up";

  const std::string log = service.Log();
  EXPECT_NE(log.find("Warning: failed to "), std::string::npos) << log;
  // The engine's own text for a full disk: the session ids and folders in
  // the log hold the word "full" too, so nothing shorter proves the cause.
  EXPECT_NE(log.find("database or disk is full"), std::string::npos) << log;

  // Whatever was stored is whole: every stored conversation has all its
  // messages, and reads go on.
  const auto stored = StoredMessages(kProviderId);
  ASSERT_TRUE(stored.has_value());
  for (const auto& [id, texts] : *stored) {
    ASSERT_TRUE(expected.contains(id)) << id;
    EXPECT_EQ(texts, expected.at(id)) << id;
  }
  EXPECT_EQ(client.Get("/api/status").status, 200);
  EXPECT_EQ(client.Get("/").status, 200);
  EXPECT_TRUE(service.Running()) << service.Log();
}

}  // namespace
}  // namespace robustness
