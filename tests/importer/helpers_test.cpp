// Message building, titles, paths, the file finder, line reading and JSON
// decoding shared by the three readers.

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "importer/json_line.h"
#include "importer/json_lines.h"
#include "importer/line_reader.h"
#include "importer/messages.h"
#include "importer/paths.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

using testing::Jsonl;
using testing::ScratchFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// Pins the exact results of small shared functions, mostly with tables of inputs and expected
// values run in a loop. Tests that touch the disk build their files in a scratch folder of their
// own. Two local helpers flatten layered interfaces into plain values: one drains a line reader
// into a list and its stop reason, the other parses a line and returns its content as text, with a
// marker for a line that does not parse or has no content. The two message builders serve the
// title test.
db::Message UserMessage(std::string content) {
  db::Message message;
  message.role = "user";
  message.content = std::move(content);
  return message;
}

db::Message AssistantMessage(std::string content) {
  db::Message message = UserMessage(std::move(content));
  message.role = "assistant";
  return message;
}

// Tokens are a quarter of the stored length, rounded down, counted after trimming and cutting:
// 5000 / 4 = 1250, 5031 / 4 = 1257 and "hello" 5 / 4 = 1.
TEST(NewImportedMessage, TrimsCapsAndEstimatesTokens) {
  const std::string exact(5000, 'a');
  const struct {
    std::string content;
    std::string stored;
    int64_t tokens;
  } cases[] = {
      {exact, exact, 1250},
      {exact + "b", exact + "\n\n...[truncated for storage]...", 1257},
      {" \t\n\r ", "", 0},
      // U+00A0 and U+3000 are white space too; the cut is in bytes.
      {"\xC2\xA0 hello \xE3\x80\x80", "hello", 1},
      {std::string(4999, 'x') + "\xC3\xA9",
       std::string(4999, 'x') + "\xC3" + "\n\n...[truncated for storage]...", 1257},
  };
  for (const auto& c : cases) {
    const db::Message message = NewImportedMessage("user", c.content, base::ZeroInstant());
    EXPECT_EQ(message.content, c.stored);
    EXPECT_EQ(message.token_count, c.tokens);
    EXPECT_EQ(message.msg_type, "text");
    EXPECT_EQ(message.role, "user");
    // The builder leaves both ids unset, so the caller has to fill in the conversation before
    // storing the message.
    EXPECT_EQ(message.id, 0);
    EXPECT_TRUE(message.conversation_id.empty());
  }
  // The marker comes on top of the cap: 5000 bytes kept plus 31 of marker, so stored text can be
  // longer than 5000.
  EXPECT_EQ(NewImportedMessage("user", exact + "b", base::ZeroInstant()).content.size(), 5031u);
}

// Blank user messages are passed over, and runs of white space become one space. The limit is 80
// characters before the dots: 80 stay as they are, 81 become 80 plus "...".
TEST(FirstMessageTitle, PicksTheFirstUserTextAndShortensIt) {
  const std::string eighty(80, 't');
  const struct {
    std::vector<db::Message> messages;
    std::string title;
  } cases[] = {
      {{AssistantMessage("hi"), UserMessage(" \n\t "), UserMessage("second one")}, "second one"},
      {{UserMessage("  fix\tthe\n\n   flaky   test\r\n")}, "fix the flaky test"},
      {{UserMessage(eighty)}, eighty},
      {{UserMessage(eighty + "u")}, eighty + "..."},
      {{AssistantMessage("only me")}, "Untitled Session"},
      {{}, "Untitled Session"},
      // The role must be exactly "user".
      {{[] {
         db::Message m = UserMessage("shouting");
         m.role = "User";
         return m;
       }()},
       "Untitled Session"},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstMessageTitle(c.messages), c.title);
}

TEST(RepoFromCwd, TakesTheLastElement) {
  EXPECT_EQ(RepoFromCwd(""), "codex");
  EXPECT_EQ(RepoFromCwd("/home/dev/shop/"), "shop");
  EXPECT_EQ(RepoFromCwd("/home/dev//shop/./"), "shop");
  // The path is cleaned before its last element is taken: "sub/.." cancels out and leaves
  // /home/dev/shop. Without that step the name would be "..".
  EXPECT_EQ(RepoFromCwd("/home/dev/shop/sub/.."), "shop");
}

// A ".." removes the element before it, is dropped at the root, and stays at the front of a
// relative path, where there is nothing to remove. A path with nothing left becomes ".".
TEST(CleanPath, RemovesRedundantElements) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},           {"/", "/"},
      {"//a//b/", "/a/b"}, {"a/./b/../c", "a/c"},
      {"/../a", "/a"},     {"../../a", "../../a"},
      {"a/..", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(SamePath, ComparesCleanAbsolutePathsWithoutCase) {
  // With a null buffer getcwd allocates the result itself, so it is copied and then freed here.
  char* cwd = ::getcwd(nullptr, 0);
  const std::string working = cwd;
  std::free(cwd);
  EXPECT_TRUE(SamePath("/Home/Dev/Shop", "/home/dev/shop/"));
  EXPECT_TRUE(SamePath("/home/dev/x/../shop", "/home/dev/shop"));
  // A relative path is taken from the working folder before the comparison, which is why the test
  // needs that folder's real name.
  EXPECT_TRUE(SamePath("project", working + "/PROJECT"));
  EXPECT_FALSE(SamePath("", "/home"));
  EXPECT_FALSE(SamePath("/home", ""));
  // A shared prefix is not enough; the whole path has to match.
  EXPECT_FALSE(SamePath("/home/dev/shop", "/home/dev/shops"));
}

TEST(ResolvePath, FindsTheFolderOrSaysWhyNot) {
  ScratchFolder scratch;
  const fs::path folder = scratch.Path() / "logs";
  fs::create_directories(folder);
  WriteFile(scratch.Path() / "plain.txt", "x");

  auto plain = ResolvePath(folder.string());
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, folder.string());

  // The bytes are an open folder sign, as pasted along with a path. The sign, the spaces after it,
  // the trailing slash and the line feed must all go.
  auto with_emoji = ResolvePath("\xF0\x9F\x93\x82  " + folder.string() + "/ \n");
  ASSERT_TRUE(with_emoji) << with_emoji.error().message;
  EXPECT_EQ(*with_emoji, folder.string());

  // Held in an optional so that the override can end right after the two calls, before the checks.
  // The home folder is put in during the call, so the results no longer depend on it.
  std::optional<testing::ScopedEnv> home(std::in_place, "HOME", scratch.Path().string());
  auto slash = ResolvePath("~/logs");
  auto backslash = ResolvePath("~\\logs");
  home.reset();
  ASSERT_TRUE(slash) << slash.error().message;
  EXPECT_EQ(*slash, folder.string());
  ASSERT_TRUE(backslash) << backslash.error().message;
  EXPECT_EQ(*backslash, folder.string());

  EXPECT_EQ(ResolvePath(" \t\n").error().message, "path is required");
  EXPECT_EQ(ResolvePath("").error().message, "path is required");
  EXPECT_EQ(ResolvePath((scratch.Path() / "plain.txt").string()).error().message,
            "path is not a directory: " + (scratch.Path() / "plain.txt").string());
  const auto missing = ResolvePath((scratch.Path() / "missing").string());
  ASSERT_FALSE(missing);
  // Looks just for the path in the message, leaving the rest of the wording free.
  EXPECT_NE(missing.error().message.find((scratch.Path() / "missing").string()), std::string::npos);
  // Only a folder sign at the very start is dropped.
  EXPECT_FALSE(ResolvePath(" \xF0\x9F\x93\x82" + folder.string()));
}

// Entries are sorted by name within each folder, not by full path. Folder "a" sorts before
// "a.jsonl", so its files come first; sorting whole paths would put a.jsonl ahead of them, since
// "." is below "/".
TEST(FindFiles, WalksDepthFirstInNameOrderAndSkipsToolFolders) {
  ScratchFolder scratch;
  const fs::path root = scratch.Path() / "root";
  // The odd capitals in NODE_MODULES and .Git show that skipped folder names are matched without
  // case, at the top and further down.
  for (const char* file : {"b.jsonl", "a/x.jsonl", "a/deep/y.jsonl", "a.jsonl", "a/notes.txt",
                           "NODE_MODULES/n.jsonl", "sub/.Git/g.jsonl", "sub/z.jsonl"}) {
    WriteFile(root / file, "{}\n");
  }
  fs::create_directories(scratch.Path() / "elsewhere");
  WriteFile(scratch.Path() / "elsewhere" / "linked.jsonl", "{}\n");
  // The link to a folder is itself named like a log file, so it passes the name filter;
  // linked.jsonl behind it must not show up.
  fs::create_directory_symlink(scratch.Path() / "elsewhere", root / "link.jsonl");

  const auto is_jsonl = [](const std::string& path) { return path.ends_with(".jsonl"); };
  auto found = FindFiles(root.string(), is_jsonl);
  ASSERT_TRUE(found);
  const std::string r = root.string();
  // The link is listed as a file, never entered.
  EXPECT_EQ(*found,
            (std::vector<std::string>{r + "/a/deep/y.jsonl", r + "/a/x.jsonl", r + "/a.jsonl",
                                      r + "/b.jsonl", r + "/link.jsonl", r + "/sub/z.jsonl"}));

  // A missing root is an empty result, not an error.
  auto missing = FindFiles((scratch.Path() / "missing").string(), is_jsonl);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // The skip rule holds for the starting folder too, not just for folders met on the way.
  auto skipped_root = FindFiles((root / "NODE_MODULES").string(), is_jsonl);
  ASSERT_TRUE(skipped_root);
  EXPECT_TRUE(skipped_root->empty());
}

TEST(GlobAny, MatchesOneElementPerPatternWithCase) {
  ScratchFolder scratch;
  // Brackets are special in glob patterns, so this name checks that the root is taken literally.
  const fs::path root = scratch.Path() / "with [brackets]";
  WriteFile(root / "2025/01/02/rollout-a.jsonl", "");
  WriteFile(root / "p/s.jsonl", "");
  EXPECT_TRUE(GlobAny(root.string(), {"*", "*", "*", "rollout-*.jsonl"}));
  // The number of patterns fixes the depth. Three patterns end at 2025/01/02, whose name does not
  // match, while the file lies one level further down.
  EXPECT_FALSE(GlobAny(root.string(), {"*", "*", "rollout-*.jsonl"}));
  EXPECT_FALSE(GlobAny(root.string(), {"*", "*", "*", "ROLLOUT-*.jsonl"}));
  EXPECT_TRUE(GlobAny(root.string(), {"*", "*.jsonl"}));
  EXPECT_FALSE(GlobAny(root.string(), {"*.jsonl"}));
}

// What a full read gave: the lines before the end or the failure, and the error if there was one.
struct ReadLines {
  std::vector<std::string> lines;
  std::optional<base::Error> error;
};

ReadLines ReadAll(const std::string& path, size_t limit) {
  ReadLines out;
  auto reader = LineReader::Open(path, limit);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  while (auto line = reader->Next()) out.lines.emplace_back(*line);
  // Next returns nothing both at the end of the file and on a failure, so the reason has to be
  // asked for afterwards.
  out.error = reader->StopReason();
  return out;
}

TEST(LineReader, SplitsCountsAndStopsAtTheLimit) {
  ScratchFolder scratch;
  // Each call overwrites the same file, so a case has to be read before the next one is written.
  const auto file = [&](const std::string& content) {
    const fs::path path = scratch.Path() / "f.jsonl";
    WriteFile(path, content);
    return path.string();
  };
  // `counted` is what the session readers count: a last line without a line
  // feed counts only when it decodes as JSON.
  const struct {
    std::string content;
    std::vector<std::string> lines;
    bool fails;
    int64_t counted;
  } cases[] = {
      {"a\nb", {"a", "b"}, false, 1},
      {"a\nb\n", {"a", "b"}, false, 2},
      {"a\r\n\r\n\nb\r", {"a", "", "", "b"}, false, 3},
      {"", {}, false, 0},
      {"\n", {""}, false, 1},
      {"0123456789\n0123456789\r\n", {"0123456789", "0123456789"}, false, 2},
      {"x\n [1] \r", {"x", " [1] "}, false, 2},
      {"x\n[1", {"x", "[1"}, false, 1},
      {"x\n  ", {"x", "  "}, false, 1},
      {"short\n01234567890\nafter\n", {"short"}, true, 1},
      {"short\n01234567890", {"short"}, true, 1},
  };
  // The limit of 10 leaves out the line ending: ten digits with a carriage return and line feed
  // pass, eleven digits stop the reader and "after" is not reached. Reading and counting differ on
  // an unfinished last line: "x" and then "[1" gives two lines but counts one, so a line cut short
  // is not taken as complete.
  for (const auto& c : cases) {
    const ReadLines read = ReadAll(file(c.content), 10);
    EXPECT_EQ(read.lines, c.lines) << c.content;
    EXPECT_EQ(read.error.has_value(), c.fails) << c.content;
    const LinesRead counted = CountJsonLines(file(c.content), {10, true, false});
    EXPECT_EQ(counted.lines, c.counted) << c.content;
    EXPECT_EQ(counted.error.has_value(), c.fails) << c.content;
  }
  EXPECT_FALSE(ReadAll((scratch.Path() / "missing").string(), 10).error->message.empty());
}

TEST(LineReader, GrowsItsBufferForLongLinesUpToTheLimit) {
  ScratchFolder scratch;
  const fs::path path = scratch.Path() / "big.jsonl";
  // Three times the first buffer, so a line at the limit cannot be read without growing it.
  const size_t limit = 3 * kInitialLineBuffer;
  WriteFile(path, "x\n" + std::string(limit, 'a') + "\n" + std::string(limit + 1, 'b') + "\nz\n");
  const ReadLines read = ReadAll(path.string(), limit);
  // The line of exactly the limit is returned whole. The one a byte longer stops the reader, so
  // the "z" after it is not delivered although it is short.
  ASSERT_EQ(read.lines.size(), 2u);
  EXPECT_EQ(read.lines[1].size(), limit);
  ASSERT_TRUE(read.error);
}

std::string DecodeContent(std::string_view line) {
  // Parsed elements point into the parser's memory, so the parser has to live until the content
  // has been copied into the returned string.
  JsonLineParser parser;
  auto root = parser.Parse(line);
  if (!root) return "<invalid>";
  JsonElement content;
  if ((*root)["content"].get(content) != simdjson::SUCCESS) return "<absent>";
  return RawContentToString(content);
}

// A surrogate without its partner becomes U+FFFD: of two highs and a low, the first high is
// replaced and the second pairs with the low. Bad bytes are replaced one by one, so the cut
// sequence E2 82 gives two marks. An escaped backslash before "ud83d" is plain text and stays.
TEST(JsonLine, RepairsBrokenStringsInsteadOfLosingTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"content":"cut \ud83d here"})", "cut \xEF\xBF\xBD here"},
      {R"({"content":"low \ude00 alone"})", "low \xEF\xBF\xBD alone"},
      {R"({"content":"two highs \ud83d\ud83d\ude00"})", "two highs \xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"content":"pair \ud83d\ude00 kept"})", "pair \xF0\x9F\x98\x80 kept"},
      {"{\"content\":\"bad \xFF byte \xE2\x82 end\"}",
       "bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {R"({"content":"escaped \\ud83d stays text"})", "escaped \\ud83d stays text"},
      {R"({"usage":123456789012345678901234567890,"content":"big number"})", "big number"},
      {R"({"usage":[1e400,-2e-999,18446744073709551615],"content":"\"1e400\" kept"})",
       "\"1e400\" kept"},
      {"{\"usage\":1e400,\"content\":\"both \xFF\"}", "both \xEF\xBF\xBD"},
      {R"({"content":"x"} trailing)", "<invalid>"},
      {R"({"content":"x","n":01})", "<invalid>"},
      {R"({"content":)", "<invalid>"},
  };
  // Numbers too large or too small for the parser must not cost the line its content, and the same
  // digits inside a string stay untouched. Repair ends at broken grammar: trailing text, a leading
  // zero or a cut line are still invalid.
  for (const auto& [line, text] : cases) EXPECT_EQ(DecodeContent(line), text) << line;
}

// Part texts are joined by a blank line and only the whole is trimmed: "one" and " two " give
// "one", a blank line and " two", with the inner space kept. Parts without a text string add
// nothing, not even a separator, and content that is neither string nor list gives an empty
// string.
TEST(RawContentToString, ReadsStringsAndPartLists) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"content":"  padded \n"})", "padded"},
      {R"({"content":null})", ""},
      {R"({"content":[{"type":"text","text":"one"},{"type":"image"},{"text":" two "}]})",
       "one\n\n two"},
      {R"({"content":[null,{"text":"only"}]})", "only"},
      {R"({"content":[{"text":5}]})", ""},
      {R"({"content":["loose string"]})", ""},
      {R"({"content":{"text":"object"}})", ""},
      {R"({"content":42})", ""},
      {R"({"content":true})", ""},
      {R"({"content":[{"TEXT":"any case key"}]})", "any case key"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(DecodeContent(line), text) << line;
  EXPECT_EQ(RawContentToString(std::nullopt), "");
}

TEST(DecodeObject, KeepsWhatFitsAndReportsWhatDoesNot) {
  // The position in this list is the number handed to the callback: 0 for id, 1 for cwd.
  static constexpr std::array<std::string_view, 2> kFields = {"id", "cwd"};
  JsonLineParser parser;
  const auto decode = [&](std::string_view line, std::string& id, std::string& cwd) {
    auto root = parser.Parse(line);
    EXPECT_TRUE(root);
    return DecodeObject(*root, kFields, [&](int field, JsonElement value) {
      return DecodeText(value, field == 0 ? id : cwd);
    });
  };
  std::string id = "old", cwd = "old";
  // The number does not fit id, so the result is false and id keeps its old value, yet decoding
  // goes on and still fills cwd. Keys match without case, and the unknown "extra" does no harm.
  EXPECT_FALSE(decode(R"({"id":7,"CWD":"/w","extra":{"a":[1]}})", id, cwd));
  EXPECT_EQ(id, "old");
  EXPECT_EQ(cwd, "/w");
  // Both spellings name the same field, so the later one wins. A null counts as fitting and leaves
  // cwd as it was.
  EXPECT_TRUE(decode(R"({"Id":"first","id":"second","cwd":null})", id, cwd));
  EXPECT_EQ(id, "second");
  EXPECT_EQ(cwd, "/w");
  EXPECT_FALSE(decode(R"(["not","an","object"])", id, cwd));
  // A null in place of the whole object is accepted, unlike the array above.
  EXPECT_TRUE(decode("null", id, cwd));
}

// The form of the literal decides, not its value: 1.0 and 1e2 are whole numbers but are refused.
// 9223372036854775808 is one above the largest int64_t.
TEST(DecodeInt64, AcceptsOnlyIntegerLiteralsInRange) {
  JsonLineParser parser;
  const std::pair<std::string, bool> cases[] = {
      {"123456789012345678901234567890", false},
      {"1e400", false},
      {"12", true},
      {"-3", true},
      {"null", true},
      {"1.0", false},
      {"1e2", false},
      {"\"4\"", false},
      {"9223372036854775808", false},
  };
  for (const auto& [text, fits] : cases) {
    auto root = parser.Parse(text);
    // Numbers out of range still have to parse; refusing them is left to the decoder.
    ASSERT_TRUE(root) << text;
    int64_t value = 0;
    EXPECT_EQ(DecodeInt64(*root, value), fits) << text;
  }
}

TEST(Text, UnicodeHelpers) {
  EXPECT_EQ(ToLower("ASSISTANT"), "assistant");
  EXPECT_EQ(ToLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // Lowercasing replaces a bad byte with U+FFFD, while TrimSpace below leaves the same byte alone.
  EXPECT_EQ(ToLower("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(EqualFold("/Users/\xC3\x89ve", "/users/\xC3\xA9VE"));
  EXPECT_FALSE(EqualFold("/users/a", "/users/ab"));
  EXPECT_TRUE(KeyEqualFold("ROLE", "role"));
  EXPECT_FALSE(KeyEqualFold("r0le", "role"));
  // U+2028, the line separator, counts as white space here.
  EXPECT_EQ(TrimSpace("\xE2\x80\xA8 x \xFF"), "x \xFF");
  // The wide space U+3000 and the plain space after it form one run, so they collapse to a single
  // space.
  EXPECT_EQ(CollapseSpace("a\xE3\x80\x80 b\n\nc"), "a b c");
}

}  // namespace
}  // namespace tessera::importer
