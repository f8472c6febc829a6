#pragma once
// The one JSON writer of the service. Output is compact with no trailing line
// feed. Inside strings <, > and & are written \u003c, \u003e, \u0026, U+2028
// and U+2029 as \u2028 and \u2029, control characters as \n, \r, \t or
// \u00XX, and every byte that is not valid UTF-8 as \ufffd. Numbers: integers
// as they are; floats in the shortest form that reads back, with an exponent
// only below 1e-6 or from 1e21 up ("1e-7", "1e+21"). Instants are RFC 3339
// strings.
//
// The writer latches the first failure (a NaN or infinite float, an instant
// that RFC 3339 cannot hold): everything written after it is ignored and
// Take() returns the failure. Commas and colons are placed by the writer;
// callers only open, close and write keys and values. Records write their keys
// in declared field order; objects built on the spot must list their keys in
// ascending byte order, which WriteSortedObject does for them.
//
// One writer belongs to one thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/instant.h"
#include "base/result.h"

namespace tessera::base {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next value of the object being written.
  void Key(std::string_view key);

  void String(std::string_view text);
  void String(const char* text) { String(std::string_view(text)); }
  void Int(int64_t value);
  void Double(double value);
  void Bool(bool value);
  void Null();
  void Time(const Instant& instant);
  // Already encoded JSON, written as it is (the caller vouches for it).
  void Raw(std::string_view json);

  // Key and value in one call.
  void Field(std::string_view key, std::string_view text) { Key(key), String(text); }
  void Field(std::string_view key, const char* text) { Key(key), String(text); }
  void Field(std::string_view key, const std::string& text) { Key(key), String(text); }
  void Field(std::string_view key, int64_t value) { Key(key), Int(value); }
  void Field(std::string_view key, int value) { Key(key), Int(value); }
  void Field(std::string_view key, double value) { Key(key), Double(value); }
  void Field(std::string_view key, bool value) { Key(key), Bool(value); }
  void Field(std::string_view key, const Instant& instant) { Key(key), Time(instant); }

  [[nodiscard]] bool Ok() const { return !failed_; }
  // The text written so far, or the first failure.
  [[nodiscard]] Result<std::string> Take() &&;

 private:
  void BeforeValue();
  void SetFailure(std::string message);

  std::string out_;
  std::vector<bool> first_in_container_;
  bool after_key_ = false;
  bool failed_ = false;
  Error failure_;
};

// The text of `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string JsonQuote(std::string_view text);

// Writes an object whose fields are sorted by key (ascending bytes) first, so
// callers may list them in any order.
using JsonFieldWriter = std::function<void(JsonWriter&)>;
void WriteSortedObject(JsonWriter& writer,
                       std::vector<std::pair<std::string, JsonFieldWriter>> fields);

}  // namespace tessera::base
