/*
 * Fills caller-supplied fields from the members of a JSON object. DecodeJsonBody checks the
 * content type and passes the body on to DecodeJsonObject, which parses it, finds the field for
 * each member and stores the value according to the type of the field's target. Unknown members
 * are skipped and absent ones leave their target untouched, so a default set beforehand survives.
 */
#include "api/json_request.h"

#include <simdjson.h>

#include <algorithm>
#include <string>

namespace tessera::api {
namespace {

// An exact match wins over one that differs only in case, whatever the order of the fields. The
// result points into the caller's list; null means that no field takes this member.
const JsonField* FindField(std::initializer_list<JsonField> fields, std::string_view name) {
  auto exact = std::ranges::find(fields, name, &JsonField::key);
  if (exact != fields.end()) return exact;
  auto folded = std::ranges::find_if(
      fields, [&](const JsonField& field) { return EqualsIgnoreCase(field.key, name); });
  return folded != fields.end() ? folded : nullptr;
}

std::string TypeError(std::string_view name, std::string_view wanted) {
  return "json: member \"" + std::string(name) + "\" is not " + std::string(wanted);
}

// Stores one member's value in its field; fails on a wrong JSON type.
base::Status Assign(const JsonField& field, std::string_view name, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  // Null leaves a field as it is, like an absent member.
  if (value.type() == element_type::NULL_VALUE) return {};
  struct Visitor {
    std::string_view name;
    simdjson::dom::element value;
    base::Status operator()(std::string* target) const {
      std::string_view text;
      if (value.get_string().get(text)) return base::Fail(TypeError(name, "a string"));
      target->assign(text);
      return {};
    }
    base::Status operator()(int64_t* target) const {
      // simdjson types 1.0 as a double and integers above INT64_MAX as unsigned, so both are
      // refused here rather than rounded or wrapped.
      if (value.type() != element_type::INT64) return base::Fail(TypeError(name, "an integer"));
      *target = value.get_int64().value_unsafe();
      return {};
    }
    base::Status operator()(bool* target) const {
      if (value.get_bool().get(*target)) return base::Fail(TypeError(name, "true or false"));
      return {};
    }
    base::Status operator()(std::optional<bool>* target) const {
      bool truth = false;
      if (value.get_bool().get(truth)) return base::Fail(TypeError(name, "true or false"));
      *target = truth;
      return {};
    }
    base::Status operator()(const JsonTextParser& parse) const {
      std::string_view text;
      if (value.get_string().get(text)) return base::Fail(TypeError(name, "a string"));
      // The text lies in memory of the simdjson parser, so it is valid only during this decode. An
      // error from the callback ends the decode.
      return parse(text);
    }
  };
  return std::visit(Visitor{name, value}, field.target);
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; });
  return lowered;
}

}  // namespace

bool IsJsonContentType(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string lowered = LowerAscii(*content_type);
  // Parameters are cut off first: "Application/JSON; charset=utf-8" leaves "application/json". The
  // suffix test also admits types such as "application/problem+json".
  std::string_view media = std::string_view(lowered).substr(0, lowered.find(';'));
  return media.ends_with("json");
}

base::Status DecodeJsonBody(const Request& request, std::initializer_list<JsonField> fields) {
  if (!IsJsonContentType(request.Header("Content-Type"))) {
    return base::Fail("request body is not JSON");
  }
  return DecodeJsonObject(request.body, fields);
}

base::Status DecodeJsonObject(std::string_view body, std::initializer_list<JsonField> fields) {
  // A parser per call: requests decode concurrently and bodies are small.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the body is copied into a buffer with the
  // padding it needs.
  simdjson::padded_string padded(body);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    return base::Fail(std::string("json: ") + simdjson::error_message(error));
  }
  simdjson::dom::object object;
  if (root.get_object().get(object)) return base::Fail("json: body is not an object");
  for (simdjson::dom::key_value_pair member : object) {
    const JsonField* field = FindField(fields, member.key);
    if (field == nullptr) continue;
    // Members are stored in body order, so a later duplicate overwrites a plain target unless it
    // is null. A failure stops here, and fields assigned earlier keep their new values.
    if (base::Status assigned = Assign(*field, member.key, member.value); !assigned) return assigned;
  }
  return {};
}

}  // namespace tessera::api
