/*
 * Generates synthetic agent session logs in three JSON-lines formats, together with the messages
 * and title that belong to each log. BuildCorpus runs one maker per format; a maker draws its text
 * from a shared Words, hands each log line to a SessionWriter and records the requests and replies
 * in the CorpusSession. The title is then derived from the recorded messages. One random generator
 * runs through all sessions, so the order and number of draws decide every text that follows. With
 * writing off the same draws are made, and the sessions come out the same without files.
 */
#include "corpus.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxTitle = 80;

class Words {
 public:
  // The vocabulary is the same for every seed; only the draws differ. Word 2 has 1 + 2 % 4 = 3
  // syllables, at indices 14, 7 and 0: "torsuka". Without the i / 20 term the list would repeat
  // every 20 words.
  explicit Words(uint32_t seed) : random_(seed) {
    const char* syllables[] = {"ka", "lo", "mi",  "ren", "dor", "ta", "vek", "su", "pri", "on",
                               "el", "zu", "gra", "fen", "tor", "ix", "bal", "no", "que", "sta"};
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      const int parts = 1 + i % 4;
      for (int p = 0; p < parts; ++p) word += syllables[(i * 7 + p * 13 + i / 20) % 20];
      vocabulary_.push_back(word);
    }
  }
  // Text of about `bytes` bytes: words, some punctuation, line breaks.
  std::string Text(size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      // A backslash and an n, not a line break, so that the text can be placed in a JSON string as
      // it is. The vocabulary holds only lower-case letters and needs no other escape.
      if (!out.empty()) out += (Pick(12) == 0) ? "\\n" : " ";
      out += vocabulary_[Pick(vocabulary_.size())];
      if (Pick(9) == 0) out += ".";
    }
    return out;
  }
  // Uniform over 0 to n - 1; n must be at least 1, as n - 1 would wrap for 0.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
  std::vector<std::string> vocabulary_;
};

// JSON-escaped text (only "\n" escapes are generated) to its stored form.
std::string Unescaped(const std::string& json_text) {
  std::string out;
  for (size_t i = 0; i < json_text.size(); ++i) {
    if (json_text[i] == '\\' && i + 1 < json_text.size() && json_text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(json_text[i]);
    }
  }
  return out;
}

// Time within one session, starting at midnight. The second count does not wrap at the end of a
// day; the longest session takes 49 turns of 4 ticks, 1372 seconds, and ends at 00:22:52.
struct Clock {
  int day;
  int second = 0;
  std::string Rfc3339() const {
    return fmt::format("2025-03-{:02}T{:02}:{:02}:{:02}Z", day, second / 3600, second / 60 % 60,
                       second % 60);
  }
  // The same instant as Rfc3339, in the form recorded with a message: second 3661 reads 01:01:01
  // in both.
  std::string Stored() const {
    return fmt::format("2025-03-{:02} {:02}:{:02}:{:02} +0000 UTC", day, second / 3600,
                       second / 60 % 60, second % 60);
  }
  void Tick() { second += 7; }
};

// The Antigravity title keeps the request's white space as it is.
std::string TitleOf(const std::vector<CorpusMessage>& messages, bool collapse) {
  for (const auto& m : messages) {
    if (m.role != "user") continue;
    if (!collapse) {
      // The cut is by bytes, which cannot split a character here because the generated text is
      // ASCII. A request of 100 bytes becomes 80 bytes and three dots.
      return m.content.size() <= kMaxTitle ? m.content : m.content.substr(0, kMaxTitle) + "...";
    }
    std::string collapsed;
    for (char c : m.content) {
      // A run of spaces and line breaks becomes one space, and a leading run vanishes.
      if (c == '\n' || c == ' ') {
        if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
      } else {
        collapsed.push_back(c);
      }
    }
    return collapsed.size() <= kMaxTitle ? collapsed : collapsed.substr(0, kMaxTitle) + "...";
  }
  return "Untitled Session";
}

// Gathers a session's log in memory and writes the file when destroyed, at the end of the maker.
// The session must outlive it, and source_file must be set by then. Without `write`, lines are
// counted but no text is kept.
class SessionWriter {
 public:
  SessionWriter(CorpusSession& session, bool write) : session_(session), write_(write) {}
  ~SessionWriter() {
    if (!write_) return;
    fs::create_directories(fs::path(session_.source_file).parent_path());
    std::ofstream(session_.source_file, std::ios::binary) << text_;
  }
  void Line(const std::string& text) {
    ++session_.lines;
    if (write_) text_ += text + "\n";
  }
  void AddMessage(const std::string& role, const std::string& json_text, const Clock& clock) {
    std::string content = Unescaped(json_text);
    // Taken before content is moved from in the next statement.
    const int64_t tokens = static_cast<int64_t>(content.size() / 4);
    session_.messages.push_back({role, std::move(content), clock.Stored(), tokens});
  }

 private:
  CorpusSession& session_;
  bool write_;
  std::string text_;
};

void WriteCodexSession(const CorpusFolders& folders, int index, Words& words, bool write,
                       CorpusSession& s) {
  // Days run from 1 to 28; index 28 starts again at day 1.
  Clock clock{1 + index % 28};
  const std::string uuid = fmt::format("0199{:04x}-aaaa-7bbb-8ccc-{:012x}", index, index * 7919);
  s.id = "codex-" + uuid;
  s.repo = fmt::format("repo{}", index % 17);
  s.source_file = fmt::format("{}/2025/03/{:02}/rollout-2025-03-{:02}T10-00-00-{}.jsonl",
                              folders.codex, clock.day, clock.day, uuid);
  SessionWriter out(s, write);
  out.Line(R"({"timestamp":")" + clock.Rfc3339() + R"(","type":"session_meta","payload":{"id":")" +
           uuid + R"(","cwd":"/home/dev/)" + s.repo +
           R"(","source":"cli","originator":"codex_cli_rs","instructions":")" + words.Text(600) +
           "\"}}");
  const int turns = 20 + static_cast<int>(words.Pick(20));
  for (int t = 0; t < turns; ++t) {
    clock.Tick();
    const std::string ask = words.Text(80 + words.Pick(600));
    out.Line(R"({"timestamp":")" + clock.Rfc3339() +
             R"(","type":"turn_context","payload":{"cwd":"/home/dev/)" + s.repo +
             R"(","approval_policy":"on-request","model":"gpt-5"}})");
    out.Line(
        R"({"timestamp":")" + clock.Rfc3339() +
        R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
        ask + "\"}]}}");
    out.Line(R"({"timestamp":")" + clock.Rfc3339() +
             R"(","type":"event_msg","payload":{"type":"user_message","message":")" + ask +
             R"(","images":[]}})");
    out.AddMessage("user", ask, clock);
    for (int r = 0; r < 3; ++r) {
      clock.Tick();
      out.Line(
          R"({"timestamp":")" + clock.Rfc3339() +
          R"(","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})");
      out.Line(
          R"({"timestamp":")" + clock.Rfc3339() +
          R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")" +
          words.Text(200 + words.Pick(1500)) + "\"}}");
      const std::string reply = words.Text(100 + words.Pick(3500));
      out.Line(
          R"({"timestamp":")" + clock.Rfc3339() +
          R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
          reply + "\"}]}}");
      out.AddMessage("assistant", reply, clock);
      out.Line(
          R"({"timestamp":")" + clock.Rfc3339() +
          R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"output_tokens":300}}}})");
    }
  }
}

// Tool results are logged with type user, as requests are, but only the requests are recorded. The
// thinking and tool_use parts of a reply stay out of the recorded text. 25 turns give 126 lines
// and 75 messages.
void ClaudeSession(const CorpusFolders& folders, int index, Words& words, bool write,
                   CorpusSession& s) {
  Clock clock{1 + index % 28};
  // The index keeps names distinct. It must not exceed 20505, or index * 104729 overflows int.
  const std::string name = fmt::format("5e55{:04x}-1111-4222-8333-{:012x}", index, index * 104729);
  const std::string project = fmt::format("-home-dev-project{}", index % 23);
  s.id = "claude-" + name;
  s.repo = project;
  s.source_file = fmt::format("{}/{}/{}.jsonl", folders.claude, project, name);
  SessionWriter out(s, write);
  const std::string common =
      R"("isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":")" +
      name + R"(","version":"2.0.14","gitBranch":"main")";
  out.Line(R"({"type":"summary","summary":"Work on the project","leafUuid":"u0"})");
  const int turns = 25 + static_cast<int>(words.Pick(20));
  for (int t = 0; t < turns; ++t) {
    clock.Tick();
    const std::string ask = words.Text(80 + words.Pick(600));
    out.Line(R"({"parentUuid":"p","type":"user","message":{"role":"user","content":")" + ask +
             R"("},"uuid":"u1","timestamp":")" + clock.Rfc3339() + "\"," + common + "}");
    out.AddMessage("user", ask, clock);
    for (int r = 0; r < 2; ++r) {
      clock.Tick();
      const std::string reply = words.Text(100 + words.Pick(3500));
      out.Line(
          R"({"parentUuid":"u1","type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4","content":[{"type":"thinking","thinking":")" +
          words.Text(300) + R"(","signature":"sig"},{"type":"text","text":")" + reply +
          R"("},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls -la"}}],"stop_reason":null,"usage":{"input_tokens":4,"output_tokens":120}},"requestId":"req_1","uuid":"u2","timestamp":")" +
          clock.Rfc3339() + "\"," + common + "}");
      out.AddMessage("assistant", reply, clock);
      out.Line(
          R"({"parentUuid":"u2","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":")" +
          words.Text(200 + words.Pick(1200)) +
          R"(","is_error":false}]},"uuid":"u3","timestamp":")" + clock.Rfc3339() + "\"," + common +
          "}");
    }
  }
}

void AntigravitySession(const CorpusFolders& folders, int index, Words& words, bool write,
                        CorpusSession& s) {
  Clock clock{1 + index % 28};
  const std::string name = fmt::format("a9a9{:04x}-0000-4000-8000-{:012x}", index, index * 31337);
  s.id = name;
  s.repo = "antigravity";
  s.source_file =
      fmt::format("{}/{}/.system_generated/logs/overview.txt", folders.antigravity, name);
  SessionWriter out(s, write);
  const int turns = 30 + static_cast<int>(words.Pick(20));
  // Numbers requests and replies in one sequence: the first turn takes 0 to 3, the second 4 to 7.
  int step = 0;
  for (int t = 0; t < turns; ++t) {
    clock.Tick();
    const std::string ask = words.Text(80 + words.Pick(500));
    // Doubled braces are fmt's escape for literal ones. Only the text inside USER_REQUEST is
    // recorded, not the metadata after it.
    out.Line(fmt::format(
        R"({{"step_index":{},"source":"USER_EXPLICIT","type":"USER_INPUT","status":"DONE","created_at":"{}","content":"<USER_REQUEST>{}</USER_REQUEST><ADDITIONAL_METADATA>{}</ADDITIONAL_METADATA>"}})",
        step++, clock.Rfc3339(), ask, words.Text(200)));
    out.AddMessage("user", ask, clock);
    for (int r = 0; r < 3; ++r) {
      clock.Tick();
      const std::string reply = words.Text(100 + words.Pick(1800));
      out.Line(fmt::format(
          R"({{"step_index":{},"source":"MODEL","type":"PLANNER_RESPONSE","status":"DONE","created_at":"{}","content":"{}","thinking":"{}","tool_calls":[{{"name":"view_file","args":{{"path":"/home/dev/x.ts"}}}}],"input_tokens":1000,"output_tokens":200}})",
          step++, clock.Rfc3339(), reply, words.Text(400)));
      out.AddMessage("assistant", reply, clock);
    }
  }
}

}  // namespace

CorpusFolders FoldersOf(const std::string& root) {
  return {root + "/codex/sessions", root + "/claude/projects", root + "/antigravity/brain"};
}

std::vector<CorpusSession> BuildCorpus(const std::string& root, int sessions_per_format,
                                       bool write, int first_index) {
  const CorpusFolders folders = FoldersOf(root);
  std::vector<CorpusSession> sessions;
  // The fixed seed restarts the sequence on each call, so equal arguments give equal text with the
  // same standard library. Changing sessions_per_format changes the text of the later formats, and
  // session 5 reads differently when first_index is 5 instead of 0.
  Words words(20251215);
  using Maker = void (*)(const CorpusFolders&, int, Words&, bool, CorpusSession&);
  for (const Maker make :
       {Maker{WriteCodexSession}, Maker{ClaudeSession}, Maker{AntigravitySession}}) {
    for (int i = first_index; i < first_index + sessions_per_format; ++i) {
      // The reference holds only until the next emplace_back, which may move the sessions; the
      // maker's SessionWriter is gone by then.
      CorpusSession& s = sessions.emplace_back();
      make(folders, i, words, write, s);
      s.title = TitleOf(s.messages, make != AntigravitySession);
    }
  }
  return sessions;
}

}  // namespace bench
