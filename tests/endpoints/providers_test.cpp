/*
 * Tests the provider endpoints from adding and listing to editing, syncing, importing and
 * deleting. Most tests post JSON, compare the answer and then read the store directly, because an
 * answer can differ from the row behind it. Folders and session logs are created below the
 * fixture's own folder, whose home subfolder is what a leading tilde expands to. Adding a provider
 * with a folder imports it at once; a later sync reads the same folder again and reports only what
 * changed. The second fixture covers the rule that a folder belongs to one provider, also when
 * adds run in parallel, and the watch switch.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>
#include <vector>

#include "db/queries.h"
#include "endpoint_fixture.h"

namespace tessera::api {
namespace {

// One session of two messages, one JSON object per line. The sync test appends a third line to it,
// so message counts below start from two.
constexpr std::string_view kClaudeLines =
    R"({"role":"user","content":"Add a retry to the fetcher","timestamp":"2025-01-15T10:00:00Z"})"
    "\n"
    R"({"role":"assistant","content":"Added in fetch.cpp","timestamp":"2025-01-15T10:01:00Z"})"
    "\n";

class ProviderEndpointsTest : public EndpointTest {
 protected:
  Response Add(const std::string& body) { return Call("POST", "/api/providers", body); }

  // A folder of role-tagged session logs below the test's folder.
  std::string MakeClaudeFolder() {
    // The log sits one level below the folder that is returned, so an import has to search
    // subfolders to find it. Import reports name the returned folder, not the project folder.
    auto folder = folder_ / "claude-logs" / "project";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "session.jsonl") << kClaudeLines;
    return (folder_ / "claude-logs").string();
  }

  // The id is nested: an add answers with import, import_error and provider side by side, and the
  // id is a member of the last.
  std::string ProviderIdOf(const Response& added) {
    return TextMember(Member(added.body, "provider"), "id");
  }
};

TEST_F(ProviderEndpointsTest, NameOnlyGetsDefaultsAndNoImport) {
  ExpectJson(Call("GET", "/api/providers"), 200, "[]");
  Response added = Add(R"({"display_name":"Local notes"})");
  EXPECT_EQ(added.status, 201);
  std::string id = ProviderIdOf(added);
  // 36 characters is the text form of a UUID: 32 hex digits and four hyphens.
  ASSERT_EQ(id.size(), 36u);
  // The body is compared as one string, so the order of members counts too. Without a folder no
  // import is tried, which shows as a null import and an empty error.
  EXPECT_EQ(added.body,
            R"({"import":null,"import_error":"","provider":{"id":")" + id +
                R"(","display_name":"Local notes","provider_type":"auto","model":"auto",)"
                R"("color":"#0ea5e9","config_dir":"","session_glob":"","is_active":false,)"
                R"("created_at":"0001-01-01T00:00:00Z","watch":true}})");
  // The row is read from the store because the answer echoes is_active as false and created_at as
  // the zero time, while the stored values differ.
  auto stored = db::GetProvider(*store_, id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->is_active);  // stored active whatever the request said
  EXPECT_FALSE(stored->created_at.IsZero());

  Response listed = Call("GET", "/api/providers");
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(listed.body.starts_with(R"([{"provider":{"id":")" + id + "\""));
  // A provider without conversations is still listed, with zero counts and a null time rather than
  // being dropped from the result.
  EXPECT_TRUE(listed.body.ends_with(
      R"("chat_count":0,"total_tokens":0,"repo_count":0,"last_message_at":null}])"));
}

// When several things are wrong, the first failed check names the error. An empty name with a
// missing folder reports the name, so the name is checked before the folder. A missing or wrong
// content type is refused even though the JSON itself is valid.
TEST_F(ProviderEndpointsTest, ChecksComeInOrderAndStoreNothingOnRefusal) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string error;
  } cases[] = {
      {R"({"display_name":"x"})", std::nullopt, "Invalid request body"},
      {R"({"display_name":"x"})", "application/x-www-form-urlencoded", "Invalid request body"},
      {R"({"display_name":7})", "application/json", "Invalid request body"},
      {R"({"display_name":"x","is_active":"yes"})", "application/json", "Invalid request body"},
      {R"({"display_name":"x","created_at":"yesterday"})", "application/json",
       "Invalid request body"},
      {R"({"display_name":"","config_dir":"/nowhere"})", "application/json",
       "Display name is required"},
      {R"({"config_dir":"/nowhere"})", "application/json", "Display name is required"},
      {R"({"display_name":"x","config_dir":"/nowhere/at/all"})", "application/json",
       "Config directory does not exist: /nowhere/at/all"},
      {R"({"display_name":"x","config_dir":"~"})", "application/json",
       "Config directory does not exist: ~"},
      {R"({"display_name":"x","config_dir":"~nobody/x"})", "application/json",
       "Config directory does not exist: ~nobody/x"},
  };
  for (const auto& c : cases) {
    ExpectJson(Call("POST", "/api/providers", c.body, c.content_type), 400,
               R"({"error":")" + c.error + R"("})");
  }
  // A regular file exists but is no folder, and it gets the same message as a path that does not
  // exist.
  std::ofstream(folder_ / "a-file") << "not a folder";
  std::string file = (folder_ / "a-file").string();
  ExpectJson(Add(R"({"display_name":"x","config_dir":")" + file + R"("})"), 400,
             R"({"error":"Config directory does not exist: )" + file + R"("})");
  // One count after all refusals is enough: a row left by any of them would make it nonzero.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 0);
}

TEST_F(ProviderEndpointsTest, TildeFolderIsExpandedCleanedAndImported) {
  std::string home = (folder_ / "home").string();
  // Only home/notes/b is created. The folder named a in the request never exists, so a/.. has to
  // be resolved in the text, not by walking the disk.
  std::filesystem::create_directories(folder_ / "home" / "notes" / "b");
  // The tilde becomes the home folder, a/.. cancels out, and the doubled and trailing slashes go:
  // ~/notes/a/..//b/ ends as home/notes/b.
  Response added = Add(R"({"display_name":"Scratch","config_dir":"~/notes/a/..//b/"})");
  EXPECT_EQ(added.status, 201) << added.body;
  std::string provider = Member(added.body, "provider");
  EXPECT_EQ(TextMember(provider, "config_dir"), home + "/notes/b");
  // Nothing in the folder names an agent: the provider stays, the import failed.
  EXPECT_EQ(Member(added.body, "import"), "null");
  EXPECT_EQ(TextMember(added.body, "import_error"),
            "no supported chat store found at " + home + "/notes/b");
  // The cleaned path is what gets stored, so later syncs do not have to expand it again.
  auto stored = db::GetProvider(*store_, TextMember(provider, "id"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->config_dir, home + "/notes/b");

  // In JSON the two backslashes stand for one, so the server sees a tilde, a backslash and notes.
  // A backslash after the tilde works like a slash.
  Response backslash = Add(R"({"display_name":"Scratch","config_dir":"~\\notes"})");
  EXPECT_EQ(TextMember(Member(backslash.body, "provider"), "config_dir"), home + "/notes");
}

// Only text that starts with a tilde is expanded and cleaned here. The relative path ./ exists,
// passes the folder check and keeps its trailing slash.
TEST_F(ProviderEndpointsTest, OtherFolderTextIsKeptAsTyped) {
  Response added = Add(R"({"display_name":"Here","config_dir":"./"})");
  EXPECT_EQ(added.status, 201);
  EXPECT_EQ(TextMember(Member(added.body, "provider"), "config_dir"), "./");
}

TEST_F(ProviderEndpointsTest, FolderIsImportedAndSyncPicksUpGrowth) {
  std::string folder = MakeClaudeFolder();
  // The caller may choose the id and color. The fixed id lets the requests below be written out in
  // full.
  Response added =
      Add(R"({"display_name":"Claude","id":"claude-1","color":"#123456","config_dir":")" + folder +
          R"("})");
  EXPECT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(Member(added.body, "import"),
            R"({"provider_kind":"claude","imported":1,"path":")" + folder +
                R"(","updated":0,"failed":0})");
  EXPECT_EQ(TextMember(added.body, "import_error"), "");
  EXPECT_EQ(TextMember(Member(added.body, "provider"), "id"), "claude-1");
  EXPECT_EQ(TextMember(Member(added.body, "provider"), "color"), "#123456");

  // The text of the session's first user message shows up in the conversation list, so the import
  // has stored more than a bare row.
  Response conversations = Call("GET", "/api/conversations?provider_id=claude-1");
  EXPECT_NE(conversations.body.find("Add a retry to the fetcher"), std::string::npos);

  // Nothing changed on disk since the import, so both counts are zero. Sync needs neither a body
  // nor a content type.
  ExpectJson(Call("POST", "/api/providers/claude-1/sync", "", std::nullopt), 200,
             R"({"provider_kind":"claude","imported":0,"path":")" + folder +
                 R"(","updated":0,"failed":0})");
  // Opened for appending, so the two old lines stay and the file grows as a running session's log
  // would.
  std::ofstream(folder + "/project/session.jsonl", std::ios::app)
      << R"({"role":"user","content":"Now add a test","timestamp":"2025-01-15T10:02:00Z"})"
      << "\n";
  // A grown session is an updated one, not a new one.
  ExpectJson(Call("POST", "/api/providers/claude-1/sync"), 200,
             R"({"provider_kind":"claude","imported":0,"path":")" + folder +
                 R"(","updated":1,"failed":0})");
  // Two old messages and one new one. If the sync added the whole file again instead of merging
  // it, the count would be five.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 3);

  // The id is taken and no folder is given, so the folder checks do not apply and the database's
  // own constraint refuses the insert.
  Response duplicate = Add(R"({"display_name":"Again","id":"claude-1"})");
  // The raw string needs the x delimiter because the message contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  ExpectJson(duplicate, 500,
             R"x({"error":"constraint failed: UNIQUE constraint failed: providers.id (1555)"})x");
}

// Agents delete their old logs; the store is then the only copy. The session
// stays whole through later syncs and its record says the file is gone.
TEST_F(ProviderEndpointsTest, SessionWhoseFileIsGoneIsKeptAndMarked) {
  std::string folder = MakeClaudeFolder();
  ASSERT_EQ(Add(R"({"display_name":"Claude","id":"claude-1","config_dir":")" + folder + R"("})")
                .status,
            201);
  Response listed = Call("GET", "/api/conversations");
  EXPECT_NE(listed.body.find(R"("source_gone":false)"), std::string::npos) << listed.body;
  // The id was chosen by the import, so it is looked up in the store. The size check comes first
  // because front() on an empty list is undefined.
  auto stored = db::GetConversations(*store_);
  ASSERT_TRUE(stored && stored->size() == 1);
  const std::string id = stored->front().id;
  // Taken while the file still exists, to be compared byte for byte after the sync that finds it
  // missing.
  const std::string messages = Call("GET", "/api/conversations/" + id + "/messages").body;

  std::filesystem::remove(folder + "/project/session.jsonl");
  // A missing session file is no sync error as long as the provider's folder itself is still
  // there.
  EXPECT_EQ(Call("POST", "/api/providers/claude-1/sync").status, 200);
  EXPECT_EQ(Member(Call("GET", "/api/conversations/" + id).body, "source_gone"), "true");
  // The mark must show in the list as well as in the single record, since these are separate
  // endpoints.
  EXPECT_NE(Call("GET", "/api/conversations?provider_id=claude-1").body.find(R"("source_gone":true)"),
            std::string::npos);
  EXPECT_EQ(Call("GET", "/api/conversations/" + id + "/messages").body, messages);
}

// The request carries the key as plain text despite the member's name. Neither the name nor the
// value may come back, from the add or from the list.
TEST_F(ProviderEndpointsTest, ApiKeyIsStoredSealedAndNeverAnswered) {
  Response added = Add(R"({"display_name":"Keyed","api_key_encrypted":"sk-very-secret"})");
  EXPECT_EQ(added.status, 201);
  EXPECT_EQ(added.body.find("api_key_encrypted"), std::string::npos);
  EXPECT_EQ(added.body.find("sk-very-secret"), std::string::npos);
  // The stored value must be non-empty and must not contain a piece of the plain key, so a dropped
  // key fails this check as well as one stored unsealed.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers WHERE api_key_encrypted != '' AND "
                  "instr(api_key_encrypted, 'secret') = 0"),
            1);
  EXPECT_EQ(Call("GET", "/api/providers").body.find("api_key_encrypted"), std::string::npos);
}

TEST_F(ProviderEndpointsTest, EditRenamesAndRepointsKeepingTheRest) {
  std::filesystem::create_directories(folder_ / "home" / "notes");
  std::string home = (folder_ / "home").string();
  std::string id = ProviderIdOf(
      Add(R"({"display_name":"Old","color":"#123456","api_key_encrypted":"sk-kept"})"));
  // The key is in no answer, so it is read from the table. The query needs no WHERE because this
  // test has a single provider.
  auto sealed = [&] {
    return store_->QueryRow<std::string>(
        "SELECT api_key_encrypted FROM providers", db::ReadSingleColumn<std::string>);
  };
  auto key_before = sealed();
  ASSERT_TRUE(key_before);
  // Edits use the short member names name and path, which end up in display_name and config_dir.
  auto edit = [&](const std::string& body) {
    return Call("PATCH", "/api/providers/" + id, body);
  };

  Response renamed = edit(R"({"name":"New name"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(TextMember(renamed.body, "id"), id);
  EXPECT_EQ(TextMember(renamed.body, "display_name"), "New name");
  EXPECT_EQ(TextMember(renamed.body, "color"), "#123456");
  EXPECT_EQ(TextMember(renamed.body, "config_dir"), "");
  EXPECT_EQ(renamed.body.find("sk-kept"), std::string::npos);

  // The folder is expanded as adding expands it; the name stays.
  Response repointed = edit(R"({"path":"~/notes/","name":null})");
  EXPECT_EQ(repointed.status, 200) << repointed.body;
  // A null name counts as not given, unlike an empty one, which is refused.
  EXPECT_EQ(TextMember(repointed.body, "config_dir"), home + "/notes");
  EXPECT_EQ(TextMember(repointed.body, "display_name"), "New name");

  // Both edits are checked on the stored row too, so that the answers cannot hide a change that
  // was not saved.
  auto stored = db::GetProvider(*store_, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->display_name, "New name");
  EXPECT_EQ(stored->config_dir, home + "/notes");
  EXPECT_EQ(stored->color, "#123456");
  auto key_after = sealed();
  ASSERT_TRUE(key_after);
  // Identical sealed text shows that the edits left the key column untouched instead of clearing
  // it.
  EXPECT_EQ(*key_after, *key_before);

  // An empty path leaves the provider without a folder, as adding allows.
  EXPECT_EQ(TextMember(edit(R"({"path":""})").body, "config_dir"), "");
  // An edit without members is valid and changes nothing.
  EXPECT_EQ(edit("{}").status, 200);
  EXPECT_EQ(db::GetProvider(*store_, id)->display_name, "New name");
}

// The provider starts with a valid name and folder, so any part of a refused edit that was saved
// would show at the end.
TEST_F(ProviderEndpointsTest, EditRefusesWhatAddingRefusesAndUnknownIds) {
  std::string folder = MakeClaudeFolder();
  std::string id =
      ProviderIdOf(Add(R"({"display_name":"Keep","config_dir":")" + folder + R"("})"));
  std::ofstream(folder_ / "a-file") << "not a folder";
  std::string file = (folder_ / "a-file").string();
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string error;
  } cases[] = {
      {R"({"name":"x"})", std::nullopt, "Invalid request body"},
      {R"({"name":7})", "application/json", "Invalid request body"},
      {R"({"name":"x"} trailing)", "application/json", "Invalid request body"},
      {R"({"name":""})", "application/json", "Display name is required"},
      {R"({"name":"x","path":"/nowhere/at/all"})", "application/json",
       "Config directory does not exist: /nowhere/at/all"},
      {R"({"path":")" + file + R"("})", "application/json",
       "Config directory does not exist: " + file},
      {R"({"path":"~nobody/x"})", "application/json",
       "Config directory does not exist: ~nobody/x"},
  };
  // One case pairs a good name with a missing folder. The name must not be saved either, so all
  // checks have to pass before anything is written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectJson(Call("PATCH", "/api/providers/" + id, c.body, c.content_type), 400,
               R"({"error":")" + c.error + R"("})");
  }
  auto stored = db::GetProvider(*store_, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->display_name, "Keep");
  EXPECT_EQ(stored->config_dir, folder);

  ExpectJson(Call("PATCH", "/api/providers/no-such-id", R"({"name":"x"})"), 404,
             R"({"error":"provider not found"})");
  // Letter case counts in IDs, as everywhere else.
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Call("PATCH", "/api/providers/" + upper, R"({"name":"x"})").status, 404);
}

// Deleting is repeatable: whether the id was known or not, the caller gets 204 and an empty body.
TEST_F(ProviderEndpointsTest, DeleteAnswers204AlsoForUnknownIds) {
  std::string id = ProviderIdOf(Add(R"({"display_name":"Short-lived"})"));
  for (const std::string& target :
       std::vector<std::string>{"/api/providers/" + id, "/api/providers/unknown"}) {
    Response deleted = Call("DELETE", target, "", std::nullopt);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.body, "");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 0);
  // With the store closed both endpoints must answer 500. The 204 for unknown ids therefore covers
  // only a missing row, not a failed query.
  ASSERT_TRUE(store_->Close());
  ExpectJson(Call("DELETE", "/api/providers/x"), 500, R"({"error":"sql: database is closed"})");
  ExpectJson(Call("GET", "/api/providers"), 500, R"({"error":"sql: database is closed"})");
}

TEST_F(ProviderEndpointsTest, SyncNeedsAKnownProviderWithAFolder) {
  ExpectJson(Call("POST", "/api/providers/unknown/sync"), 404, R"({"error":"provider not found"})");
  // This provider exists but has no folder, which is the caller's mistake and gives 400, not the
  // 404 of an unknown id.
  std::string id = ProviderIdOf(Add(R"({"display_name":"No folder"})"));
  ExpectJson(Call("POST", "/api/providers/" + id + "/sync"), 400,
             R"({"error":"provider has no config directory to sync"})");

  // The folder has to exist while the provider is added, or the add would be refused. Removing it
  // afterwards leaves a provider whose stored path leads nowhere.
  std::filesystem::create_directories(folder_ / "gone");
  Response added =
      Add(R"({"display_name":"Claude","config_dir":")" + (folder_ / "gone").string() + R"("})");
  std::filesystem::remove(folder_ / "gone");
  Response sync = Call("POST", "/api/providers/" + ProviderIdOf(added) + "/sync");
  EXPECT_EQ(sync.status, 500);
  // Only the folder's name is looked for, so the rest of the wording may change.
  EXPECT_NE(TextMember(sync.body, "error").find("gone"), std::string::npos) << sync.body;
}

TEST_F(ProviderEndpointsTest, ImportChecksAndRuns) {
  // The provider has a type but no folder, so the import below must take its path from the request
  // alone.
  std::string id = ProviderIdOf(Add(R"({"display_name":"Claude","provider_type":"claude"})"));
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    int status;
    std::string error;
  } cases[] = {
      {R"({"path":"/x","provider_id":")" + id + R"("})", std::nullopt, 400, "Invalid request"},
      {R"({"path":1})", "application/json", 400, "Invalid request"},
      {R"({"path":"/x"})", "application/json", 400, "path and provider_id are required"},
      {R"({"provider_id":")" + id + R"("})", "application/json", 400,
       "path and provider_id are required"},
      {R"({"path":"/x","provider_id":"unknown"})", "application/json", 404, "provider not found"},
      {R"({"path":"   ","provider_id":")" + id + R"("})", "application/json", 500,
       "path is required"},
  };
  // The order of checks shows in the cases: a readable body first, then both members, then the
  // provider. A path of three blanks passes the test for presence and is refused only by the
  // import itself, hence 500 and not 400.
  for (const auto& c : cases) {
    ExpectJson(Call("POST", "/api/import", c.body, c.content_type), c.status,
               R"({"error":")" + c.error + R"("})");
  }

  std::string folder = MakeClaudeFolder();
  ExpectJson(
      Call("POST", "/api/import", R"({"path":")" + folder + R"(","provider_id":")" + id + R"("})"),
      200, R"({"provider_kind":"claude","imported":1,"path":")" + folder +
               R"(","updated":0,"failed":0})");
  EXPECT_EQ(db::GetProvider(*store_, id)->config_dir, "");  // the provider's folder is unchanged
  // The conversation is filed under the provider named in the request, although that provider has
  // no folder of its own.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations WHERE provider_id = '" + id + "'"), 1);
}

}  // namespace
}  // namespace tessera::api

namespace tessera::api {
namespace {

// Each add here takes a name and a folder, both pasted into the JSON unescaped, so they must not
// contain quotes or backslashes.
class ProviderFolderTest : public EndpointTest {
 protected:
  Response Add(const std::string& name, const std::string& folder) {
    return Call("POST", "/api/providers",
                R"({"display_name":")" + name + R"(","config_dir":")" + folder + R"("})");
  }
};

TEST_F(ProviderFolderTest, OneFolderOneProviderHoweverItIsWritten) {
  const auto folder = folder_ / "home" / "logs";
  std::filesystem::create_directories(folder);
  // A second path to the same folder that shares no text with the first below the test's folder.
  // Comparing cleaned text would miss it; links have to be resolved.
  std::filesystem::create_directory_symlink(folder, folder_ / "link");
  ASSERT_EQ(Add("First", folder.string()).status, 201);
  const std::vector<std::string> spellings = {folder.string(), folder.string() + "/", "~/logs",
                                               (folder_ / "home/./logs/../logs").string(),
                                               (folder_ / "link").string()};
  for (const std::string& spelling : spellings) {
    Response again = Add("Again", spelling);
    EXPECT_EQ(again.status, 409) << spelling;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(TextMember(again.body, "error").rfind("Another provider already reads this folder: ", 0),
              0u)
        << again.body;
  }
  // The test's folder contains the one already taken, but it is a different folder, so it is
  // accepted. That makes two providers in total.
  EXPECT_EQ(Add("Elsewhere", folder_.string()).status, 201);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 2);
}

// Looking for another provider on the folder and inserting the row must act as one step. Otherwise
// two requests could both find the folder free and both be stored.
TEST_F(ProviderFolderTest, TwoAddsAtOnceMakeOneProvider) {
  const auto folder = folder_ / "same";
  std::filesystem::create_directories(folder);
  constexpr int kClicks = 8;
  // Sized before the threads start and not resized later. Each thread writes its own element, so
  // no lock is needed.
  std::vector<int> statuses(kClicks);
  std::vector<std::thread> clicks;
  for (int i = 0; i < kClicks; ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    clicks.emplace_back([&, i] { statuses[i] = Add("Double", folder.string()).status; });
  }
  // All threads must have finished before the statuses are read: one 201 and seven 409 out of
  // eight.
  for (std::thread& click : clicks) click.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kClicks - 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM providers"), 1);
}

TEST_F(ProviderFolderTest, WatchIsTurnedOffAndOnByPatch) {
  const std::string id =
      TextMember(Member(Call("POST", "/api/providers", R"({"display_name":"P"})").body,
                        "provider"),
                 "id");
  Response off = Call("PATCH", "/api/providers/" + id, R"({"watch":false})");
  EXPECT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(Member(off.body, "watch"), "false");
  // The flag is read from the store as well, since the answer alone would not prove that it was
  // saved.
  EXPECT_FALSE(db::GetProvider(*store_, id)->watch);
  EXPECT_EQ(Member(Call("PATCH", "/api/providers/" + id, R"({"watch":true})").body, "watch"),
            "true");

  struct Case {
    std::string target;
    std::string body;
    int status;
  };
  // A string or a number is not taken for a boolean, so "no" and 1 are refused instead of being
  // converted.
  const std::vector<Case> refused = {
      {"/api/providers/" + id, R"({"watch":"no"})", 400},
      {"/api/providers/" + id, R"({"watch":1})", 400},
      {"/api/providers/" + id, "not json", 400},
      {"/api/providers/unknown", R"({"watch":false})", 404},
  };
  for (const Case& c : refused) {
    Response answer = Call("PATCH", c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_NE(TextMember(answer.body, "error"), "<not text>") << c.body;
  }
  // The switch was turned back on before the refused edits, and none of them may have changed it.
  EXPECT_TRUE(db::GetProvider(*store_, id)->watch);

  // The check is called directly with a hand-made request. An Origin on another host than the
  // server's own address makes this PATCH foreign.
  Request foreign;
  foreign.method = "PATCH";
  foreign.headers = {{"Host", "127.0.0.1:3000"}, {"Origin", "http://evil.example"}};
  EXPECT_TRUE(IsForeignRequest(foreign, 3000));
}

}  // namespace
}  // namespace tessera::api
