// tessera-count and tessera-handoff as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// `status` is the exit code, or -1 when the process did not exit normally; `out` holds standard
// output alone.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the command through a shell, with `input` passed by way of a file redirected to standard
// input. The shell splits `args`, so a test can pass several paths in one string, and none of them
// may contain spaces.
ToolRun RunTool(const std::string& tool, const std::string& args, const std::string& input) {
  const std::string input_path = testing::TempDir() + "tool_input";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = std::string(TESSERA_BINARY_DIR) + "/" + tool + " " + args + " < " +
                              input_path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Reads until end of output before pclose, so the tool is not cut off while still writing.
  // Appending by length keeps zero bytes.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(TesseraCount, OneLinePerFileOrStandardInput) {
  const std::string a = testing::TempDir() + "count_a", b = testing::TempDir() + "count_b";
  std::ofstream(a, std::ios::binary) << "Hello world, this is a test.";
  std::ofstream(b, std::ios::binary) << "";
  // An empty file still gets its own line, so output lines match the arguments by position.
  EXPECT_EQ(RunTool("tessera-count", a + " " + b, "").out, "8\n0\n");
  EXPECT_EQ(RunTool("tessera-count", "", "<|endoftext|>").out, "7\n");
  // The readable file comes first and its count is still printed; the missing one shows only in
  // the exit code.
  const ToolRun missing = RunTool("tessera-count", a + " /nonexistent/file", "");
  EXPECT_EQ(missing.out, "8\n");
  EXPECT_EQ(missing.status, 1);
}

TEST(TesseraHandoff, WritesTheResultWithTheServiceJsonConventions) {
  const ToolRun run =
      RunTool("tessera-handoff", "",
              R"({"facts":{"title":"a<b>&c \u2028 d","started_at":"2025-03-01T14:05:09.5+02:00"},)"
              R"("messages":[{"role":"user","content":"Hi"}],"preferences":["p"]})");
  EXPECT_EQ(run.status, 0);
  // 114 final tokens as npm tiktoken counts the document.
  EXPECT_EQ(
      run.out,
      R"({"markdown":"## Session Handoff\n\n### Goal\na\u003cb\u003e\u0026c d\n\n)"
      R"(### Conversation Facts\n- Repository: unknown\n- Title: a\u003cb\u003e\u0026c \u2028 d\n)"
      R"(- Messages captured: 1\n- Started: 2025-03-01T14:05:09+02:00\n)"
      R"(- Token optimization: 1 original tokens -\u003e 1 extracted evidence tokens\n\n)"
      R"(### Transcript\n- USER: Hi\n\n### Compression Note\n)"
      R"(- Chat is 1 tokens, so it was preserved as-is instead of compressed.\n\n)"
      R"(### Relevant User Preferences\n- p\n","original_tokens":1,"stage1_tokens":1,)"
      R"("final_tokens":114,"compression_ratio":0})"
      "\n");
}

// The inputs fail at different depths: no text, no JSON, a wrong top-level type, wrong field
// types, a date that does not parse, and a byte that is not UTF-8. Nothing may reach standard
// output, so a caller cannot mistake part of a document for a result.
TEST(TesseraHandoff, UnreadableInputExitsWithTwo) {
  const char* inputs[] = {"",
                          "not json",
                          "[]",
                          R"({"messages":{}})",
                          R"({"messages":[{"token_count":"x"}]})",
                          R"({"facts":{"started_at":"yesterday"}})",
                          "{\"rules\":\"\xFF\"}"};
  for (const char* input : inputs) {
    const ToolRun run = RunTool("tessera-handoff", "", input);
    EXPECT_EQ(run.status, 2) << input;
    EXPECT_EQ(run.out, "") << input;
  }
}

}  // namespace
