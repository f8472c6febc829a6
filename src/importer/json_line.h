#pragma once
// JSON decoding of session-log lines. A line is one JSON value; record fields
// are filled from object members by these rules:
// - a member key matches the field whose name equals it, or, failing that,
//   equals it without regard to letter case; unknown keys are ignored, and a
//   later member for the same field replaces an earlier one;
// - a value of a JSON type the field cannot take marks the record as not
//   fitting (the reader then skips it), yet the other members are still read;
// - null leaves a field as it was; a raw field keeps the value for later use.
// Strings with bytes that are not valid UTF-8 or with unpaired surrogate
// escapes decode with U+FFFD in their place, and numbers too large for the
// engine are still valid JSON, so such a line is not lost.
//
// A JsonLineParser is not thread-safe; each reader run owns one. Elements and
// string views it returns stay valid until its next Parse.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::importer {

using JsonElement = simdjson::dom::element;
// A raw field: the member's value, or nothing when the key was absent.
using RawJson = std::optional<JsonElement>;

class JsonLineParser {
 public:
  // The line's root value, or nothing when the line is not exactly one JSON
  // value (after the string repairs above).
  std::optional<JsonElement> Parse(std::string_view line);

 private:
  simdjson::dom::parser parser_;
  std::string repaired_;
};

bool KeyEqualFold(std::string_view key, std::string_view name);

// Index of the field that a member key decodes into, -1 for an unknown key.
template <size_t N>
int MatchField(std::string_view key, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (KeyEqualFold(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

// Field decoders: each returns false when the value's JSON type does not fit
// the field (the field is then unchanged); null leaves the field unchanged.
bool DecodeText(JsonElement value, std::string_view& field);
bool DecodeText(JsonElement value, std::string& field);
bool DecodeInt64(JsonElement value, int64_t& field);

// Calls onMember(fieldIndex, value) for every member whose key matches one of
// `names`; onMember returns false when the value does not fit. Returns false
// when the value is not an object (null is an empty object) or any member did
// not fit.
template <size_t N, typename OnMember>
bool DecodeObject(JsonElement value, const std::array<std::string_view, N>& names,
                  OnMember&& on_member) {
  if (value.is_null()) return true;
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  bool fits = true;
  for (const auto member : object) {
    const int field = MatchField(member.key, names);
    if (field >= 0 && !on_member(field, member.value)) fits = false;
  }
  return fits;
}

// The text of a list of content parts ({type, text} objects): every non-empty
// `text`, in list order, joined with two line feeds and trimmed. Nothing when
// the value is not such a list (null is an empty list).
std::optional<std::string> JoinContentParts(JsonElement value);

// Text from a raw content value: a JSON string trimmed, or the joined parts
// of a content-part list; empty text for an absent value, null and anything
// else.
std::string RawContentToString(const RawJson& raw);

}  // namespace tessera::importer
