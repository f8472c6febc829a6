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
#include "common/result.h"
#include "compression/handoff_document.h"

namespace {

constexpr int kUnreadableInput = 2;

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;
using tessera::Fail;
using tessera::Result;

// The member `key` of `parent`, or nothing when it is absent or null.
std::optional<element> member(const object& parent, std::string_view key) {
  element value;
  if (parent.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}

// The member as a T (string_view, int64_t, object, array); `empty` when absent.
template <typename T>
Result<T> typed(const object& parent, std::string_view key, const char* what, T empty = {}) {
  const std::optional<element> value = member(parent, key);
  if (!value) return empty;
  T out;
  if (value->get(out) != simdjson::SUCCESS)
    return Fail(tessera::JsonQuote(key) + " must be " + what);
  return out;
}

Result<std::string> text(const object& parent, std::string_view key) {
  auto value = typed<std::string_view>(parent, key, "a string");
  if (!value) return std::unexpected(value.error());
  return std::string(*value);
}

Result<compression::Instant> instant(const object& parent, std::string_view key) {
  auto value = typed<std::string_view>(parent, key, "a string");
  if (!value) return std::unexpected(value.error());
  if (value->empty()) return compression::Instant{};
  auto parsed = tessera::ParseRfc3339(*value);
  if (!parsed) return Fail(tessera::JsonQuote(key) + ": " + parsed.error().message);
  if (parsed->IsZero()) return compression::Instant{};
  return compression::Instant{parsed->unix_seconds, parsed->nanos, parsed->OffsetSeconds()};
}

Result<compression::ConversationFacts> readFacts(const object& root) {
  compression::ConversationFacts out;
  if (!member(root, "facts")) return out;
  auto facts = typed<object>(root, "facts", "an object");
  if (!facts) return std::unexpected(facts.error());
  auto repo = text(*facts, "repo");
  if (!repo) return std::unexpected(repo.error());
  auto title = text(*facts, "title");
  if (!title) return std::unexpected(title.error());
  auto started = instant(*facts, "started_at");
  if (!started) return std::unexpected(started.error());
  auto last = instant(*facts, "last_message_at");
  if (!last) return std::unexpected(last.error());
  auto count = typed<int64_t>(*facts, "message_count", "an integer");
  if (!count) return std::unexpected(count.error());
  return compression::ConversationFacts{*repo, *title, *started, *last, *count};
}

Result<compression::Message> readMessage(element item) {
  object m;
  if (item.get(m) != simdjson::SUCCESS) return Fail("every message must be an object");
  auto role = text(m, "role");
  auto content = text(m, "content");
  auto msg_type = text(m, "msg_type");
  auto token_count = typed<int64_t>(m, "token_count", "an integer");
  if (!role) return std::unexpected(role.error());
  if (!content) return std::unexpected(content.error());
  if (!msg_type) return std::unexpected(msg_type.error());
  if (!token_count) return std::unexpected(token_count.error());
  return compression::Message{*role, *content, *msg_type, *token_count};
}

Result<compression::HandoffInput> readInput(const object& root) {
  compression::HandoffInput input;
  auto facts = readFacts(root);
  if (!facts) return std::unexpected(facts.error());
  input.Facts = *facts;
  if (member(root, "messages")) {
    auto messages = typed<array>(root, "messages", "an array");
    if (!messages) return std::unexpected(messages.error());
    for (element item : *messages) {
      auto message = readMessage(item);
      if (!message) return std::unexpected(message.error());
      input.Messages.push_back(std::move(*message));
    }
  }
  auto rules = text(root, "rules");
  if (!rules) return std::unexpected(rules.error());
  input.Rules = *rules;
  if (member(root, "preferences")) {
    auto preferences = typed<array>(root, "preferences", "an array");
    if (!preferences) return std::unexpected(preferences.error());
    for (element item : *preferences) {
      std::string_view preference;
      if (item.get(preference) != simdjson::SUCCESS) {
        return Fail("every preference must be a string");
      }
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
  auto input = readInput(root);
  if (!input) return fail(input.error().message);
  std::cout << resultJson(compression::BuildHandoffDocument(*input)) << '\n';
  return 0;
}
