// Throughput of CountTokens and the cost of BuildHandoffDocument on the
// benchmark corpus (documents separated by 0x1E). Times are the best of
// `runs`, both wall-clock and CPU time of the thread (steadier when other
// processes share the machine). Prints:
//   count <total tokens> <first-pass MB/s> <best wall MB/s> <best CPU MB/s>
//   handoff <messages> <build wall ms> <count-pass wall ms> <build CPU ms> <count-pass CPU ms>
// Usage: compression_bench <corpus> [runs]

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/handoff_document.h"
#include "compression/tokenizer.h"

namespace {

constexpr size_t kHandoffMessages = 10000;

std::vector<std::string> readDocuments(const char* path, size_t* bytes) {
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
  void keepBest(const Elapsed& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename F>
Elapsed measure(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = threadCpuSeconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          threadCpuSeconds() - cpu_start};
}

int64_t countAll(const std::vector<std::string>& documents) {
  int64_t total = 0;
  for (const std::string& text : documents) total += compression::CountTokens(text);
  return total;
}

compression::HandoffInput conversation(const std::vector<std::string>& documents) {
  compression::HandoffInput input;
  input.Facts.Title = "Benchmark conversation";
  input.Rules = "No specific rules configured for this repo.";
  input.Preferences = {"Always use structured logging",
                       "Prefer early returns over nested if-statements"};
  for (size_t i = 0; i < kHandoffMessages; ++i) {
    const char* role = i % 2 == 0 ? "user" : "assistant";
    const char* type = i % 7 == 3 ? "tool_result" : (i % 11 == 5 ? "thinking" : "text");
    input.Messages.push_back({role, documents[i % documents.size()], type, 0});
  }
  return input;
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
  const std::vector<std::string> documents = readDocuments(argv[1], &bytes);
  const double megabytes = static_cast<double>(bytes) / 1e6;

  int64_t total = 0;
  const Elapsed first = measure([&] { total = countAll(documents); });
  Elapsed best = first;
  for (int run = 1; run < runs; ++run) best.keepBest(measure([&] { countAll(documents); }));
  std::printf("count %lld %.2f %.2f %.2f\n", static_cast<long long>(total), megabytes / first.wall,
              megabytes / best.wall, megabytes / best.cpu);

  const compression::HandoffInput input = conversation(documents);
  std::vector<std::string> contents;
  for (const compression::Message& m : input.Messages) contents.push_back(m.Content);
  Elapsed build, count_pass;
  for (int run = 0; run < runs; ++run) {
    build.keepBest(measure([&] { compression::BuildHandoffDocument(input); }));
    count_pass.keepBest(measure([&] { countAll(contents); }));
  }
  std::printf("handoff %zu %.1f %.1f %.1f %.1f\n", input.Messages.size(), build.wall * 1e3,
              count_pass.wall * 1e3, build.cpu * 1e3, count_pass.cpu * 1e3);
  return 0;
}
