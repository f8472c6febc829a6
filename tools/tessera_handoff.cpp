// tessera-handoff: reads one conversation as a JSON object on standard input,
//   {"facts":{"repo":"","title":"","started_at":"","last_message_at":"",
//    "message_count":0},"messages":[{"role":"","content":"","msg_type":"",
//    "token_count":0}],"rules":"","preferences":[]}
// (times in RFC 3339 keeping their own offset; empty, absent or null members
// are empty values and zero instants), builds its handoff document and writes
//   {"markdown":"…","original_tokens":0,"stage1_tokens":0,"final_tokens":0,
//    "compression_ratio":0}
// with the service's JSON conventions. Input it cannot read: a message on
// standard error and exit status 2.

#include <simdjson.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "base/instant.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "compression/handoff_document.h"
#include "compression/tokenizer.h"

namespace {

constexpr int kUnreadableInput = 2;

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;
namespace base = tessera::base;
namespace compression = tessera::compression;

// The member `key` of `parent`, or nothing when it is absent or null.
std::optional<element> Member(const object& parent, std::string_view key) {
  // A failed lookup and an explicit null both come back as nothing, which is how callers treat the
  // two alike.
  element value;
  if (parent.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}

// The member as a T (string_view, int64_t, object, array); `empty` when absent.
template <typename T>
base::Result<T> Typed(const object& parent, std::string_view key, const char* what, T empty = {}) {
  // Absence is not an error but a wrong type is: without "message_count" the result is 0, while
  // "message_count":"3" fails with a message that it must be an integer. Strings, objects and
  // arrays returned here point into the parser's document, so they are valid only while that
  // parser lives and parses nothing else.
  const std::optional<element> value = Member(parent, key);
  if (!value) return empty;
  T out;
  if (value->get(out) != simdjson::SUCCESS)
    return base::Fail(tessera::base::JsonQuote(key) + " must be " + what);
  return out;
}

// Copies the view into a string of its own, so the value no longer depends on the parser.
base::Result<std::string> Text(const object& parent, std::string_view key) {
  auto value = Typed<std::string_view>(parent, key, "a string");
  if (!value) return std::unexpected(value.error());
  return std::string(*value);
}

base::Result<base::Instant> ReadInstant(const object& parent, std::string_view key) {
  auto value = Typed<std::string_view>(parent, key, "a string");
  if (!value) return std::unexpected(value.error());
  // Checked before parsing, since an empty string is no RFC 3339 time and would be reported as an
  // error.
  if (value->empty()) return base::ZeroInstant();
  auto parsed = tessera::base::ParseRfc3339(*value);
  if (!parsed) return base::Fail(tessera::base::JsonQuote(key) + ": " + parsed.error().message);
  // A zero time is replaced by the one ZeroInstant value, so it is the same whether it was written
  // out, left empty or absent.
  if (parsed->IsZero()) return base::ZeroInstant();
  return *parsed;
}

base::Result<compression::ConversationFacts> ReadFacts(const object& root) {
  compression::ConversationFacts out;
  // Returns the default facts before Typed can hand back its empty object, which belongs to no
  // parsed document and must not be searched for members.
  if (!Member(root, "facts")) return out;
  auto facts = Typed<object>(root, "facts", "an object");
  if (!facts) return std::unexpected(facts.error());
  auto repo = Text(*facts, "repo");
  if (!repo) return std::unexpected(repo.error());
  auto title = Text(*facts, "title");
  if (!title) return std::unexpected(title.error());
  auto started = ReadInstant(*facts, "started_at");
  if (!started) return std::unexpected(started.error());
  auto last = ReadInstant(*facts, "last_message_at");
  if (!last) return std::unexpected(last.error());
  auto count = Typed<int64_t>(*facts, "message_count", "an integer");
  if (!count) return std::unexpected(count.error());
  // The values are matched to the fields by position, so this order must follow the declaration of
  // ConversationFacts.
  return compression::ConversationFacts{*repo, *title, *started, *last, *count};
}

// All four members are read first and then checked in turn, so a message with several bad members
// reports the first in the order role, content, msg_type, token_count. A null in place of a
// message is an error, unlike a null member.
base::Result<compression::Message> ReadMessage(element item) {
  object m;
  if (item.get(m) != simdjson::SUCCESS) return base::Fail("every message must be an object");
  auto role = Text(m, "role");
  auto content = Text(m, "content");
  auto msg_type = Text(m, "msg_type");
  auto token_count = Typed<int64_t>(m, "token_count", "an integer");
  if (!role) return std::unexpected(role.error());
  if (!content) return std::unexpected(content.error());
  if (!msg_type) return std::unexpected(msg_type.error());
  if (!token_count) return std::unexpected(token_count.error());
  return compression::Message{*role, *content, *msg_type, *token_count};
}

// Stops at the first error, so one bad message or preference rejects the whole input and no
// partial document is built. Messages and preferences keep the order they have in the arrays.
base::Result<compression::HandoffInput> ReadInput(const object& root) {
  compression::HandoffInput input;
  auto facts = ReadFacts(root);
  if (!facts) return std::unexpected(facts.error());
  input.facts = *facts;
  if (Member(root, "messages")) {
    auto messages = Typed<array>(root, "messages", "an array");
    if (!messages) return std::unexpected(messages.error());
    for (element item : *messages) {
      auto message = ReadMessage(item);
      if (!message) return std::unexpected(message.error());
      input.messages.push_back(std::move(*message));
    }
  }
  auto rules = Text(root, "rules");
  if (!rules) return std::unexpected(rules.error());
  input.rules = *rules;
  // As with "messages", the presence check keeps the loop from running over a default array that
  // has no document behind it.
  if (Member(root, "preferences")) {
    auto preferences = Typed<array>(root, "preferences", "an array");
    if (!preferences) return std::unexpected(preferences.error());
    for (element item : *preferences) {
      std::string_view preference;
      if (item.get(preference) != simdjson::SUCCESS) {
        return base::Fail("every preference must be a string");
      }
      input.preferences.emplace_back(preference);
    }
  }
  return input;
}

// Members appear in the order of the Field calls. Take is called on an rvalue, so the writer is
// not used afterwards.
std::string ResultJson(const compression::HandoffResult& result) {
  tessera::base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("markdown", result.markdown);
  writer.Field("original_tokens", result.original_tokens);
  writer.Field("stage1_tokens", result.stage1_tokens);
  writer.Field("final_tokens", result.final_tokens);
  writer.Field("compression_ratio", result.compression_ratio);
  writer.EndObject();
  auto json = std::move(writer).Take();
  return json ? *json : "";
}

// Returns the exit status so that main can report and leave in a single statement.
int ReportUnreadableInput(std::string_view message) {
  std::cerr << "tessera-handoff: cannot read the input: " << message << '\n';
  return kUnreadableInput;
}

}  // namespace

int main() {
  compression::Init();
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return ReportUnreadableInput("standard input is unreadable");
  // Owns the document that root and the views taken from it point into, so it has to stay alive
  // until ReadInput has copied what it needs.
  simdjson::dom::parser parser;
  // simdjson may read a little past the end of its input, so the text is copied into a buffer with
  // room for that.
  simdjson::padded_string padded(raw);
  element root_element;
  if (auto error = parser.parse(padded).get(root_element))
    return ReportUnreadableInput(simdjson::error_message(error));
  object root;
  // Valid JSON that is not an object, such as [] or 5, is refused here with the same exit status
  // as malformed text.
  if (root_element.get(root) != simdjson::SUCCESS)
    return ReportUnreadableInput("expected one JSON object");
  auto input = ReadInput(root);
  if (!input) return ReportUnreadableInput(input.error().message);
  std::cout << ResultJson(compression::BuildHandoffDocument(*input)) << '\n';
  return 0;
}
