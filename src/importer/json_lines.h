#pragma once
// The reading every JSON-lines session reader shares: lines come from a
// LineReader within the format's limit, are trimmed as the format says and
// decoded as JSON, and each decoded entry goes to the format's handler. A
// reader is then only its format: these options and what it makes of one
// entry. The count of lines it gives is the one the store keeps per file.
//
// Agents append to their files while they are read: a last line without a
// line feed that does not decode is taken as half-written and is not part of
// the file yet (not counted, not handed on), so that the read after its
// writer finishes it finds one line more. One without a line feed that
// decodes is complete. Calls share nothing; each may run on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "importer/json_line.h"
#include "importer/line_reader.h"

namespace tessera::importer {

struct JsonLinesFormat {
  size_t max_line = 0;  // a longer line stops the reading
  // Unicode white space is trimmed from each line before decoding; without
  // it the line goes to the decoder as read.
  bool trim_space = true;
  // A too-long line or a read failure ends the file where it is, with no
  // error; otherwise it fails the reading. Failing to open always fails.
  bool stop_ends_file = false;
};

struct LinesRead {
  // Lines of the file, blank and undecodable ones included, a half-written
  // last line not.
  int64_t lines = 0;
  std::optional<base::Error> error;
  // The bytes ended before they were whole (a compressed file still being
  // written): the lines before are read and counted, the unfinished one is
  // not, so a later reading picks up where this one stopped.
  std::optional<base::Error> cut_short;
};

// Receives the root value of each decoded line, in file order; the value is
// valid during the call only.
using EntryHandler = std::function<void(JsonElement)>;
// The same with the number of the entry's line in the count (1 for the
// first line), for readers that tell which lines a store has read.
using NumberedEntryHandler = std::function<void(JsonElement, int64_t)>;

// Tells from a line as read whether it needs decoding at all; lines it
// refuses are counted but not decoded, except a last line without a line feed,
// which is decoded to tell whether it is complete (and is not handed on).
using LineFilter = bool (*)(std::string_view text);

// Reads every line of `lines` (or of the file at `path`), decoding those that
// pass `filter` (all without one).
[[nodiscard]] LinesRead ReadJsonLines(LineReader& lines, const JsonLinesFormat& format,
                                      const EntryHandler& on_entry, LineFilter filter = nullptr);
[[nodiscard]] LinesRead ReadJsonLines(const std::string& path, const JsonLinesFormat& format,
                                      const EntryHandler& on_entry, LineFilter filter = nullptr);
[[nodiscard]] LinesRead ReadJsonLines(LineReader& lines, const JsonLinesFormat& format,
                                      const NumberedEntryHandler& on_entry,
                                      LineFilter filter = nullptr);
[[nodiscard]] LinesRead ReadJsonLines(const std::string& path, const JsonLinesFormat& format,
                                      const NumberedEntryHandler& on_entry,
                                      LineFilter filter = nullptr);

// The count and error ReadJsonLines would give for the file, decoding only
// a last line without a line feed.
[[nodiscard]] LinesRead CountJsonLines(const std::string& path, const JsonLinesFormat& format);

}  // namespace tessera::importer
