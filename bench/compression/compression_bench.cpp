// Throughput of CountTokens and the cost of BuildHandoffDocument on the
// benchmark corpus (documents separated by 0x1E). Times are the best of
// `runs`, both wall-clock and CPU time of the thread (steadier when other
// processes share the machine). Prints:
//   count <total tokens> <first-pass MB/s> <best wall MB/s> <best CPU MB/s>
//   handoff <messages> <build wall ms> <count-pass wall ms> <build CPU ms> <count-pass CPU ms>
//   handoff-documents <the same four figures>
// "handoff" is a conversation shaped like an agent session, "handoff-documents"
// one whose every message is a whole corpus document.
// Usage: compression_bench <corpus> [runs]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/handoff_document.h"
#include "compression/tokenizer.h"

namespace compression = tessera::compression;

namespace {

constexpr size_t kHandoffMessages = 10000;

std::vector<std::string> ReadDocuments(const char* path, size_t* bytes) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string all = buffer.str();
  *bytes = all.size();
  std::vector<std::string> documents;
  size_t start = 0;
  for (size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
    documents.push_back(all.substr(start, end - start));
  }
  documents.push_back(all.substr(start));
  return documents;
}

struct Elapsed {
  double wall = 1e300, cpu = 1e300;  // seconds
  void KeepBest(const Elapsed& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename F>
Elapsed Measure(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ThreadCpuSeconds() - cpu_start};
}

int64_t CountAll(const std::vector<std::string>& documents) {
  int64_t total = 0;
  for (const std::string& text : documents) total += compression::CountTokens(text);
  return total;
}

compression::HandoffInput EmptyConversation() {
  compression::HandoffInput input;
  input.facts.title = "Benchmark conversation";
  input.rules = "No specific rules configured for this repo.";
  input.preferences = {"Always use structured logging",
                       "Prefer early returns over nested if-statements"};
  return input;
}

// The first `bytes` of `text`, cut back to a character boundary.
std::string Head(const std::string& text, size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Shaped like an agent session: a user request, the assistant's answer, a
// tool call and its (often long) output, and now and then its thinking. Each
// message carries the count the importers store (bytes / 4), as the server's
// generator passes it on.
compression::HandoffInput AgentConversation(const std::vector<std::string>& documents) {
  compression::HandoffInput input = EmptyConversation();
  for (size_t i = 0; i < kHandoffMessages; ++i) {
    const std::string& doc = documents[(i * 7919) % documents.size()];
    switch (i % 5) {
      case 0:
        input.messages.push_back({"user", Head(doc, 80 + (i * 37) % 520), "text", 0});
        break;
      case 1:
        input.messages.push_back(
            {"assistant", Head(doc, 200 + (i * 53) % 2300), i % 15 == 1 ? "thinking" : "text", 0});
        break;
      case 2:
        input.messages.push_back({"assistant", Head(doc, 60 + (i * 29) % 240), "tool_use", 0});
        break;
      case 3: {
        std::string output = doc;
        for (size_t more = 1; more <= i % 4; ++more) {
          output += "\n" + documents[(i * 7919 + more) % documents.size()];
        }
        input.messages.push_back({"tool", output, "tool_result", 0});
        break;
      }
      default:
        input.messages.push_back({"assistant", Head(doc, 200 + (i * 53) % 2300), "text", 0});
    }
    compression::Message& added = input.messages.back();
    added.token_count = static_cast<int64_t>(added.content.size() / 4);
  }
  return input;
}

// Every message a whole corpus document with no stored count: the original
// size needs a full count of every message, and most land between 1200 bytes
// and 1200 tokens, where the over-long test counts the cleaned text in full.
compression::HandoffInput DocumentConversation(const std::vector<std::string>& documents) {
  compression::HandoffInput input = EmptyConversation();
  for (size_t i = 0; i < kHandoffMessages; ++i) {
    const char* role = i % 2 == 0 ? "user" : "assistant";
    const char* type = i % 7 == 3 ? "tool_result" : (i % 11 == 5 ? "thinking" : "text");
    input.messages.push_back({role, documents[i % documents.size()], type, 0});
  }
  return input;
}

void MeasureHandoff(const char* name, const compression::HandoffInput& input, int runs) {
  std::vector<std::string> contents;
  for (const compression::Message& m : input.messages) contents.push_back(m.content);
  Elapsed build, count_pass;
  compression::HandoffResult built;
  for (int run = 0; run < runs; ++run) {
    build.KeepBest(Measure([&] { built = compression::BuildHandoffDocument(input); }));
    count_pass.KeepBest(Measure([&] { CountAll(contents); }));
  }
  std::printf("%s %zu %.1f %.1f %.1f %.1f\n", name, input.messages.size(), build.wall * 1e3,
              count_pass.wall * 1e3, build.cpu * 1e3, count_pass.cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compression_bench <corpus> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  compression::Init();
  size_t bytes = 0;
  const std::vector<std::string> documents = ReadDocuments(argv[1], &bytes);
  const double megabytes = static_cast<double>(bytes) / 1e6;

  int64_t total = 0;
  const Elapsed first = Measure([&] { total = CountAll(documents); });
  Elapsed best = first;
  for (int run = 1; run < runs; ++run) best.KeepBest(Measure([&] { CountAll(documents); }));
  std::printf("count %lld %.2f %.2f %.2f\n", static_cast<long long>(total), megabytes / first.wall,
              megabytes / best.wall, megabytes / best.cpu);

  MeasureHandoff("handoff", AgentConversation(documents), runs);
  MeasureHandoff("handoff-documents", DocumentConversation(documents), runs);
  return 0;
}
