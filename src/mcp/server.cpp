/*
 * Serves JSON-RPC over standard input and output, one message per line. Main opens the store, then
 * cuts the incoming bytes into lines and passes them to Server::Handle, writing each answer before
 * the next line is looked at. Handle checks a message from the outside in (JSON, object, id,
 * method, parameters) and passes a tool call on to CallTool, whose text it wraps as the result.
 * The parsed values are views into documents held by simdjson parsers, so those parsers must
 * outlive their use.
 */
#include "mcp/server.h"

#include <errno.h>
#include <fmt/format.h>
#include <signal.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/json_writer.h"
#include "base/log.h"
#include "cli/command_line.h"
#include "cli/operations.h"
#include "compression/tokenizer.h"
#include "importer/paths.h"
#include "mcp/tools.h"

namespace tessera::mcp {
namespace {

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

constexpr std::string_view kHelp =
    "Usage: tessera mcp [--db PATH]\n"
    "\n"
    "Answers the Model Context Protocol on standard input and output, one JSON-RPC\n"
    "message per line, with the tools search_sessions, list_sessions, get_session\n"
    "and get_handoff over the store (found as for every command; see tessera --help).\n"
    "Add it to an agent, for example: claude mcp add tessera -- tessera mcp\n";

// Both JSON arguments are pasted in as they are, so callers must pass finished JSON: the id 7 as
// 7, the id "a" with its quotes.
std::string Envelope(std::string_view id_json, std::string_view member, std::string_view value_json) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"{}":{}}})", id_json, member, value_json);
}

std::string ErrorAnswer(std::string_view id_json, int code, std::string_view message) {
  return Envelope(id_json, "error",
                  fmt::format(R"({{"code":{},"message":{}}})", code, base::JsonQuote(message)));
}

std::string InitializeResult(simdjson::dom::element params) {
  std::string_view asked;
  std::string_view chosen = kProtocolVersions[0];
  // get returns an error code, so ! means the value was read. A missing or non-string version, or
  // one not listed, leaves the first revision chosen.
  if (!params.at_key("protocolVersion").get_string().get(asked) &&
      std::ranges::find(kProtocolVersions, asked) != std::end(kProtocolVersions)) {
    chosen = asked;
  }
  return fmt::format(
      R"({{"protocolVersion":"{}","capabilities":{{"tools":{{"listChanged":false}}}},)"
      R"("serverInfo":{{"name":"tessera","version":"{}"}},"instructions":{}}})",
      chosen, cli::kVersion,
      base::JsonQuote("Tessera holds the user's past AI coding sessions. Use search_sessions or "
                      "list_sessions to find one, get_session to read it, and get_handoff to "
                      "continue where it stopped."));
}

}  // namespace

std::optional<std::string> Server::Handle(std::string_view line) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(line);
  simdjson::dom::element message;
  if (parser.parse(padded).get(message)) {
    return ErrorAnswer("null", kParseError, "The message is not JSON.");
  }
  simdjson::dom::object object;
  // An array of messages fails here too: batches are not taken apart.
  if (message.get_object().get(object)) {
    return ErrorAnswer("null", kInvalidRequest, "A message must be one JSON-RPC object.");
  }
  simdjson::dom::element id;
  const bool has_id = !object.at_key("id").get(id);
  std::string id_json = "null";
  if (has_id) {
    // A null id or 1.5 counts as present but is refused; 7 and "a" pass.
    if (!id.is_string() && !id.is_int64() && !id.is_uint64()) {
      return ErrorAnswer("null", kInvalidRequest, "The id must be a string or an integer.");
    }
    // The id goes back as JSON text, so a string keeps its quotes and escapes and a number stays a
    // number.
    id_json = simdjson::minify(id);
  }
  std::string_view method;
  if (object.at_key("method").get_string().get(method)) {
    // A client's answer to a request of ours: this server sends none.
    if (has_id && (!object.at_key("result").error() || !object.at_key("error").error())) {
      return std::nullopt;
    }
    return ErrorAnswer(id_json, kInvalidRequest, "The message has no method.");
  }
  // Since this comes before the dispatch, a tools/call without an id does not run its tool.
  if (!has_id) return std::nullopt;  // notifications need no answer

  simdjson::dom::element params;
  const bool has_params = !object.at_key("params").get(params);
  if (method == "initialize") {
    // Without params the message stands in, because a default-constructed element refers to no
    // document and must not be searched.
    return Envelope(id_json, "result", InitializeResult(has_params ? params : message));
  }
  if (method == "ping") return Envelope(id_json, "result", "{}");
  if (method == "tools/list") {
    return Envelope(id_json, "result", fmt::format(R"({{"tools":{}}})", ToolListJson()));
  }
  if (method != "tools/call") {
    return ErrorAnswer(id_json, kMethodNotFound, fmt::format("There is no method {}.", method));
  }
  std::string_view name;
  if (!has_params || params.at_key("name").get_string().get(name)) {
    return ErrorAnswer(id_json, kInvalidParams, "tools/call needs the tool's name.");
  }
  // Checked here so that an unknown name is a protocol error; CallTool would report it inside a
  // result.
  if (!IsTool(name)) {
    return ErrorAnswer(id_json, kInvalidParams, fmt::format("There is no tool named {}.", name));
  }
  simdjson::dom::element arguments_element;
  simdjson::dom::object arguments;
  if (!params.at_key("arguments").get(arguments_element) && !arguments_element.is_null()) {
    if (arguments_element.get_object().get(arguments)) {
      return ErrorAnswer(id_json, kInvalidParams, "The tool's arguments must be an object.");
    }
  } else {
    // No arguments read as an empty object; its own parser, since parsing
    // again would end the message's document that `name` points into.
    static const simdjson::padded_string kEmptyObject(std::string_view("{}"));
    simdjson::dom::element empty;
    // The parser is a member, so the document behind `arguments` is still there when CallTool
    // reads it after this block.
    if (empty_parser_.parse(kEmptyObject).get(empty) || empty.get_object().get(arguments)) {
      return ErrorAnswer(id_json, kInvalidParams, "The tool's arguments cannot be read.");
    }
  }
  // A refused tool call is still a JSON-RPC result, marked by isError, with the reason as its
  // text.
  ToolResult result = CallTool(store_, export_folder_, name, arguments);
  if (result.is_error) base::LogLine(fmt::format("mcp: {} refused: {}", name, result.text));
  return Envelope(id_json, "result",
                  fmt::format(R"({{"content":[{{"type":"text","text":{}}}],"isError":{}}})",
                              base::JsonQuote(result.text), result.is_error ? "true" : "false"));
}

namespace {

// Writes the whole text; false once the reader has gone.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only a part: if 60 of 100 bytes went out, the next round offers the last 40.
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

int Main(int argc, char** argv) {
  std::optional<std::string> db_flag;
  // Words 0 and 1 are the program and mcp. A --db with nothing after it falls through to the usage
  // error, and of several --db the last one wins.
  for (int i = 2; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(std::string(kHelp).c_str(), stdout);
      return 0;
    }
    if (word == "--db" && i + 1 < argc) {
      db_flag = argv[++i];
    } else if (word.starts_with("--db=")) {
      db_flag = std::string(word.substr(5));
    } else {
      std::fputs(fmt::format("tessera: tessera mcp has no argument {}.\n", word).c_str(), stderr);
      return cli::kExitUsage;
    }
  }
  // A client that closes its end mid-answer must end this process cleanly,
  // not kill it with a signal.
  ::signal(SIGPIPE, SIG_IGN);
  auto path = cli::ResolveStorePath(db_flag);
  if (!path) {
    std::fputs(fmt::format("tessera: {}\n", path.error().message).c_str(), stderr);
    return cli::kExitFailure;
  }
  auto store = cli::OpenStore(*path);
  if (!store) {
    std::fputs(fmt::format("tessera: {}\n", store.error().message).c_str(), stderr);
    return cli::kExitFailure;
  }
  compression::Init();
  base::LogLine(fmt::format("mcp: serving the store {}", *path));
  // The server keeps a reference to the store, so the store must outlive it. Handoffs are exported
  // to the folder that holds the store.
  Server server(**store, importer::DirName(*path));

  std::string pending;
  char chunk[65536];
  bool open = true;
  while (open) {
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    // If two whole lines and half a third are pending, both are handled and the half stays for the
    // next read.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // The line is a view into pending, so pending must not change until the loop is done.
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      std::optional<std::string> answer = server.Handle(line);
      if (answer && !WriteAll(STDOUT_FILENO, *answer + "\n")) {
        open = false;
        break;
      }
    }
    pending.erase(0, start);
  }
  (void)(*store)->Close();
  return 0;
}

}  // namespace tessera::mcp
