// Throughput of CountTokens and the cost of BuildHandoffDocument on the
// benchmark corpus (documents separated by 0x1E). Prints:
//   count <total tokens> <first-pass MB/s> <best MB/s>
//   handoff <messages> <build ms> <count-pass ms>
// Usage: compression_bench <corpus> [runs]

#include <algorithm>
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

template <typename F>
double seconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const double first = seconds([&] { total = countAll(documents); });
  double best = first;
  for (int run = 1; run < runs; ++run) best = std::min(best, seconds([&] { countAll(documents); }));
  std::printf("count %lld %.2f %.2f\n", static_cast<long long>(total), megabytes / first,
              megabytes / best);

  const compression::HandoffInput input = conversation(documents);
  std::vector<std::string> contents;
  for (const compression::Message& m : input.Messages) contents.push_back(m.Content);
  double build = 1e300, count_pass = 1e300;
  for (int run = 0; run < runs; ++run) {
    build = std::min(build, seconds([&] { compression::BuildHandoffDocument(input); }));
    count_pass = std::min(count_pass, seconds([&] { countAll(contents); }));
  }
  std::printf("handoff %zu %.1f %.1f\n", input.Messages.size(), build * 1e3, count_pass * 1e3);
  return 0;
}
