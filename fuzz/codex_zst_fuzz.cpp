// A Codex rollout as Codex compresses it, with the frame cut at an arbitrary
// point (a file met while it is being written): through the zstd byte source
// it gives exactly the whole lines of the plain text before the cut, in order,
// never an unfinished one, and says it was cut short. The first input byte is
// how many bytes to cut (255: the rest of the input goes to the decoder as it
// is, to meet corrupt data).

#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "importer/line_reader.h"
#include "importer/readers.h"
#include "session_file.h"

namespace {

constexpr size_t kRawInput = 255;

std::vector<std::string> LinesOf(tessera::importer::LineReader& reader) {
  std::vector<std::string> lines;
  while (const auto line = reader.Next()) lines.emplace_back(*line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessera::importer;
  if (size == 0) return 0;
  static fuzz::SessionFile plain_file, packed_file;
  const size_t cut = data[0];
  const uint8_t* plain = data + 1;
  const size_t plain_size = size - 1;

  std::string packed;
  size_t removed = 0;
  if (cut == kRawInput) {
    packed.assign(reinterpret_cast<const char*>(plain), plain_size);
  } else {
    packed.resize(ZSTD_compressBound(plain_size));
    const size_t packed_size = ZSTD_compress(packed.data(), packed.size(), plain, plain_size, 1);
    FUZZ_CHECK(!ZSTD_isError(packed_size));
    removed = std::min(cut, packed_size);
    packed.resize(packed_size - removed);
  }
  auto source = OpenZstdBytes(
      packed_file.Write(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()));
  FUZZ_CHECK(source.has_value());
  LineReader unpacked(std::move(*source), kMaxJsonlLine);
  const std::vector<std::string> got = LinesOf(unpacked);
  if (cut == kRawInput) return 0;

  auto plain_source = OpenFileBytes(plain_file.Write(plain, plain_size));
  FUZZ_CHECK(plain_source.has_value());
  LineReader whole(std::move(*plain_source), kMaxJsonlLine);
  const std::vector<std::string> want = LinesOf(whole);
  FUZZ_CHECK(!unpacked.StopReason() || whole.StopReason());
  FUZZ_CHECK(got.size() <= want.size());
  for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == want[i]);
  if (removed == 0) {
    FUZZ_CHECK(!unpacked.CutShort());
    FUZZ_CHECK(got.size() == want.size());
  } else if (packed.empty()) {
    // Nothing of the frame is there yet: an empty file.
    FUZZ_CHECK(got.empty() && !unpacked.CutShort());
  } else {
    FUZZ_CHECK(unpacked.CutShort().has_value());
    // A line given from a cut stream ended with its line feed.
    FUZZ_CHECK(got.empty() || unpacked.LineEnded());
  }
  return 0;
}
