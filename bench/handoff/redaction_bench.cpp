// What redaction costs a generation, and what it takes from ordinary text.
//
// 1. A 10,000-message conversation shaped like an agent session (the
//    compression benchmark's corpus and shape) is stored in a scratch
//    database and handed off by the generator with and without redaction,
//    interleaved, best of `runs`. Prints
//      redaction <with wall ms> <without wall ms> <with CPU ms> <without CPU ms>
// 2. Every file under the given folders (real session logs, the service's own
//    sources: text without secrets) goes through Redact. Prints
//      ordinary <bytes> <redactions>
//    and, on stderr, each redaction with its surroundings, to be judged.
// Usage: redaction_bench <corpus> <scratch folder> <runs> [folder...]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/tokenizer.h"
#include "db/conversation_writes.h"
#include "db/store.h"
#include "handoff/generator.h"
#include "handoff/redaction.h"

namespace fs = std::filesystem;
using namespace tessera;

namespace {

constexpr size_t kMessages = 10000;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at each 0x1E byte and keeps empty pieces, so n separators give n + 1 documents. The
// result is never empty, which the modulo by documents.size() in StoreConversation relies on.
std::vector<std::string> Documents(const std::string& all) {
  std::vector<std::string> documents;
  size_t start = 0;
  for (size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
    documents.push_back(all.substr(start, end - start));
  }
  documents.push_back(all.substr(start));
  return documents;
}

// Returns at most `bytes` bytes, moving the cut back while it would land on a UTF-8 continuation
// byte (10xxxxxx). For the two-byte character C3 A9 and a limit of 1, the byte at 1 is A9, so the
// cut moves to 0 and the result is empty.
std::string Head(const std::string& text, size_t bytes) {
  // This test also keeps text[bytes] below within the string.
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// The compression benchmark's agent-shaped session, stored.
bool StoreConversation(db::Store& store, const std::vector<std::string>& documents) {
  db::Conversation c;
  c.id = "bench";
  c.provider_id = "p";
  c.repo = "bench";
  c.title = "Benchmark conversation";
  c.status = "active";
  c.message_count = kMessages;
  auto status = store.Transaction([&](db::Conn& conn) -> base::Status {
    db::ConversationWrites writes(conn);
    if (auto upserted = writes.UpsertConversation(c); !upserted) return upserted;
    for (size_t i = 0; i < kMessages; ++i) {
      // The stride picks scattered documents rather than a run of them: with 100 documents,
      // messages 0, 1 and 2 take documents 0, 19 and 38.
      const std::string& doc = documents[(i * 7919) % documents.size()];
      db::Message m;
      m.conversation_id = c.id;
      m.timestamp = base::UtcInstant(1740837909 + static_cast<int64_t>(i));
      m.msg_type = "text";
      switch (i % 5) {
        case 0:
          m.role = "user";
          m.content = Head(doc, 80 + (i * 37) % 520);
          break;
        case 1:
          m.role = "assistant";
          m.content = Head(doc, 200 + (i * 53) % 2300);
          // Here i is 1, 6, 11, 16 and so on, so one in three of these messages is thinking: 1,
          // 16, 31.
          m.msg_type = i % 15 == 1 ? "thinking" : "text";
          break;
        case 2:
          m.role = "assistant";
          m.content = Head(doc, 60 + (i * 29) % 240);
          m.msg_type = "tool_use";
          break;
        case 3:
          m.role = "tool";
          m.content = doc;
          // Appends zero to three of the documents that follow: i = 3 adds three, 8 none, 13 one
          // and 18 two.
          for (size_t more = 1; more <= i % 4; ++more) {
            m.content += "\n" + documents[(i * 7919 + more) % documents.size()];
          }
          m.msg_type = "tool_result";
          break;
        default:
          m.role = "assistant";
          m.content = Head(doc, 200 + (i * 53) % 2300);
      }
      m.token_count = static_cast<int64_t>(m.content.size() / 4);
      if (auto inserted = writes.InsertMessage(m); !inserted) return inserted;
    }
    return {};
  });
  if (!status) std::fprintf(stderr, "store: %s\n", status.error().message.c_str());
  return status.has_value();
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Elapsed {
  // Starts above any real time, so that the first measurement replaces it.
  double wall = 1e300, cpu = 1e300;
};

// The wall and CPU minimums are kept apart and may come from different runs.
void TimeGeneration(handoff::Generator& generator, bool redact, Elapsed& best) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  auto handoff = generator.Generate("bench", {.redact = redact});
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpu_start;
  if (!handoff) std::fprintf(stderr, "generate: %s\n", handoff.error().message.c_str());
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, cpu);
}

void Ordinary(const std::vector<fs::path>& folders) {
  size_t bytes = 0;
  int64_t redactions = 0;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string text = ReadText(entry.path());
      // Counted before Redact, which changes the text in place and so may change its length.
      bytes += text.size();
      const std::string before = text;
      const int64_t found = handoff::Redact(text);
      if (found == 0) continue;
      redactions += found;
      size_t at = 0;
      while ((at = text.find("[REDACTED:", at)) != std::string::npos) {
        // Clamped, because at - 60 would wrap for a marker near the start. A marker at 100 shows
        // bytes 40 to 159; one at 20 shows bytes 0 to 119.
        const size_t from = at > 60 ? at - 60 : 0;
        std::fprintf(stderr, "%s: ...%s...\n", entry.path().c_str(),
                     text.substr(from, 120).c_str());
        // Steps over the ten characters just matched; otherwise find would return the same
        // position forever.
        at += 10;
      }
    }
  }
  std::printf("ordinary %zu %lld\n", bytes, static_cast<long long>(redactions));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: redaction_bench <corpus> <scratch folder> <runs> [folder...]\n");
    return 2;
  }
  compression::Init();
  const std::vector<std::string> documents = Documents(ReadText(argv[1]));
  const fs::path scratch = argv[2];
  // atoi gives 0 for text that is no number. At least one run is made, so the figures never stay
  // at their starting value.
  const int runs = std::max(1, std::atoi(argv[3]));
  // Deletes the folder with everything in it, so the argument must name one that holds nothing
  // worth keeping. A database left from an earlier run is gone before the store opens.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  {
    // The enclosing block ends the lifetime of the generator and the store before the folder is
    // removed.
    auto store = db::Connect((scratch / "tessera.db").string());
    if (!store) {
      std::fprintf(stderr, "open: %s\n", store.error().message.c_str());
      return 1;
    }
    if (!StoreConversation(**store, documents)) return 1;
    handoff::Generator generator(**store);
    Elapsed with, without;
    for (int run = 0; run < runs; ++run) {
      TimeGeneration(generator, false, without);
      TimeGeneration(generator, true, with);
    }
    std::printf("redaction %.1f %.1f %.1f %.1f\n", with.wall * 1e3, without.wall * 1e3,
                with.cpu * 1e3, without.cpu * 1e3);
    (void)(*store)->Close();
  }
  // Removed before the scan, which would otherwise read the database if a given folder contained
  // the scratch folder.
  fs::remove_all(scratch);
  std::vector<fs::path> folders(argv + 4, argv + argc);
  Ordinary(folders);
  return 0;
}
