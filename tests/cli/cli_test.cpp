// The command line against a store made by the real importers: each command's
// answer, its failures and usage errors with their exit statuses, and the
// commands beside a running service.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/queries.h"
#include "db/store.h"
#include "handoff/export_file.h"
#include "importer/importer.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using tessera::testing::ScratchFolder;

// A file that cannot be opened reads as "", so a missing file looks the same as an empty one to
// the callers.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and a command
// started next sees the whole text.
void WriteText(const fs::path& path, const std::string& text, bool append = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary with `args` in `cwd`, HOME at `home` and the given
// variables set ("" unsets one); waits for it.
Outcome RunTessera(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
                   const std::map<std::string, std::string>& env = {}) {
  // The output and error files of one run share a number, and no later run in this process
  // overwrites them.
  static int counter = 0;
  const fs::path out_file = home / ("out-" + std::to_string(++counter));
  const fs::path err_file = home / ("err-" + std::to_string(counter));
  pid_t pid = fork();
  if (pid == 0) {
    // Output goes to files, not pipes: the parent reads it after the child has ended, and a full
    // pipe would block the child while the parent waits.
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("HOME", home.c_str(), 1);
    // Both variables steer the choice of store. They are cleared before `env` is applied, so
    // values from the shell that started the tests do not leak in, while those a test passes still
    // take effect.
    unsetenv("TESSERA_DB");
    unsetenv("XDG_DATA_HOME");
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // execv wants non-const pointers and a null at the end. The pointers refer to the strings in
    // `args`, which stay alive until the new program replaces this one.
    std::vector<char*> argv{const_cast<char*>(TESSERA_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(TESSERA_BINARY, argv.data());
    // Reached when execv fails. _exit ends the forked copy without running the test program's exit
    // handlers or flushing its buffered output a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gets 128 plus the signal's number, such as 137 for SIGKILL (9), so a
  // crash cannot pass for the statuses 0, 1 and 2 the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadText(out_file),
          ReadText(err_file)};
}

// The Codex helpers each return one JSON line with its newline, so joining their results gives a
// rollout file. Arguments are pasted in unescaped: a quote, backslash or line break in them would
// make the line invalid JSON.
std::string CodexMeta(const std::string& id, const std::string& cwd, const std::string& time) {
  return R"({"timestamp":")" + time + R"(","type":"session_meta","payload":{"id":")" + id +
         R"(","timestamp":")" + time + R"(","cwd":")" + cwd +
         R"(","originator":"codex_cli_rs","cli_version":"0.150.0","source":"cli"}})" + "\n";
}
std::string CodexUser(const std::string& text, const std::string& time) {
  return R"({"timestamp":")" + time +
         R"(","type":"event_msg","payload":{"type":"user_message","message":")" + text + "\"}}\n";
}
std::string CodexAssistant(const std::string& text, const std::string& time) {
  return R"({"timestamp":")" + time +
         R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
         text + "\"}]}}\n";
}

// Each id goes into both the rollout's file name and its session_meta line, and has to be the same
// in the two.
constexpr char kOlderThread[] = "019fc8be-0000-7ca3-9e29-000000000001";
constexpr char kNewerThread[] = "019fc8be-0000-7ca3-9e29-000000000002";
constexpr char kOtherThread[] = "019fc8be-0000-7ca3-9e29-000000000003";

// A home with Codex rollouts in three sessions: two run in a folder named
// "alpha" (the later one newest of all but the third), one in "beta" that
// is the newest overall; a store beside them made by the importer.
class CliTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one starts from its own files and store and may change them
  // freely. A failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    home_ = scratch_.Path() / "home";
    data_ = scratch_.Path() / "data";
    alpha_ = scratch_.Path() / "work" / "alpha";
    fs::create_directories(data_);
    fs::create_directories(alpha_);
    const fs::path sessions = home_ / ".codex" / "sessions" / "2026" / "08" / "03";
    WriteText(sessions / (std::string("rollout-2026-08-03T10-00-00-") + kOlderThread + ".jsonl"),
              CodexMeta(kOlderThread, alpha_.string(), "2026-08-03T10:00:00Z") +
                  CodexUser("Add the zebra parser to alpha", "2026-08-03T10:00:01Z") +
                  CodexAssistant("The zebra parser reads stripes.", "2026-08-03T10:00:05Z"));
    // The path is kept because several tests append a message to this rollout to make the session
    // grow.
    newer_file_ = sessions / (std::string("rollout-2026-08-03T11-00-00-") + kNewerThread + ".jsonl");
    WriteText(newer_file_,
              CodexMeta(kNewerThread, alpha_.string(), "2026-08-03T11:00:00Z") +
                  CodexUser("Fix the flaky login test in alpha", "2026-08-03T11:00:01Z") +
                  CodexAssistant("The login test waited on a timer; it now waits on the event.",
                                 "2026-08-03T11:00:09Z"));
    WriteText(sessions / (std::string("rollout-2026-08-03T12-00-00-") + kOtherThread + ".jsonl"),
              CodexMeta(kOtherThread, "/srv/beta", "2026-08-03T12:00:00Z") +
                  CodexUser("Tune the beta cache", "2026-08-03T12:00:01Z") +
                  CodexAssistant("The cache now keeps 512 entries.", "2026-08-03T12:00:04Z"));

    // Claude Code names the project folder after the working folder's path.
    std::string project = alpha_.string();
    // Everything but letters and digits becomes a dash: /tmp/x/work/alpha turns into
    // -tmp-x-work-alpha. The cast is needed because isalnum is undefined for negative char values.
    for (char& c : project) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    WriteText(home_ / ".claude" / "projects" / project / "5b1d3c2e-claude-alpha.jsonl",
              R"({"role":"user","content":"Profile the quokka importer","timestamp":"2026-08-03T10:30:00Z"})"
              "\n"
              R"({"role":"assistant","content":"The quokka importer spends its time in parsing.","timestamp":"2026-08-03T10:30:09Z"})"
              "\n");

    db_path_ = data_ / "tessera.db";
    auto store = tessera::db::Connect(db_path_.string());
    ASSERT_TRUE(store.has_value());
    tessera::db::Provider codex;
    codex.id = "codex-local";
    codex.display_name = "Codex";
    codex.provider_type = "codex";
    codex.config_dir = (home_ / ".codex" / "sessions").string();
    ASSERT_TRUE(tessera::db::AddProvider(**store, codex).has_value());
    auto imported = tessera::importer::ImportProvider(**store, codex.config_dir, codex);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    // The tests below count on these exact sessions, so a wrong import stops here and not in some
    // later comparison.
    ASSERT_EQ(imported->imported, 3);
    tessera::db::Provider claude;
    claude.id = "claude-local";
    claude.display_name = "Claude Code";
    claude.provider_type = "claude";
    claude.config_dir = (home_ / ".claude" / "projects").string();
    ASSERT_TRUE(tessera::db::AddProvider(**store, claude).has_value());
    auto from_claude = tessera::importer::ImportProvider(**store, claude.config_dir, claude);
    ASSERT_TRUE(from_claude.has_value()) << from_claude.error().message;
    ASSERT_EQ(from_claude->imported, 1);
    ASSERT_TRUE((*store)->Close().has_value());
  }

  // Names the store through TESSERA_DB, so `cwd` matters for what "." means and not for finding
  // the store. Tests about finding it call RunTessera directly.
  Outcome Run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    return RunTessera(args, cwd.empty() ? data_ : cwd, home_,
                      {{"TESSERA_DB", db_path_.string()}});
  }

  // Opens a connection of its own, so it reads what the command's process really left in the file.
  // It uses EXPECT because ASSERT does not compile in a function that returns a value.
  std::vector<tessera::db::Handoff> StoredHandoffs() {
    auto store = tessera::db::Connect(db_path_.string());
    EXPECT_TRUE(store.has_value());
    auto handoffs = tessera::db::GetHandoffs(**store);
    EXPECT_TRUE(handoffs.has_value());
    return handoffs.value_or(std::vector<tessera::db::Handoff>{});
  }

  ScratchFolder scratch_{"cli"};
  // data_ is both the store's folder and the default working folder. A test that must tell the two
  // apart runs its command in alpha_.
  fs::path home_, data_, alpha_, db_path_, newer_file_;
};

// The ids the store is expected to give: the provider type, a dash, then the session's own id.
const std::string kOlder = std::string("codex-") + kOlderThread;
const std::string kNewer = std::string("codex-") + kNewerThread;
const std::string kOther = std::string("codex-") + kOtherThread;
// For Claude Code the part after the prefix is the session file's name without .jsonl.
const std::string kClaude = "claude-5b1d3c2e-claude-alpha";

TEST_F(CliTest, HandoffOfTheLatestInTheCurrentRepoIsStoredExportedAndPrinted) {
  // The beta session is newer than this one, so the right answer needs the repository filter as
  // well as the order by time.
  Outcome done = Run({"handoff", "--latest", "--repo", "."}, alpha_);
  ASSERT_EQ(done.status, 0) << done.err;
  // These bytes are the UTF-8 byte order mark; the output has to begin with the document itself.
  EXPECT_FALSE(done.out.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(done.out.find("flaky login test"), std::string::npos) << done.out;
  EXPECT_EQ(done.out.find("zebra"), std::string::npos) << "the older session was handed over";
  // The report on the run goes to standard error, which leaves standard output holding the
  // document alone.
  EXPECT_NE(done.err.find("tokens ->"), std::string::npos) << done.err;

  std::vector<tessera::db::Handoff> handoffs = StoredHandoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].from_conversation_id, kNewer);
  // The command named no receiving provider, and that is stored as an empty id.
  EXPECT_EQ(handoffs[0].to_provider_id, "");
  // The printed text must equal the stored summary passed through HandoffText, byte for byte.
  EXPECT_EQ(tessera::handoff::HandoffText(handoffs[0].summary), done.out);
  EXPECT_NE(done.err.find("Handoff " + std::to_string(handoffs[0].id) + " of " + kNewer),
            std::string::npos)
      << done.err;
  // The export lands beside the store, not in the folder the command ran in.
  EXPECT_EQ(ReadText(data_ / "handoff_export.md"), done.out);
  EXPECT_FALSE(fs::exists(alpha_ / "handoff_export.md"));

  // By id, into a file: nothing on standard output.
  Outcome to_file = Run({"handoff", kOlder, "--out", (scratch_.Path() / "h.md").string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_NE(ReadText(scratch_.Path() / "h.md").find("zebra parser"), std::string::npos);

  // Without a repository the newest conversation of all is taken.
  Outcome newest = Run({"handoff", "--latest"});
  // The newest is the beta session, last written to at 12:00:04.
  ASSERT_EQ(newest.status, 0) << newest.err;
  EXPECT_NE(newest.out.find("beta cache"), std::string::npos) << newest.out;
}

TEST_F(CliTest, ListsSearchesAndSyncs) {
  Outcome listed = Run({"conversations", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  simdjson::dom::parser parser;
  std::vector<std::string> ids;
  // The output is a run of separate JSON objects, not one array. An element is valid until the
  // parser moves to the next one, so the id is copied into a string.
  for (simdjson::dom::element record : parser.parse_many(listed.out)) {
    ids.emplace_back(std::string_view(record["id"].get_string()));
  }
  // Newest first, by last message: 12:00:04, 11:00:09, 10:30:09 and 10:00:05.
  EXPECT_EQ(ids, (std::vector<std::string>{kOther, kNewer, kClaude, kOlder}));

  // "." is the working folder as either importer names it: its last element
  // (Codex) or Claude Code's project folder name.
  Outcome here = Run({"conversations", "--repo", ".", "--json"}, alpha_);
  ASSERT_EQ(here.status, 0) << here.err;
  std::vector<std::string> here_ids;
  for (simdjson::dom::element record : parser.parse_many(here.out)) {
    here_ids.emplace_back(std::string_view(record["id"].get_string()));
  }
  EXPECT_EQ(here_ids, (std::vector<std::string>{kNewer, kClaude, kOlder}));
  Outcome quokka = Run({"search", "quokka OR zebra", "--repo", ".", "--json"}, alpha_);
  ASSERT_EQ(quokka.status, 0) << quokka.err;
  // A set, because the word occurs in both messages of each session and may give two hits, and the
  // order of hits is not part of this check.
  std::set<std::string> quokka_ids;
  for (simdjson::dom::element hit : parser.parse_many(quokka.out)) {
    quokka_ids.emplace(std::string_view(hit["conversation_id"].get_string()));
  }
  EXPECT_EQ(quokka_ids, (std::set<std::string>{kClaude, kOlder}));

  Outcome alpha_only = Run({"conversations", "--repo", "alpha", "--limit", "1"});
  ASSERT_EQ(alpha_only.status, 0) << alpha_only.err;
  // The rollout has three lines, but its session_meta line is not a message, hence 2. The limit
  // keeps the newer alpha session.
  EXPECT_TRUE(alpha_only.out.starts_with(kNewer + "  codex-local  alpha  2 messages")) << alpha_only.out;
  EXPECT_EQ(std::count(alpha_only.out.begin(), alpha_only.out.end(), '\n'), 1);

  Outcome found = Run({"search", "zebra", "--json"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::vector<std::string> hit_ids;
  for (simdjson::dom::element hit : parser.parse_many(found.out)) {
    hit_ids.emplace_back(std::string_view(hit["conversation_id"].get_string()));
    EXPECT_NE(std::string_view(hit["snippet"].get_string()).find("zebra"), std::string_view::npos);
  }
  // Without this check an empty result would pass, since the loop below would have nothing to
  // compare.
  EXPECT_FALSE(hit_ids.empty());
  for (const std::string& id : hit_ids) EXPECT_EQ(id, kOlder);
  Outcome in_beta = Run({"search", "zebra", "--repo", "beta"});
  // A search without hits is a success with no output, unlike `handoff --latest`, which fails with
  // status 1 when nothing matches.
  ASSERT_EQ(in_beta.status, 0) << in_beta.err;
  EXPECT_EQ(in_beta.out, "");
  Outcome readable = Run({"search", "cache"});
  EXPECT_NE(readable.out.find(kOther + "  beta  "), std::string::npos) << readable.out;

  Outcome providers = Run({"providers"});
  ASSERT_EQ(providers.status, 0) << providers.err;
  EXPECT_NE(providers.out.find("codex-local  Codex  codex  3 conversations"), std::string::npos)
      << providers.out;
  EXPECT_NE(providers.out.find("claude-local  Claude Code  claude  1 conversations"), std::string::npos)
      << providers.out;

  // A grown rollout: sync adds exactly the new message.
  WriteText(newer_file_, CodexUser("Also retry the websocket", "2026-08-03T13:00:00Z"), true);
  Outcome synced = Run({"sync", "codex-local"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  // The counts are of sessions, not messages: the rollout was already stored, so it is updated and
  // not new.
  EXPECT_TRUE(synced.out.starts_with("codex-local: 0 new sessions, 1 updated from ")) << synced.out;
  Outcome after = Run({"conversations", "--repo", "alpha", "--limit", "1"});
  // Two messages plus the appended one make 3. Had sync read the old lines in again as new, the
  // count would be higher.
  EXPECT_TRUE(after.out.starts_with(kNewer + "  codex-local  alpha  3 messages")) << after.out;
  // Without an id sync goes through both providers. Nothing was written since the last run, so
  // neither may report a change.
  Outcome all_again = Run({"sync"});
  ASSERT_EQ(all_again.status, 0) << all_again.err;
  EXPECT_NE(all_again.out.find("codex-local: 0 new sessions, 0 updated from "), std::string::npos) << all_again.out;
  EXPECT_NE(all_again.out.find("claude-local: 0 new sessions, 0 updated from "), std::string::npos) << all_again.out;
}

TEST_F(CliTest, FailuresAndUsageErrorsAreOneSentenceWithTheirStatus) {
  // Status 2 is for a command line that makes no sense as written, status 1 for a well-formed
  // request that cannot be met, such as an unknown id.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // In the exclusion case, "--" ends the options, so "-zebra" arrives as search text and fails
  // with status 1. Without it the word would be taken for an option.
  const std::vector<Case> cases = {
      {{"handoff"}, 2, "conversation id or --latest"},
      {{"handoff", kOlder, "--latest"}, 2, "conversation id or --latest"},
      {{"handoff", kOlder, "--repo", "alpha"}, 2, "with --latest only"},
      {{"handoff", "--out"}, 2, "--out needs a value"},
      {{"search"}, 2, "words to search for"},
      {{"search", "x", "--limit", "0"}, 2, "--limit must be a whole number from 1 to 100"},
      {{"conversations", "--limit", "ten"}, 2, "--limit must be"},
      {{"conversations", "extra"}, 2, "takes no arguments"},
      {{"providers", "--bogus"}, 2, "has no option --bogus"},
      {{"frobnicate"}, 2, "frobnicate is not a command"},
      {{"handoff", "codex-none"}, 1, "No conversation has the id codex-none."},
      {{"handoff", "--latest", "--repo", "gamma"}, 1, "No conversation found in repository gamma."},
      {{"handoff", "--latest", "--provider", "nobody"}, 1, "No conversation found from provider nobody."},
      {{"sync", "nobody"}, 1, "No provider has the id nobody."},
      {{"search", "--", "-zebra"}, 1, "cannot only exclude words"},
      {{"conversations", "--db", "/nonexistent/tessera.db"}, 1, "No store at /nonexistent/tessera.db"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The arguments joined into one string tell which case failed, as all cases share the same
    // checks.
    for (const std::string& arg : c.args) shown += arg + " ";
    Outcome done = Run(c.args);
    EXPECT_EQ(done.status, c.status) << shown << done.err;
    // Even a failed command must leave standard output empty, so a script reading it does not take
    // an error for an answer.
    EXPECT_EQ(done.out, "") << shown;
    EXPECT_TRUE(done.err.starts_with("tessera: ")) << shown << done.err;
    // One newline means the message is a single line.
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << shown << done.err;
    EXPECT_NE(done.err.find(c.says), std::string::npos) << shown << done.err;
  }
  // The table holds several handoff requests that fail; none of them may leave a row behind.
  EXPECT_TRUE(StoredHandoffs().empty());

  // Help and version need no store.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"handoff", "--help"}, {"mcp", "--help"}, {"--version"}}) {
    Outcome help = RunTessera(args, data_, home_);
    EXPECT_EQ(help.status, 0) << args[0];
    EXPECT_FALSE(help.out.empty()) << args[0];
  }
}

TEST_F(CliTest, StoreIsFoundByFlagVariableInstalledFolderThenWorkingFolder) {
  // Nothing anywhere: a failure naming where to put one.
  Outcome none = RunTessera({"conversations"}, alpha_, home_);
  // This has to come first, while alpha_ still has no store; the copy made below stays there for
  // the rest of the test.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("No store found"), std::string::npos) << none.err;

  // The working folder's store.
  fs::copy_file(db_path_, alpha_ / "tessera.db");
  Outcome here = RunTessera({"providers"}, alpha_, home_);
  EXPECT_EQ(here.status, 0) << here.err;

  // The installed service's store wins over the working folder's, under
  // XDG_DATA_HOME when set.
  const fs::path xdg = scratch_.Path() / "xdg";
  fs::create_directories(xdg / "tessera");
  {
    // This store has no providers, so `providers` prints nothing from it, while the full store
    // prints codex-local. The output thus shows which of the two was opened.
    auto empty = tessera::db::Connect((xdg / "tessera" / "tessera.db").string());
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE((*empty)->Close().has_value());
  }
  Outcome installed = RunTessera({"providers"}, alpha_, home_, {{"XDG_DATA_HOME", xdg.string()}});
  EXPECT_EQ(installed.status, 0) << installed.err;
  // The copy in alpha_ would have listed its providers, so silence with status 0 means the
  // installed store was taken.
  EXPECT_EQ(installed.out, "");
  // TESSERA_DB wins over that, and --db over TESSERA_DB.
  Outcome by_env = RunTessera({"providers"}, alpha_, home_,
                              {{"XDG_DATA_HOME", xdg.string()}, {"TESSERA_DB", db_path_.string()}});
  // The store under XDG_DATA_HOME is the empty one, so this line can come only from the store
  // TESSERA_DB names.
  EXPECT_NE(by_env.out.find("codex-local"), std::string::npos) << by_env.err;
  Outcome by_flag = RunTessera({"providers", "--db", (xdg / "tessera" / "tessera.db").string()}, alpha_,
                               home_, {{"TESSERA_DB", db_path_.string()}});
  EXPECT_EQ(by_flag.status, 0) << by_flag.err;
  // The roles are swapped here: the flag names the empty store and the variable the full one.
  EXPECT_EQ(by_flag.out, "");
}

// --- Beside the running service ---

std::string Http(const std::string& method, const std::string& target, const std::string& body = "") {
  // Sends one request over a new connection and returns the whole answer, status line and headers
  // included.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The test starts `serve` without naming a port and expects it to listen here.
  address.sin_port = htons(3000);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // No listener gives "", which the start-up loop below takes as a sign to try again.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:3000\r\n";
  if (!body.empty()) {
    // The length is in bytes and is sent only with a body, so the server knows where the JSON
    // ends.
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection, which is how an HTTP/1.0 answer ends by default;
  // the Content-Length of the answer is not looked at.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

// Returns what follows the first blank line, skipping the four bytes that mark it, or "" when
// there is none, as for a failed connection.
std::string BodyOf(const std::string& answer) {
  size_t start = answer.find("\r\n\r\n");
  return start == std::string::npos ? "" : answer.substr(start + 4);
}

TEST_F(CliTest, CommandsRunBesideTheServiceAndAnswerAsItDoes) {
  // Forked here and not through RunTessera, which would wait for the service to end.
  pid_t service = fork();
  if (service == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(data_.c_str()) != 0) _exit(127);
    setenv("HOME", home_.c_str(), 1);
    // The null that ends the list is cast because execl takes variable arguments, where a plain
    // NULL might not be passed as a pointer.
    execl(TESSERA_BINARY, TESSERA_BINARY, "serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ends the service however the test is left, including the early return of a failed ASSERT.
  // Waiting after the kill reaps the process before the next test starts.
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stop{service};
  std::string status;
  // At most 250 tries with 20 ms between them, so about five seconds of waiting before the test
  // gives up.
  for (int attempt = 0; attempt < 250 && status.empty(); ++attempt) {
    status = Http("GET", "/api/status");
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(status.empty()) << "the service did not answer";

  // The service generates while the command line generates and syncs.
  WriteText(newer_file_, CodexUser("Also retry the websocket", "2026-08-03T13:00:00Z"), true);
  std::string api_answer;
  // Runs beside the two commands below, so that several processes use the store at once. The
  // thread writes api_answer, which may be read only after the join.
  std::thread api([&] {
    api_answer = Http("POST", "/api/handoffs/generate", R"({"conversation_id":")" + kOlder + R"("})");
  });
  Outcome synced = Run({"sync"});
  Outcome cli = Run({"handoff", kOlder});
  // Must come before the ASSERTs: one that failed would return from the test, and destroying a
  // thread not yet joined ends the whole program.
  api.join();
  ASSERT_EQ(synced.status, 0) << synced.err;
  ASSERT_EQ(cli.status, 0) << cli.err;

  simdjson::dom::parser parser;
  simdjson::dom::element generated;
  // get returns an error code, so false means that the body parsed.
  ASSERT_FALSE(parser.parse(BodyOf(api_answer)).get(generated)) << api_answer;
  // Both handoffs are of the older session, which the sync does not change, so the service and the
  // command have to produce the same text.
  EXPECT_EQ(std::string_view(generated["markdown"].get_string()), cli.out);

  // The service sees what the command line stored.
  std::string listed = BodyOf(Http("GET", "/api/handoffs"));
  simdjson::dom::element handoffs;
  // Parsing again with the same parser invalidates `generated`, which is no longer needed at this
  // point.
  ASSERT_FALSE(parser.parse(listed).get(handoffs)) << listed;
  // One handoff came from the service and one from the command line; losing either to the other's
  // write would show here.
  EXPECT_EQ(simdjson::dom::array(handoffs).size(), 2u);
  std::string conversation = BodyOf(Http("GET", "/api/conversations/" + kNewer));
  // The two imported messages plus the one appended above.
  EXPECT_NE(conversation.find("\"message_count\":3"), std::string::npos) << conversation;
}

}  // namespace

TEST_F(CliTest, HandoffRedactsSecretsUnlessToldToKeepThem) {
  // Has the form of a GitHub token: ghp_ and 36 letters and digits.
  const std::string token = "ghp_" + std::string("Zq8vR2mX5tL9wB3nK7cJ4hF6dS1aP0yE8uT2");
  WriteText(newer_file_,
            CodexUser("The deploy failed; GITHUB_TOKEN=" + token + " was rejected",
                      "2026-08-03T13:00:00Z"),
            true);
  // The sync brings the message with the token into the store, from which the handoffs below are
  // made.
  ASSERT_EQ(Run({"sync", "codex-local"}).status, 0);

  Outcome redacted = Run({"handoff", kNewer});
  ASSERT_EQ(redacted.status, 0) << redacted.err;
  EXPECT_EQ(redacted.out.find(token), std::string::npos) << redacted.out;
  // The marker shows that the token was replaced, and not that its whole message was left out.
  EXPECT_NE(redacted.out.find("[REDACTED:"), std::string::npos) << redacted.out;
  // The exported file is a second place the text goes, so it is checked too, before the next run
  // hands over the same conversation with the token kept.
  EXPECT_EQ(ReadText(data_ / "handoff_export.md").find(token), std::string::npos);

  Outcome kept = Run({"handoff", kNewer, "--no-redact"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  // This also proves that the token does reach the document, so its absence above is the work of
  // redaction.
  EXPECT_NE(kept.out.find(token), std::string::npos) << kept.out;
}
