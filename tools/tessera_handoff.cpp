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

#include "common/instant.h"
#include "common/json_writer.h"
#include "compression/handoff_document.h"

namespace {

constexpr int kUnreadableInput = 2;

// The reason the input cannot be used, shown to the user as it is.
struct InputError {
  std::string message;
};

using simdjson::dom::element;
using simdjson::dom::object;

// The member `key` of `parent`, or nothing when it is absent or null.
std::optional<element> member(const object& parent, std::string_view key) {
  element value;
  if (parent.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}

std::string text(const object& parent, std::string_view key) {
  auto value = member(parent, key);
  if (!value) return "";
  std::string_view s;
  if (value->get(s) != simdjson::SUCCESS)
    throw InputError{"\"" + std::string(key) + "\" must be a string"};
  return std::string(s);
}

int64_t integer(const object& parent, std::string_view key) {
  auto value = member(parent, key);
  if (!value) return 0;
  int64_t n;
  if (value->get(n) != simdjson::SUCCESS)
    throw InputError{"\"" + std::string(key) + "\" must be an integer"};
  return n;
}

object objectMember(const object& parent, std::string_view key) {
  auto value = member(parent, key);
  object o;
  if (!value) return o;
  if (value->get(o) != simdjson::SUCCESS)
    throw InputError{"\"" + std::string(key) + "\" must be an object"};
  return o;
}

simdjson::dom::array arrayMember(const object& parent, std::string_view key) {
  auto value = member(parent, key);
  simdjson::dom::array a;
  if (!value) return a;
  if (value->get(a) != simdjson::SUCCESS)
    throw InputError{"\"" + std::string(key) + "\" must be an array"};
  return a;
}

compression::Instant instant(const object& parent, std::string_view key) {
  const std::string value = text(parent, key);
  if (value.empty()) return {};
  auto parsed = tessera::ParseRfc3339(value);
  if (!parsed) throw InputError{"\"" + std::string(key) + "\": " + parsed.error().message};
  if (parsed->IsZero()) return {};
  return compression::Instant{parsed->unix_seconds, parsed->nanos, parsed->OffsetSeconds()};
}

compression::HandoffInput readInput(const object& root) {
  compression::HandoffInput input;
  if (auto facts = member(root, "facts")) {
    const object f = objectMember(root, "facts");
    input.Facts.Repo = text(f, "repo");
    input.Facts.Title = text(f, "title");
    input.Facts.StartedAt = instant(f, "started_at");
    input.Facts.LastMessageAt = instant(f, "last_message_at");
    input.Facts.MessageCount = integer(f, "message_count");
  }
  if (member(root, "messages")) {
    for (element item : arrayMember(root, "messages")) {
      object m;
      if (item.get(m) != simdjson::SUCCESS) throw InputError{"every message must be an object"};
      input.Messages.push_back(compression::Message{
          text(m, "role"), text(m, "content"), text(m, "msg_type"), integer(m, "token_count")});
    }
  }
  input.Rules = text(root, "rules");
  if (member(root, "preferences")) {
    for (element item : arrayMember(root, "preferences")) {
      std::string_view preference;
      if (item.get(preference) != simdjson::SUCCESS)
        throw InputError{"every preference must be a string"};
      input.Preferences.emplace_back(preference);
    }
  }
  return input;
}

std::string resultJson(const compression::HandoffResult& result) {
  tessera::JsonWriter writer;
  writer.BeginObject();
  writer.Field("markdown", result.Markdown);
  writer.Field("original_tokens", result.OriginalTokens);
  writer.Field("stage1_tokens", result.Stage1Tokens);
  writer.Field("final_tokens", result.FinalTokens);
  writer.Field("compression_ratio", result.CompressionRatio);
  writer.EndObject();
  auto json = std::move(writer).Take();
  return json ? *json : "";
}

int fail(std::string_view message) {
  std::cerr << "tessera-handoff: cannot read the input: " << message << '\n';
  return kUnreadableInput;
}

}  // namespace

int main() {
  compression::Init();
  std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return fail("standard input is unreadable");
  simdjson::dom::parser parser;
  simdjson::padded_string padded(raw);
  element root_element;
  if (auto error = parser.parse(padded).get(root_element))
    return fail(simdjson::error_message(error));
  object root;
  if (root_element.get(root) != simdjson::SUCCESS) return fail("expected one JSON object");
  compression::HandoffInput input;
  try {
    input = readInput(root);
  } catch (const InputError& error) {
    return fail(error.message);
  }
  std::cout << resultJson(compression::BuildHandoffDocument(input)) << '\n';
  return 0;
}
