// A new user's first steps with the published sample logs: add a provider
// per agent folder, browse what came in, and hand one conversation over.

#include "endpoint_fixture.h"

namespace tessera::api {
namespace {

using SampleFoldersTest = EndpointTest;

// The samples share one store, so each round filters conversations by its own provider's id.
TEST_F(SampleFoldersTest, EachAgentFolderImportsAndHandsOver) {
  struct Sample {
    std::string name, folder, kind;
  } samples[] = {
      {"Codex", "codex/sessions", "codex"},
      {"Claude Code", "claude/projects", "claude"},
      {"Antigravity", "antigravity/brain", "antigravity"},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    // The answer must repeat this path exactly, so links and dots are resolved first. canonical()
    // throws when the folder does not exist, which fails the test.
    std::string folder =
        std::filesystem::canonical(std::filesystem::path(TESSERA_SAMPLES_DIR) / sample.folder);
    Response added =
        Call("POST", "/api/providers",
             R"({"display_name":")" + sample.name + R"(","config_dir":")" + folder + R"("})");
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(TextMember(added.body, "import_error"), "");
    std::string imported = Member(added.body, "import");
    EXPECT_EQ(TextMember(imported, "provider_kind"), sample.kind);
    EXPECT_EQ(TextMember(imported, "path"), folder);
    // Only a nonzero count is required, so samples can be added without changing the test.
    EXPECT_NE(Member(imported, "imported"), "0");

    std::string id = TextMember(Member(added.body, "provider"), "id");
    // A sync right after the import finds the same files and must report nothing new and nothing
    // updated.
    ExpectJson(
        Call("POST", "/api/providers/" + id + "/sync"), 200,
        R"({"provider_kind":")" + sample.kind + R"(","imported":0,"path":")" + folder +
            R"(","updated":0,"failed":0})");

    Response listed = Call("GET", "/api/conversations?provider_id=" + id);
    // The parser owns the parsed document, so it has to outlive the array taken from it.
    simdjson::dom::parser parser;
    simdjson::dom::array conversations = parser.parse(listed.body).get_array();
    ASSERT_GT(conversations.size(), 0u);
    // Copied into a string of its own, because the view points into the parser's memory.
    std::string conversation(std::string_view(conversations.at(0)["id"]));

    Response messages = Call("GET", "/api/conversations/" + conversation + "/messages");
    EXPECT_EQ(messages.status, 200);
    EXPECT_NE(messages.body, "[]");

    Response generated =
        Call("POST", "/api/handoffs/generate", R"({"conversation_id":")" + conversation + R"("})");
    ASSERT_EQ(generated.status, 200) << generated.body;
    std::string markdown = TextMember(generated.body, "markdown");
    // Each generation replaces the export, so it is compared within the round that wrote it.
    EXPECT_EQ(ReadExport(), markdown);
    std::string url = TextMember(generated.body, "download_url");
    // The link is used as answered, and the file behind it adds a byte order mark.
    EXPECT_EQ(Call("GET", url).body, "\xEF\xBB\xBF" + markdown);
  }
}

}  // namespace
}  // namespace tessera::api
