/*
 * Pins how an imported conversation is boiled down to a goal, topic lists, a current state and a
 * list of files. The first tests go through EvidenceOf, which pairs a title with messages and
 * hands both to BuildEvidence; the later ones call the extraction, sorting and filtering helpers
 * directly, so a failure there points at one rule. The wording of the samples matters, since a
 * changed keyword can move a snippet to another list.
 */
#include "evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessera::compression {
namespace {

using Strings = std::vector<std::string>;

Evidence EvidenceOf(std::string title, std::vector<Message> messages) {
  ConversationFacts facts;
  facts.title = std::move(title);
  return BuildEvidence(facts, messages);
}

TEST(BuildEvidence, GoalComesFromTheTitleOrTheFirstUsefulUserMessage) {
  const std::vector<Message> messages = {
      {"user", "Show the contents of file a.go", "text", 0},
      {"user", "Thanks!", "text", 0},
      {"assistant", "Looking into the login code", "text", 0},
      {"user", "Please fix the login page, it shows a blank page", "text", 0},
      {"user", "Also fix the signup page", "text", 0},
  };
  // The first two user messages are passed over and the third message is not the user's, so the
  // fourth wins. The fifth is just as useful but comes later.
  EXPECT_EQ(EvidenceOf("Fix login", messages).goal,
            "Please fix the login page, it shows a blank page");
  // Without a title the fixed sentence wins, even though the same useful message is present.
  EXPECT_EQ(EvidenceOf("", messages).goal, "Continue the imported conversation.");
  EXPECT_EQ(EvidenceOf("# *Fix login*", messages).goal,
            "Please fix the login page, it shows a blank page");
  EXPECT_EQ(EvidenceOf("Fix login", {}).goal, "Fix login");
}

// Three of the four texts hold words such as "next step" or "error" that could place them in a
// list, so the fallback sentences below show that the filter outranks topic words.
TEST(BuildEvidence, LowValueSnippetsAreSkippedEverywhere) {
  const Evidence e =
      EvidenceOf("t", {
                          {"user", "Thanks!", "text", 0},
                          {"user", "Let me check the next step", "text", 0},
                          {"user", "The user performed a fix of the error", "text", 0},
                          {"user", "Total lines: 40 and an error", "text", 0},
                      });
  EXPECT_EQ(e.goal, "t");
  EXPECT_EQ(e.current_problems,
            Strings{"No explicit unresolved blocker was extracted from the retained evidence."});
  EXPECT_EQ(e.current_state, Strings{"No reliable current state was extracted."});
  EXPECT_EQ(e.next_actions,
            Strings{"Review the current repo state and continue from the latest user request."});
}

TEST(BuildEvidence, EachSnippetGoesToOneTopicList) {
  const Evidence e =
      EvidenceOf("", {
                         {"assistant", "I fixed the parser but the build still failed", "text", 0},
                         {"user", "I changed the parser", "text", 0},
                         {"user", "I changed the parser to fix the import", "text", 0},
                         {"assistant", "Removed the old cache layer", "text", 0},
                     });
  EXPECT_EQ(e.current_problems, Strings{"I fixed the parser but the build still failed"});
  EXPECT_EQ(e.recent_changes, Strings{"Removed the old cache layer"});
  EXPECT_EQ(e.decisions, Strings{"I changed the parser to fix the import"});
}

TEST(BuildEvidence, ListsKeepTheEarliestDistinctEntries) {
  const char* changes[] = {"Added the login route handler",    "Removed dead imports everywhere",
                           "Patched the session cookie flags", "Rebuilt the frontend bundle",
                           "Moved configuration into env",     "Created the migrations folder",
                           "Deleted obsolete test fixtures",   "Validated inputs on signup"};
  std::vector<Message> messages;
  for (const char* change : changes) messages.push_back({"assistant", change, "text", 0});
  // The near repeat stands right behind its original. Were it admitted, it would take the second
  // of the seven places and push "Deleted obsolete test fixtures" out.
  messages.insert(messages.begin() + 1,
                  {"assistant", "Added the login route handler again", "text", 0});
  const Evidence e = EvidenceOf("", messages);
  EXPECT_EQ(e.recent_changes, Strings(std::begin(changes), std::begin(changes) + 7));
}

TEST(BuildEvidence, CurrentStateHoldsTheLastFourInOrder) {
  std::vector<Message> messages;
  for (const char* text : {"alpha one here", "bravo two there", "charlie three words",
                           "delta four words", "echo five words", "foxtrot six words"}) {
    messages.push_back({"assistant", text, "text", 0});
  }
  EXPECT_EQ(
      EvidenceOf("", messages).current_state,
      (Strings{"charlie three words", "delta four words", "echo five words", "foxtrot six words"}));
  // Earlier messages qualify only with a problem or a next step.
  messages.insert(messages.begin(), {"user", "the page is broken", "text", 0});
  // Being from the user does not qualify this early remark. The broken page does qualify, and it
  // comes on top of the last four, which makes five entries.
  messages.insert(messages.begin() + 1, {"user", "unrelated remark", "text", 0});
  EXPECT_EQ(EvidenceOf("", messages).current_state,
            (Strings{"the page is broken", "charlie three words", "delta four words",
                     "echo five words", "foxtrot six words"}));
}

TEST(ExtractFileMentions, KeepsPathsAsWritten) {
  // Slash style, drive letter, "~/" and "./" survive, while quotes, brackets and a trailing comma
  // fall away and %20 becomes a space. A web address gives nothing although it ends in a.go, and
  // out.jsonl is not taken for a .json file.
  const std::pair<const char*, Strings> cases[] = {
      {"see `internal/db/queries.go` and app.go", {"internal/db/queries.go", "app.go"}},
      {"I changed src/api/server.go today", {"src/api/server.go"}},
      {"edit package.json (src/App.jsx)", {"package.json", "src/App.jsx"}},
      {"open C:/work/my%20app/x.txt, then", {"C:/work/my app/x.txt"}},
      {"read /home/dev/projects/app/src/main.go first", {"/home/dev/projects/app/src/main.go"}},
      {"see ~/work/app/main.py and ./scripts/run.sh", {"~/work/app/main.py", "./scripts/run.sh"}},
      {R"(C:\Users\dev\app\main.go failed)", {R"(C:\Users\dev\app\main.go)"}},
      {R"(in JSON at position 0 I changed lib\download.go)", {R"(lib\download.go)"}},
      {"https://github.com/org/repo/blob/main/src/a.go", {}},
      {"wrote out.jsonl and notes.mdx", {}},
      {"ignore node_modules/react/index.js and Node_Modules/x.ts", {}},
      {"no files here.", {}},
  };
  for (const auto& [snippet, want] : cases)
    EXPECT_EQ(ExtractFileMentions(snippet), want) << snippet;
}

TEST(UniqueSortedFiles, OnePerKeyShortestFirstSeenSorted) {
  EXPECT_EQ(UniqueSortedFiles({"src\\App.go", "SRC\\app.go"}, 12), Strings{"src\\App.go"});
  // The directory is part of the key, so dir\a.go stays beside A.GO, while a.go counts as a repeat
  // of it.
  EXPECT_EQ(UniqueSortedFiles({"dir\\a.go", "A.GO", "a.go"}, 12), (Strings{"A.GO", "dir\\a.go"}));
  Strings thirteen;
  // Filled from m down to a, so that cutting to twelve before sorting would keep m to b and fail
  // the check.
  for (char c = 'm'; c >= 'a'; --c) thirteen.push_back(std::string(1, c) + ".go");
  thirteen.push_back("Z.go");
  Strings want = {"Z.go"};
  for (char c = 'a'; c <= 'k'; ++c) want.push_back(std::string(1, c) + ".go");
  // Sorting is by byte value, which puts Z before a. Z.go and a.go to k.go make twelve; l.go and
  // m.go fall off the end.
  EXPECT_EQ(UniqueSortedFiles(thirteen, 12), want);
  EXPECT_EQ(UniqueSortedFiles({}, 12),
            Strings{"No specific source file was extracted from the retained evidence."});
}

// "done!" counts at the start or the end of a text, but not as part of "abandoned!". An "ok" has
// to be the whole snippet after trimming, so "ok then" stays useful.
TEST(IsLowValueSnippet, FillerViewerAndAcknowledgements) {
  const std::pair<const char*, bool> cases[] = {
      {"Done! The build passes.", true},
      {"we are all done!", true},
      {"abandoned!", false},
      {"Here's exactly what changed", true},
      {"Heres exactly what changed", true},
      {"  OK.  ", true},
      {"ok then", false},
      {"Please note that any changes will be lost", true},
      {"THE USER PERFORMED a click", true},
      {"the build failed", false},
  };
  for (auto [snippet, want] : cases) EXPECT_EQ(IsLowValueSnippet(snippet), want) << snippet;
}

TEST(AppendUniqueLimited, TrimsRefusesDuplicatesAndFullLists) {
  Strings list;
  AppendUniqueLimited(list, "  Fix the Login page now  ", 2);
  AppendUniqueLimited(list, "fix the login page now!", 2);  // 3 of 5 words shared: 0.6
  AppendUniqueLimited(list, "FIX THE LOGIN PAGE NOW", 2);   // same words ignoring case
  AppendUniqueLimited(list, " \t ", 2);
  AppendUniqueLimited(list, "third distinct entry", 2);
  // The list reaches its limit of two with the second call, so the later calls leave it as it is.
  EXPECT_EQ(list, (Strings{"Fix the Login page now", "fix the login page now!"}));
}

}  // namespace
}  // namespace tessera::compression
