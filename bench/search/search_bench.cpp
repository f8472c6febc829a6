// Search latency on a generated history, against `rg -c` over the same
// conversations written as session files, in one run:
//   - p50/p95 of GET /api/search over loopback for each query kind: a word
//     in about 5% of the messages, a rare word, a phrase, a prefix, a
//     filtered query, a query without hits, grouping by conversation, and,
//     reported apart, a word in about 25% of the messages;
//   - rg -c -i -w (fixed strings, or a regular expression for the prefix),
//     the median of three runs with a warm page cache, over the
//     conversations written as Codex rollouts shaped like real ones (tool
//     calls and their output, reasoning, token counts: about 30 times the
//     bytes of the message text, where real rollouts hold more), the files
//     a user would otherwise search; and, printed beside it, over the
//     message text alone as role-tagged JSON lines;
//   - that the Codex importer reads back from a sample of the rollouts
//     exactly the messages stored;
//   - the share of the database that the full-text indexes take;
//   - the first filtered query of the process, which reads the in-memory
//     facts of every message;
//   - the same 5% query while an import writes conversations beside it.
// The history is written through the importer's write path (one
// transaction per conversation), so the indexes are kept by the triggers
// exactly as in use. Usage: search_bench <scratch folder> [messages]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/file_tree.h"
#include "api/server.h"
#include "db/conversation_writes.h"
#include "db/queries.h"
#include "db/store.h"
#include "importer/importer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMessagesPerConversation = 100;
constexpr int kProviders = 4;
constexpr int kRepos = 50;
constexpr int kVocabulary = 20000;
constexpr int kRuns = 60;
constexpr int kWarmRuns = 3;
constexpr int64_t kBaseTime = 1704067200;  // 2024-01-01T00:00:00Z
// Rollout bytes per byte of message text: below what real histories show
// (Codex rollouts about 68, Claude Code logs about 33), so the reference is
// if anything easier for rg than a user's own files.
constexpr int kRolloutBytesPerTextByte = 30;
constexpr int kSampleRollouts = 20;

// Words planted at a known share of the messages; the rest of the text is
// drawn from a Zipf vocabulary of made-up words that cannot spell them.
constexpr double kFivePercent = 0.05;
constexpr double kQuarter = 0.25;
constexpr double kRare = 0.00005;
constexpr double kPhraseShare = 0.01;
constexpr double kPrefixShare = 0.03;

struct QueryKind {
  std::string name;
  std::string target;  // after /api/search?
  std::string rg_args; // what rg looks for
  bool apart = false;  // reported beside the targets, not judged with them
};

class Generator {
 public:
  Generator() : random_(20251215) {
    static constexpr const char* kSyllables[] = {"zu", "ke", "ri", "mo", "ta", "vi", "na", "po",
                                                 "se", "lu", "fo", "gi", "he", "ba", "du", "ny"};
    for (int w = 0; w < kVocabulary; ++w) {
      std::string word;
      int n = w;
      do {
        word += kSyllables[n % 16];
        n /= 16;
      } while (n > 0);
      word += kSyllables[(w * 7) % 16];
      words_.push_back(word);
    }
    double sum = 0;
    for (int w = 0; w < kVocabulary; ++w) {
      sum += 1.0 / (w + 1);
      cumulative_.push_back(sum);
    }
    for (double& c : cumulative_) c /= sum;
  }

  std::string Message() {
    std::uniform_int_distribution<int> length(20, 60);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::string> text;
    const int n = length(random_);
    for (int k = 0; k < n; ++k) {
      const double u = unit(random_);
      size_t at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
      text.push_back(words_[std::min<size_t>(at, words_.size() - 1)]);
    }
    auto plant = [&](double share, const std::string& words) {
      if (unit(random_) < share) {
        std::uniform_int_distribution<size_t> where(0, text.size());
        text.insert(text.begin() + static_cast<long>(where(random_)), words);
      }
    };
    plant(kFivePercent, "migration");
    plant(kQuarter, "database");
    plant(kRare, "zanzibar");
    plant(kPhraseShare, "handoff export");
    static constexpr const char* kForms[] = {"refactor", "refactoring", "refactored"};
    plant(kPrefixShare, kForms[random_() % 3]);
    std::string joined;
    for (const std::string& word : text) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    return joined;
  }

  std::mt19937_64& Random() { return random_; }

  // A vocabulary word drawn from `random`, never one of the planted words.
  const std::string& Word(std::mt19937_64& random) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    size_t at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[std::min<size_t>(at, words_.size() - 1)];
  }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

void Check(const tessera::base::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "search bench: %s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// Codex rollout lines around a conversation's messages: what a legacy-mode
// rollout holds besides the user's and the assistant's words. Tool output is
// drawn from a pool of build logs, test results, listings, diffs and code
// lines made of the vocabulary (planted words never appear in it), already
// escaped for a JSON string.
class RolloutFiller {
 public:
  explicit RolloutFiller(const Generator& generator) : random_(7) {
    for (int k = 0; k < 4096; ++k) {
      auto w = [&] { return generator.Word(random_); };
      switch (k % 8) {
        case 0:
          pool_.push_back(fmt::format("[{:3}%] Building CXX object src/{}/CMakeFiles/{}.dir/{}_{}.cpp.o",
                                      k % 100, w(), w(), w(), w()));
          break;
        case 1:
          pool_.push_back(fmt::format("{}/{}.cpp:{}:{}: warning: unused variable '{}' [-Wunused-variable]",
                                      w(), w(), k % 900 + 10, k % 60 + 1, w()));
          break;
        case 2:
          pool_.push_back(fmt::format("[ RUN      ] {}Test.{}{}\\n[       OK ] {}Test.{}{} ({} ms)", w(),
                                      w(), w(), w(), w(), w(), k % 40));
          break;
        case 3:
          pool_.push_back(fmt::format("-rw-r--r--  1 dev dev {:>7} Jan {:2} 12:{:02} {}_{}.{}",
                                      k * 37 % 90000, k % 28 + 1, k % 60, w(), w(),
                                      k % 3 == 0 ? "h" : "cpp"));
          break;
        case 4:
          pool_.push_back(fmt::format("@@ -{},7 +{},8 @@ void {}::{}()\\n-  return {}_;\\n+  auto {} = {}({}, \\\"{} {}\\\");",
                                      k % 700, k % 700, w(), w(), w(), w(), w(), w(), w(), w()));
          break;
        case 5:
          pool_.push_back(fmt::format("  if ({}.{}() != nullptr) {{ {}({}, {}); }}", w(), w(), w(), w(),
                                      w()));
          break;
        case 6:
          pool_.push_back(fmt::format("src/{}/{}.cpp:{}:  // {} {} {} {}", w(), w(), k % 500 + 1, w(),
                                      w(), w(), w()));
          break;
        default:
          pool_.push_back(fmt::format("{}/{}.py::test_{}_{} PASSED{}[{:3}%]", w(), w(), w(), w(),
                                      std::string(12, ' '), k % 100));
          break;
      }
    }
    static constexpr char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int k = 0; k < (1 << 20); ++k) cipher_ += kBase64[random_() % 64];
  }

  // Tool output of about `bytes` bytes (escaped).
  std::string Output(size_t bytes) {
    std::string out = "Exit code: 0\\nWall time: 1.4 seconds\\nOutput:\\n";
    while (out.size() < bytes) {
      out += pool_[random_() % pool_.size()];
      out += "\\n";
    }
    return out;
  }

  std::string Cipher(size_t bytes) {
    bytes = std::min(bytes, cipher_.size() / 2);
    return "gAAAAAB" + cipher_.substr(random_() % (cipher_.size() / 2), bytes);
  }

  const char* Command() {
    static constexpr const char* kCommands[] = {
        "cmake --build build -j2", "ctest --test-dir build --output-on-failure",
        "ls -la src", "git diff", "rg -n TODO src", "sed -n 1,200p src/main.cpp",
        "pytest -q", "git status --short"};
    return kCommands[random_() % 8];
  }

  std::mt19937_64& Random() { return random_; }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> pool_;
  std::string cipher_;
};

std::string LineTime(int64_t seconds, int millis) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     millis);
}

std::string RolloutName(int index, int64_t start) {
  const time_t t = static_cast<time_t>(start);
  tm parts{};
  gmtime_r(&t, &parts);
  return fmt::format("rollout-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-0194c0de-0000-7000-8000-{:012x}.jsonl",
                     parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min, parts.tm_sec, index);
}

// One conversation as a legacy-mode Codex rollout. The words need no JSON
// escaping: the vocabulary is lower-case letters.
std::string Rollout(RolloutFiller& filler, int index, int64_t start, const std::string& repo,
                    const std::vector<tessera::db::Message>& messages) {
  const std::string id = fmt::format("0194c0de-0000-7000-8000-{:012x}", index);
  std::string out;
  const std::string t0 = LineTime(start, 0);
  out += fmt::format(
      R"({{"timestamp":"{0}","type":"session_meta","payload":{{"id":"{1}","timestamp":"{0}","cwd":"{2}","originator":"codex_cli_rs","cli_version":"0.77.0","instructions":null,"source":"cli","model_provider":"openai","git":{{"commit_hash":"{3:016x}{3:016x}{4:08x}","branch":"main","repository_url":"git@github.com:dev/{5}.git"}}}}}})"
      "\n",
      t0, id, repo, filler.Random()(), index, repo.substr(repo.rfind('/') + 1));
  out += fmt::format(
      R"({{"timestamp":"{0}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"# AGENTS.md instructions for {1}\n\n<INSTRUCTIONS>\nBuild with cmake, run the tests before every commit, keep the style of the code around you.\n</INSTRUCTIONS>"}}]}}}})"
      "\n",
      t0, repo);
  out += fmt::format(
      R"({{"timestamp":"{0}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"<environment_context>\n  <cwd>{1}</cwd>\n  <approval_policy>on-request</approval_policy>\n  <sandbox_mode>workspace-write</sandbox_mode>\n  <network_access>restricted</network_access>\n  <shell>bash</shell>\n</environment_context>"}}]}}}})"
      "\n",
      t0, repo);
  size_t text_bytes = 0;
  int64_t total_tokens = 0;
  for (size_t k = 0; k + 1 < messages.size(); k += 2) {
    const std::string& user = messages[k].content;
    const std::string& reply = messages[k + 1].content;
    text_bytes += user.size() + reply.size();
    const int64_t at = start + 10 * static_cast<int64_t>(k);
    const std::string tu = LineTime(at, 0), tr = LineTime(at + 10, 0);
    out += fmt::format(
        R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"user","content":[{{"type":"input_text","text":"{}"}}]}}}})"
        "\n",
        tu, user);
    out += fmt::format(
        R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"user_message","message":"{}","images":[]}}}})"
        "\n",
        LineTime(at, 1), user);
    out += fmt::format(
        R"({{"timestamp":"{}","type":"turn_context","payload":{{"cwd":"{}","approval_policy":"on-request","sandbox_policy":{{"type":"workspace-write","network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false}},"model":"gpt-5.2-codex","effort":"medium","summary":"auto"}}}})"
        "\n",
        LineTime(at, 2), repo);
    const std::string call_id = fmt::format("call_{:024x}", filler.Random()() >> 8);
    std::string tail;  // the lines after the tool call, to know what is left to fill
    const int64_t input = 12000 + static_cast<int64_t>(k) * 900, output = 300 + k * 7;
    total_tokens += input + output;
    tail += fmt::format(
        R"({{"timestamp":"{0}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{1},"cached_input_tokens":{2},"output_tokens":{3},"reasoning_output_tokens":{4},"total_tokens":{5}}},"last_token_usage":{{"input_tokens":{6},"cached_input_tokens":{7},"output_tokens":{8},"reasoning_output_tokens":{9},"total_tokens":{10}}},"model_context_window":258400}},"rate_limits":{{"primary":{{"used_percent":{11}.0,"window_minutes":300,"resets_at":{12}}},"secondary":{{"used_percent":{13}.0,"window_minutes":10080,"resets_at":{14}}}}}}}}})"
        "\n",
        LineTime(at + 9, 0), total_tokens, total_tokens * 9 / 10, output * (k / 2 + 1),
        output * (k / 2 + 1) / 2, total_tokens + output, input, input * 9 / 10, output,
        output / 2, input + output, k % 100, at + 18000, k / 10, at + 600000);
    tail += fmt::format(
        R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}]}}}})"
        "\n",
        tr, reply);
    tail += fmt::format(
        R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"agent_message","message":"{}"}}}})"
        "\n",
        LineTime(at + 10, 1), reply);
    const std::string call = fmt::format(
        R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call","name":"shell_command","arguments":"{{\"command\":\"{}\",\"workdir\":\"{}\",\"timeout_ms\":120000}}","call_id":"{}"}}}})"
        "\n",
        LineTime(at + 3, 0), filler.Command(), repo, call_id);
    // What the pair may still take so the file holds its share of bytes.
    const size_t target = kRolloutBytesPerTextByte * text_bytes;
    const size_t fixed = out.size() + tail.size() + call.size() + 400;
    const size_t left = target > fixed ? target - fixed : 0;
    out += fmt::format(
        R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"reasoning","summary":[],"content":null,"encrypted_content":"{}"}}}})"
        "\n",
        LineTime(at + 2, 500), filler.Cipher(left / 5));
    out += call;
    const size_t output_bytes = out.size() + tail.size() + 200 < target
                                    ? target - out.size() - tail.size() - 200
                                    : 100;
    out += fmt::format(
        R"({{"timestamp":"{}","type":"response_item","payload":{{"type":"function_call_output","call_id":"{}","output":"{}"}}}})"
        "\n",
        LineTime(at + 8, 0), call_id, filler.Output(output_bytes));
    out += tail;
  }
  return out;
}

// Writes one conversation as an import does (when `store` is set); its
// text also goes to a JSON-lines file when `files` is set, and the whole
// conversation to a Codex rollout when `rollouts` is set.
void WriteConversation(tessera::db::Store* store, Generator& generator, int index,
                       const fs::path* files, const fs::path* rollouts = nullptr,
                       RolloutFiller* filler = nullptr) {
  tessera::db::Conversation conversation;
  conversation.id = fmt::format("conv-{:07}", index);
  conversation.provider_id = fmt::format("p{}", index % kProviders);
  conversation.repo = fmt::format("/home/dev/repo-{}", index % kRepos);
  conversation.title = fmt::format("Session {} on repo-{}", index, index % kRepos);
  const int64_t start = kBaseTime + int64_t{index} * 3600;
  conversation.started_at = tessera::base::UtcInstant(start);
  conversation.last_message_at =
      tessera::base::UtcInstant(start + 10 * (kMessagesPerConversation - 1));
  conversation.status = "active";
  conversation.message_count = kMessagesPerConversation;
  conversation.source_file = fmt::format("/logs/{}.jsonl", conversation.id);
  std::vector<tessera::db::Message> messages;
  for (int k = 0; k < kMessagesPerConversation; ++k) {
    tessera::db::Message m;
    m.conversation_id = conversation.id;
    m.role = k % 2 == 0 ? "user" : "assistant";
    m.content = generator.Message();
    m.msg_type = "text";
    m.timestamp = tessera::base::UtcInstant(start + 10 * k);
    messages.push_back(std::move(m));
  }
  if (store != nullptr) {
    Check(store->Transaction([&](tessera::db::Conn& conn) -> tessera::base::Status {
    tessera::db::ConversationWrites writes(conn);
    if (auto done = writes.UpsertConversation(conversation); !done) return done;
    for (const tessera::db::Message& m : messages) {
      if (auto done = writes.InsertMessage(m); !done) return done;
    }
    return {};
  }),
          "write");
  }
  if (rollouts != nullptr && filler != nullptr) {
    const std::string text = Rollout(*filler, index, start, conversation.repo, messages);
    std::ofstream out(*rollouts / RolloutName(index, start), std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (files != nullptr) {
    std::ofstream out(*files / (conversation.id + ".jsonl"));
    for (const tessera::db::Message& m : messages) {
      out << R"({"role":")" << m.role << R"(","content":")" << m.content << "\"}\n";
    }
  }
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

uint16_t server_port = 0;

// One keep-alive GET; the body of a 200 answer.
std::string Get(int fd, const std::string& target) {
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, server_port);
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    std::perror("write");
    std::exit(1);
  }
  std::string answer;
  char buffer[16384];
  size_t header_end = std::string::npos;
  size_t length = 0;
  while (header_end == std::string::npos || answer.size() < header_end + 4 + length) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "search bench: connection closed early\n");
      std::exit(1);
    }
    answer.append(buffer, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      header_end = answer.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        size_t at = answer.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
      }
    }
  }
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "search bench: %s answered %s\n", target.c_str(),
                 answer.substr(0, answer.find("\r\n")).c_str());
    std::exit(1);
  }
  return answer.substr(header_end + 4, length);
}

int64_t TotalOf(const std::string& body) {
  size_t at = body.find("\"total\":");
  return at == std::string::npos ? -1 : std::strtoll(body.c_str() + at + 8, nullptr, 10);
}

struct Latency {
  double p50 = 0;
  double p95 = 0;
  double cpu = 0;  // mean CPU time of the process per request (server and client)
};

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

Latency Percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.95), 0};
}

Latency Measure(int fd, const std::string& target, int64_t& total) {
  for (int k = 0; k < kWarmRuns; ++k) total = TotalOf(Get(fd, target));
  std::vector<double> ms;
  const double cpu_start = ProcessCpuMs();
  for (int k = 0; k < kRuns; ++k) {
    auto start = Clock::now();
    (void)Get(fd, target);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  Latency latency = Percentiles(ms);
  latency.cpu = (ProcessCpuMs() - cpu_start) / kRuns;
  return latency;
}

double RipgrepMs(const fs::path& files, const std::string& args) {
  const std::string command = fmt::format("rg -c -i -w {} '{}' > /dev/null", args, files.string());
  std::vector<double> ms;
  for (int k = 0; k < 3; ++k) {
    auto start = Clock::now();
    const int rc = std::system(command.c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (rc != 0 && WEXITSTATUS(rc) != 1) {  // 1: no line matched
      std::fprintf(stderr, "search bench: %s failed\n", command.c_str());
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms[1];
}

// The one-minute load average: two shared cores make p95 depend on what
// else runs, so every figure is printed with it.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int64_t Number(tessera::db::Store& store, const std::string& sql) {
  auto value = store.QueryRow<int64_t>(sql, tessera::db::ReadSingleColumn<int64_t>);
  return value ? *value : -1;
}

// Role and text of a conversation's messages in order, from `sql` with one
// text parameter.
std::vector<std::string> Turns(tessera::db::Store& store, const std::string& sql,
                               const std::string& key) {
  auto rows = store.QueryAll<std::string>(sql, tessera::db::ReadSingleColumn<std::string>, key);
  if (!rows) {
    std::fprintf(stderr, "search bench: %s\n", rows.error().message.c_str());
    std::exit(1);
  }
  return std::move(*rows);
}

// Imports the first rollouts with the Codex importer into a scratch store
// and stops the run unless each gives exactly the messages the bench stored:
// otherwise rg would be timed over files that do not hold the history.
void CheckSampleImport(tessera::db::Store& store, const fs::path& root, const fs::path& rollouts,
                       int count) {
  const fs::path sample = root / "sample";
  const fs::path sample_db = root / "sample.db";
  fs::remove_all(sample);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(sample_db.string() + suffix);
  fs::create_directories(sample);
  std::vector<std::string> names;
  for (int c = 0; c < count; ++c) {
    const int64_t start = kBaseTime + int64_t{c} * 3600;
    names.push_back(RolloutName(c, start));
    fs::copy_file(rollouts / names.back(), sample / names.back());
  }
  auto connected = tessera::db::Connect(sample_db.string());
  if (!connected) {
    std::fprintf(stderr, "search bench: %s\n", connected.error().message.c_str());
    std::exit(1);
  }
  tessera::db::Store& scratch = **connected;
  tessera::db::Provider provider;
  provider.id = "codex";
  provider.display_name = "Codex";
  provider.provider_type = "codex";
  provider.model = "m";
  Check(tessera::db::AddProvider(scratch, provider), "sample provider");
  auto imported = tessera::importer::ImportCodexSessions(scratch, sample.string(), provider.id);
  if (!imported || *imported != count) {
    std::fprintf(stderr, "search bench: the Codex importer read %lld of %d sample rollouts\n",
                 imported ? static_cast<long long>(*imported) : -1LL, count);
    std::exit(1);
  }
  int64_t compared = 0;
  for (int c = 0; c < count; ++c) {
    const auto stored = Turns(store,
                              "SELECT role || ':' || content FROM messages WHERE "
                              "conversation_id = ? ORDER BY id",
                              fmt::format("conv-{:07}", c));
    const auto read = Turns(scratch,
                            "SELECT m.role || ':' || m.content FROM messages m JOIN conversations "
                            "v ON v.id = m.conversation_id WHERE v.source_file LIKE ? ORDER BY m.id",
                            "%" + names[c]);
    if (stored != read || stored.empty()) {
      size_t at = 0;
      while (at < stored.size() && at < read.size() && stored[at] == read[at]) ++at;
      std::fprintf(stderr,
                   "search bench: %s read by the Codex importer gives %zu messages, %zu stored; "
                   "first difference at message %zu\n",
                   names[c].c_str(), read.size(), stored.size(), at);
      std::exit(1);
    }
    compared += static_cast<int64_t>(stored.size());
  }
  (void)scratch.Close();
  fs::remove_all(sample);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(sample_db.string() + suffix);
  std::fprintf(stderr,
               "search sample import check: %d rollouts read by the Codex importer give the %lld "
               "stored messages, roles and text identical\n",
               count, static_cast<long long>(compared));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench <scratch folder> [messages]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int64_t wanted = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int conversations = static_cast<int>((wanted + kMessagesPerConversation - 1) /
                                             kMessagesPerConversation);
  const fs::path files = root / "files";
  fs::create_directories(files);

  auto connected = tessera::db::Connect((root / "tessera.db").string());
  if (!connected) {
    std::fprintf(stderr, "search bench: %s\n", connected.error().message.c_str());
    return 1;
  }
  tessera::db::Store& store = **connected;
  // A scratch folder kept from an earlier run is searched as it is, so the
  // queries can be measured again without writing the history anew.
  const bool reused = Number(store, "SELECT count(*) FROM messages") > 0;
  for (int p = 0; p < kProviders && !reused; ++p) {
    tessera::db::Provider provider;
    provider.id = fmt::format("p{}", p);
    provider.display_name = provider.id;
    provider.provider_type = "codex";
    provider.model = "m";
    Check(tessera::db::AddProvider(store, provider), "provider");
  }

  // The rollouts are written again (from the same seeded words) when a kept
  // folder lacks them or an earlier run stopped while writing them.
  const fs::path rollouts = root / "rollouts";
  const fs::path rollouts_done = root / "rollouts.done";
  const bool rollouts_kept = fs::exists(rollouts_done);
  if (!rollouts_kept) {
    fs::remove_all(rollouts);
    fs::create_directories(rollouts);
  }
  Generator generator;
  RolloutFiller filler(generator);
  auto write_start = Clock::now();
  for (int c = 0; c < conversations && (!reused || !rollouts_kept); ++c) {
    WriteConversation(reused ? nullptr : &store, generator, c, &files,
                      rollouts_kept ? nullptr : &rollouts, &filler);
  }
  if (!rollouts_kept) std::ofstream(rollouts_done) << "done\n";
  const double write_s = std::chrono::duration<double>(Clock::now() - write_start).count();
  const int64_t messages = Number(store, "SELECT count(*) FROM messages");
  std::fprintf(stderr, "search history: %lld messages in %d conversations, %s in %.0f s\n",
               static_cast<long long>(messages), conversations,
               reused ? (rollouts_kept ? "reused" : "reused, rollouts written") : "written",
               write_s);

  CheckSampleImport(store, root, rollouts, std::min(conversations, kSampleRollouts));

  // Bytes of the reference files against the message text they hold.
  auto folder_bytes = [](const fs::path& folder) {
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
    return bytes;
  };
  const int64_t text_bytes =
      Number(store, fmt::format("SELECT sum(length(CAST(content AS BLOB))) FROM messages WHERE "
                                "conversation_id < 'conv-{:07}'",
                                conversations));
  const double rollout_bytes = static_cast<double>(folder_bytes(rollouts));
  const double plain_bytes = static_cast<double>(folder_bytes(files));
  std::fprintf(stderr,
               "search reference files: %d Codex rollouts, %.2f GB, %.1fx the bytes of the message "
               "text (%.0f MB); message-only JSON lines %.0f MB; rg -c -i -w over each folder, "
               "the median of three runs with a warm page cache\n",
               conversations, rollout_bytes / 1e9, rollout_bytes / text_bytes, text_bytes / 1e6,
               plain_bytes / 1e6);

  // Index share: the pages of the full-text tables over all pages.
  (void)store.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const int64_t page_size = Number(store, "PRAGMA page_size");
  const int64_t pages = Number(store, "PRAGMA page_count");
  const int64_t index_bytes = Number(
      store, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'messages_fts%' OR name LIKE "
             "'conversations_fts%'");
  if (index_bytes > 0) {
    std::fprintf(stderr, "search index share: %.1f%% of the database (%.0f MB of %.0f MB)\n",
                 100.0 * index_bytes / (pages * page_size), index_bytes / 1e6,
                 pages * page_size / 1e6);
  } else {
    std::fprintf(stderr, "search index share: unknown (no dbstat)\n");
  }

  tessera::api::Server server(store, tessera::api::FileTree());
  tessera::base::Status served;
  std::thread serving([&] { served = server.Start("127.0.0.1:0"); });
  const uint16_t port = server.WaitUntilListening();
  if (port == 0) {
    std::fprintf(stderr, "search bench: server did not start\n");
    return 1;
  }
  server_port = port;
  const int fd = Connect(port);

  // The first search with a filter reads what is kept in memory of every
  // message (lengths are read by the first search of all).
  {
    auto start = Clock::now();
    (void)Get(fd, "/api/search?q=migration&role=user");
    std::fprintf(stderr, "search first filtered query (reads every message's length and facts): %.0f ms\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  const std::vector<QueryKind> kinds = {
      {"word-5%", "q=migration", "-F migration"},
      {"rare-word", "q=zanzibar", "-F zanzibar"},
      {"phrase", "q=%22handoff+export%22", "-F 'handoff export'"},
      {"prefix", "q=refact*", "'refact\\w*'"},
      {"filtered", "q=migration&provider_id=p1&role=user&since=2024-02-01", "-F migration"},
      {"no-hits", "q=xylophonequartz", "-F xylophonequartz"},
      {"grouped-5%", "q=migration&group=conversation", "-F migration"},
      {"word-25%", "q=database", "-F database", true},
  };
  for (const QueryKind& kind : kinds) {
    int64_t total = 0;
    Latency latency = Measure(fd, "/api/search?" + kind.target, total);
    const double rg = RipgrepMs(rollouts, kind.rg_args);
    const double rg_text = RipgrepMs(files, kind.rg_args);
    std::fprintf(stderr,
                 "search query %s%s: p50 %.2f ms, p95 %.2f ms, CPU %.2f ms, total %lld (%.2f%%); "
                 "rg -c %.1f ms, %.0fx at p95 (Codex rollouts); message-only text rg -c %.1f ms, "
                 "%.0fx; load %.2f\n",
                 kind.name.c_str(), kind.apart ? " (apart)" : "", latency.p50, latency.p95,
                 latency.cpu,
                 static_cast<long long>(total),
                 kind.name.starts_with("grouped") ? 0.0 : 100.0 * total / messages,
                 rg, rg / latency.p95, rg_text, rg_text / latency.p95, LoadAverage());
  }

  // The same query while an import writes conversations beside it.
  std::atomic<bool> stop = false;
  std::atomic<int64_t> written = 0;
  const int first_new = static_cast<int>(Number(store, "SELECT count(*) FROM conversations"));
  std::thread importer([&] {
    Generator more;
    int index = first_new;
    while (!stop.load()) {
      WriteConversation(&store, more, index++, nullptr);
      written += kMessagesPerConversation;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto import_start = Clock::now();
  const int64_t written_before = written.load();
  int64_t total = 0;
  Latency busy = Measure(fd, "/api/search?q=migration", total);
  const double busy_s = std::chrono::duration<double>(Clock::now() - import_start).count();
  const int64_t busy_written = written.load() - written_before;
  stop = true;
  importer.join();
  std::fprintf(stderr,
               "search while importing word-5%%: p50 %.2f ms, p95 %.2f ms "
               "(%.0f messages/s written meanwhile); load %.2f\n",
               busy.p50, busy.p95, busy_written / busy_s, LoadAverage());

  ::close(fd);
  server.Stop();
  serving.join();
  (void)store.Close();
  return served ? 0 : 1;
}
