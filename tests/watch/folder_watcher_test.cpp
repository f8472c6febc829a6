// The watcher over real folders: whatever happens to the files, the store
// ends as a sync of the same files would leave it, without anyone syncing.

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../queries/test_store.h"
#include "db/queries.h"
#include "importer/importer.h"
#include "watch/event_hub.h"
#include "watch/folder_watcher.h"
#include "watch/provider_imports.h"

namespace tessera::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kProviderId = "watched";

// The text is pasted into the JSON as it stands, so it must hold no quotes, backslashes or line
// breaks. The result has no newline at its end: callers add one, since a line without it counts as
// still being written.
std::string RoleLine(const std::string& role, const std::string& text) {
  return R"({"role":")" + role + R"(","content":")" + text +
         R"(","timestamp":"2025-01-15T11:00:00Z"})";
}

std::string CodexLines(int from, int to) {
  std::string text;
  if (from == 0) {
    text += R"({"timestamp":"2025-01-15T10:00:00Z","type":"session_meta","payload":)"
            R"({"id":"thread-1","cwd":"/w/shop"}})"
            "\n";
  }
  for (int i = std::max(from, 1); i < to; ++i) {
    text += R"({"timestamp":"2025-01-15T10:30:00Z","type":"event_msg","payload":)"
            R"({"type":"user_message","message":"step )" +
            std::to_string(i) + "\"}}\n";
  }
  return text;
}

// The buffer starts at zstd's worst-case size and is then cut to what was written. A compression
// error fails the test and gives an empty string instead of using the error code as a length.
std::string Compress(const std::string& plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

// The stream closes on return, so each call reaches the file as a write of its own. No newline is
// added, which lets a test leave a line half written.
void Append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << text;
}

// What a store holds, as one comparable text.
std::string Dump(db::Store& store) {
  std::string text;
  // The ORDER BY clauses make dumps of two stores comparable. Message ids set the order but are
  // not printed, so stores that numbered the same messages differently still match, while
  // source_file and source_lines must agree as well.
  auto conversations = store.QueryAll<std::string>(
      "SELECT id || ' ' || title || ' ' || message_count || ' ' || token_count || ' ' || "
      "source_file || ' ' || source_lines FROM conversations ORDER BY id",
      db::ReadSingleColumn<std::string>);
  auto messages = store.QueryAll<std::string>(
      "SELECT conversation_id || ' ' || role || ' ' || content FROM messages "
      "ORDER BY conversation_id, id",
      db::ReadSingleColumn<std::string>);
  if (!conversations || !messages) return "<unreadable>";
  for (const std::string& row : *conversations) text += row + "\n";
  for (const std::string& row : *messages) text += row + "\n";
  return text;
}

// Keeps two stores over the same folder: store_ is filled by the watcher through imports_, and
// reference_ by direct imports in ExpectSynced. A test passes when both dump to the same text.
class FolderWatcherTest : public db::StoreTest {
 protected:
  void SetUp() override {
    db::StoreTest::SetUp();
    imports_ = std::make_unique<ProviderImports>(*store_, events_);
    // Subscribed before a watcher exists, so the events of its first catch-up are recorded too.
    // The set is locked because imports publish while the test thread is running.
    listening_ = events_.Subscribe(std::nullopt, [this](const Event& event) {
      std::lock_guard lock(seen_mu_);
      seen_types_.insert(event.type);
    }).id;
    auto reference = db::Connect((folder_ / "reference.db").string());
    ASSERT_TRUE(reference) << reference.error().message;
    reference_ = std::move(*reference);
  }
  void TearDown() override {
    // The watcher goes first because it was built on *imports_ and may still start imports. The
    // listener and imports_ follow, and the base class comes last because the store must outlive
    // them.
    watcher_.reset();
    events_.Unsubscribe(listening_);
    imports_.reset();
    (void)reference_->Close();
    db::StoreTest::TearDown();
  }

  // The provider over `root`, in both stores; then the watcher starts.
  void Watch(const fs::path& root, const std::string& name, WatchOptions options = Quick()) {
    // Settings a test wants on provider_, such as watch = false, must be made before this call,
    // because the stores are given copies of it here.
    root_ = root;
    provider_.id = kProviderId;
    provider_.display_name = name;
    provider_.config_dir = root.string();
    for (db::Store* store : {store_.get(), reference_.get()}) {
      db::Provider copy = provider_;
      ASSERT_TRUE(db::AddProvider(*store, copy));
    }
    watcher_ = std::make_unique<FolderWatcher>(*imports_, options);
    ASSERT_TRUE(watcher_->Start());
  }

  // Short delays let changes be noticed well within the 15 and 10 second limits of the waiting
  // helpers below.
  static WatchOptions Quick() {
    WatchOptions options;
    options.debounce = 20ms;
    options.rescan_interval = 200ms;
    return options;
  }

  // Syncs the reference store, as a user pressing Sync would, and waits for
  // the watched store to hold the same.
  void ExpectSynced(const std::string& step) {
    // The expected text is taken once, so the files must not change until this returns. The
    // watched store is only read here: whatever it gains must come from the watcher.
    auto synced = importer::ImportProvider(*reference_, importer::ImportFolder{root_.string()},
                                           provider_);
    ASSERT_TRUE(synced) << step << ": " << synced.error().message;
    const std::string expected = Dump(*reference_);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Polling stops at the first match. After 15 seconds the last dump read is compared anyway, so
    // a failure shows how the stores differ.
    while ((seen = Dump(*store_)) != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, expected) << step;
  }

  // Returns true as soon as the provider is in the wanted state, or false after about 10 seconds.
  bool WaitScanning(bool scanning) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (watcher_->Scanning(std::string(kProviderId)) != scanning) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // What the imports the watcher started said on the event stream.
  std::set<std::string> SeenTypes() {
    std::lock_guard lock(seen_mu_);
    return seen_types_;
  }

  // Declared ahead of imports_ and watcher_, so it is destroyed after them.
  EventHub events_;
  int64_t listening_ = 0;
  std::mutex seen_mu_;
  std::set<std::string> seen_types_;
  std::unique_ptr<ProviderImports> imports_;
  std::unique_ptr<db::Store> reference_;
  std::unique_ptr<FolderWatcher> watcher_;
  db::Provider provider_;
  fs::path root_;
};

TEST_F(FolderWatcherTest, EveryKindOfChangeEndsAsASync) {
  const fs::path root = folder_ / "claude";
  const fs::path project = root / "proj";
  Write(project / "s1.jsonl", RoleLine("user", "first") + "\n");
  Watch(root, "Claude");
  ExpectSynced("caught up at start");

  struct Step {
    std::string name;
    std::function<void()> change;
  };
  // The steps build on each other's files: "line completed" finishes the text "partial line" left
  // in s1, and the burst extends the s3 that the rename created. Their order matters.
  const std::vector<Step> steps = {
      {"created", [&] { Write(project / "s2.jsonl", RoleLine("user", "second") + "\n"); }},
      {"appended", [&] { Append(project / "s1.jsonl", RoleLine("assistant", "reply") + "\n"); }},
      // A line still being written is not stored until it is whole...
      {"partial line", [&] { Append(project / "s1.jsonl", R"({"role":"user","conte)"); }},
      // ...and then once.
      {"line completed",
       [&] { Append(project / "s1.jsonl", R"(nt":"whole now","timestamp":"2025-01-15T11:00:00Z"})" "\n"); }},
      {"renamed into place",
       [&] {
         // The draft is written under another extension, so s3.jsonl appears with its content
         // already whole.
         Write(project / "draft.tmp", RoleLine("user", "moved in") + "\n");
         fs::rename(project / "draft.tmp", project / "s3.jsonl");
       }},
      {"new folder with a file at once",
       [&] { Write(root / "other" / "s4.jsonl", RoleLine("user", "elsewhere") + "\n"); }},
      {"deleted", [&] { fs::remove(project / "s2.jsonl"); }},
      {"burst of 1,000 appends",
       [&] {
         for (int i = 0; i < 1000; ++i) {
           Append(project / "s3.jsonl", RoleLine(i % 2 ? "assistant" : "user",
                                                 "burst " + std::to_string(i)) +
                                            "\n");
         }
       }},
  };
  // Waiting after each change keeps the steps from merging into one import and lets a failure name
  // its step.
  for (const Step& step : steps) {
    step.change();
    ExpectSynced(step.name);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE content = 'whole now'"), 1);
  // One "moved in" message plus the 1,000 appends.
  EXPECT_EQ(Count("SELECT message_count FROM conversations WHERE id = 'claude-s3'"), 1001);
  // The watcher's imports say what they do, as a requested sync does.
  EXPECT_EQ(SeenTypes(),
            (std::set<std::string>{"conversation", "import-done", "import-progress"}));
}

TEST_F(FolderWatcherTest, CompressedRolloutReplacingItsPlainFile) {
  const fs::path day = folder_ / "codex" / "sessions" / "2025" / "01" / "15";
  const std::string name = "rollout-2025-01-15T10-00-00-0b6c1f2e-8d1a-4f43-9a57-3c2d1e0f9a8b";
  Write(day / (name + ".jsonl"), CodexLines(0, 3));
  Watch(folder_ / "codex" / "sessions", "Codex");
  ExpectSynced("plain rollout");
  Append(day / (name + ".jsonl"), CodexLines(3, 5));
  ExpectSynced("plain rollout grown");
  // Codex compresses an idle thread: the .zst appears, longer, and the
  // plain file goes.
  Write(day / (name + ".jsonl.zst.tmp"), Compress(CodexLines(0, 7)));
  // The rename makes the .zst appear complete. For a moment both files exist, and they must not
  // end up as two conversations.
  fs::rename(day / (name + ".jsonl.zst.tmp"), day / (name + ".jsonl.zst"));
  fs::remove(day / (name + ".jsonl"));
  ExpectSynced("compressed");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM conversations"), 1);
  // CodexLines(0, 7) holds the metadata line and steps 1 to 6. The plain file had reached step 4,
  // so steps 5 and 6 come from the compressed file, and steps 1 to 4 must not be stored twice.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 6);
}

TEST_F(FolderWatcherTest, FolderRemovedAndRecreatedIsScannedThenWatchedAgain) {
  const fs::path root = folder_ / "claude";
  Write(root / "proj" / "s1.jsonl", RoleLine("user", "first") + "\n");
  Watch(root, "Claude");
  ExpectSynced("start");
  // Waits until the folder is really watched, so that the scanning seen after the removal is
  // caused by the removal.
  ASSERT_TRUE(WaitScanning(false));
  fs::remove_all(root);
  ASSERT_TRUE(WaitScanning(true)) << "a removed folder is scanned for";
  Write(root / "proj" / "s1.jsonl",
        RoleLine("user", "first") + "\n" + RoleLine("assistant", "back again") + "\n");
  ExpectSynced("recreated");
  ASSERT_TRUE(WaitScanning(false)) << "the folder is watched again once it is back";
  Append(root / "proj" / "s1.jsonl", RoleLine("user", "watched") + "\n");
  ExpectSynced("watched again");
}

TEST_F(FolderWatcherTest, WatchLimitReachedFallsBackToScans) {
  const fs::path root = folder_ / "claude";
  // The root and three projects make four folders, more than the two watches allowed below.
  for (const char* project : {"a", "b", "c"}) {
    Write(root / project / "s.jsonl", RoleLine("user", project) + "\n");
  }
  WatchOptions options = Quick();
  options.max_watches = 2;  // the root and one project: not enough
  Watch(root, "Claude", options);
  ASSERT_TRUE(WaitScanning(true));
  ExpectSynced("start");
  Append(root / "b" / "s.jsonl", RoleLine("assistant", "seen by a scan") + "\n");
  Write(root / "d" / "s.jsonl", RoleLine("user", "new project") + "\n");
  ExpectSynced("scanned");
}

TEST_F(FolderWatcherTest, ProviderNotWatchedIsLeftAlone) {
  const fs::path root = folder_ / "claude";
  Write(root / "proj" / "s1.jsonl", RoleLine("user", "first") + "\n");
  provider_.watch = false;
  Watch(root, "Claude");
  Append(root / "proj" / "s1.jsonl", RoleLine("assistant", "unseen") + "\n");
  // Longer than the 20 ms debounce and the 200 ms rescan together, so a change noticed either way
  // would have had time to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages WHERE content = 'unseen'"), 0);
  // Turned on: caught up at once.
  ASSERT_TRUE(db::SetProviderWatch(*store_, kProviderId, true));
  // The setting was changed in the store directly, so the running watcher is told to look at its
  // providers again.
  watcher_->Refresh();
  ExpectSynced("watch turned on");
}

}  // namespace
}  // namespace tessera::watch
