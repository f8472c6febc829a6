#pragma once
// `tessera mcp`: the Model Context Protocol over standard input and output.
// Each line read is one JSON-RPC 2.0 message; each answer is one line
// written. Only protocol messages go to standard output; logs go to standard
// error. The tools search, list and read stored sessions and generate
// handoffs over the same store the command line opens.

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "db/store.h"

namespace tessera::mcp {

// The protocol revisions answered, newest first; the first is offered to a
// client asking for one not listed.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                         "2025-03-26", "2024-11-05"};

// Answers messages one at a time over one store; handoff_export.md goes to
// `export_folder`.
class Server {
 public:
  Server(db::Store& store, std::string export_folder)
      : store_(store), export_folder_(std::move(export_folder)) {}

  // The answer to one message (a line without its line feed), or nothing for
  // a notification. A line that is not JSON is answered with a parse error.
  [[nodiscard]] std::optional<std::string> Handle(std::string_view line);

 private:
  db::Store& store_;
  std::string export_folder_;
  simdjson::dom::parser empty_parser_;
};

// The command: `tessera mcp [--db PATH]`. Reads until standard input ends or
// standard output is closed; returns the exit status.
int Main(int argc, char** argv);

}  // namespace tessera::mcp
