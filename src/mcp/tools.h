#pragma once
// The tools `tessera mcp` offers: their list with input schemas, and calling
// one by name.

#include <simdjson.h>

#include <string>
#include <string_view>

#include "db/store.h"

namespace tessera::mcp {

// The `tools` array of a tools/list answer, as JSON.
[[nodiscard]] std::string ToolListJson();

// Whether a tool of this name exists.
[[nodiscard]] bool IsTool(std::string_view name);

// A tool's answer: its text, and whether it reports a failure the agent
// should read (a bad argument, an unknown id) rather than a protocol error.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// Calls the named tool (IsTool must hold) with its arguments object.
[[nodiscard]] ToolResult CallTool(db::Store& store, const std::string& export_folder,
                                  std::string_view name, simdjson::dom::object arguments);

}  // namespace tessera::mcp
