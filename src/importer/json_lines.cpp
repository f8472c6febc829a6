/*
 * Turns the lines of a session file into decoded JSON values for a handler and counts them. The
 * overloads all end in the loop over a LineReader: paths are opened first, and handlers without
 * numbers are wrapped. Counting runs the same loop with a filter that refuses each line, so both
 * give the same count.
 */
#include "importer/json_lines.h"

#include "importer/text.h"

namespace tessera::importer {
namespace {

bool NoLine(std::string_view) {
  return false;
}

LinesRead Finish(LineReader& lines, const JsonLinesFormat& format, int64_t count) {
  // A cut-short stream is reported whatever the format says; only the stop reason depends on
  // stop_ends_file.
  LinesRead read{count, std::nullopt, lines.CutShort()};
  if (!format.stop_ends_file) read.error = lines.StopReason();
  return read;
}

}  // namespace

LinesRead ReadJsonLines(LineReader& lines, const JsonLinesFormat& format,
                        const NumberedEntryHandler& on_entry, LineFilter filter) {
  JsonLineParser parser;
  int64_t count = 0;
  while (const auto line = lines.Next()) {
    // A last line without a line feed that does not decode is still being
    // written: counting it now would keep it from ever being read once done.
    const bool ended = lines.LineEnded();
    const bool wanted = filter == nullptr || filter(*line);
    // An unended line goes on even when refused, since only decoding shows whether it is complete.
    if (ended && !wanted) {
      ++count;
      continue;
    }
    const std::string_view text = format.trim_space ? TrimSpace(*line) : *line;
    const auto root = text.empty() ? std::nullopt : parser.Parse(text);
    if (ended || root) ++count;
    // Runs after the increment, so the first line is number 1.
    if (root && wanted) on_entry(*root, count);
  }
  return Finish(lines, format, count);
}

LinesRead ReadJsonLines(const std::string& path, const JsonLinesFormat& format,
                        const NumberedEntryHandler& on_entry, LineFilter filter) {
  auto lines = LineReader::Open(path, format.max_line);
  if (!lines) return {0, lines.error(), std::nullopt};
  return ReadJsonLines(*lines, format, on_entry, filter);
}

LinesRead ReadJsonLines(LineReader& lines, const JsonLinesFormat& format,
                        const EntryHandler& on_entry, LineFilter filter) {
  const NumberedEntryHandler numbered = [&](JsonElement root, int64_t) { on_entry(root); };
  return ReadJsonLines(lines, format, numbered, filter);
}

LinesRead ReadJsonLines(const std::string& path, const JsonLinesFormat& format,
                        const EntryHandler& on_entry, LineFilter filter) {
  const NumberedEntryHandler numbered = [&](JsonElement root, int64_t) { on_entry(root); };
  return ReadJsonLines(path, format, numbered, filter);
}

LinesRead CountJsonLines(const std::string& path, const JsonLinesFormat& format) {
  const EntryHandler nothing = [](JsonElement) {};
  return ReadJsonLines(path, format, nothing, NoLine);
}

}  // namespace tessera::importer
