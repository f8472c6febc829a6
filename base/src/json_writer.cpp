/*
 * Appends JSON to one string as the calls come in, with no tree in between. Keys and values first
 * pass through BeforeValue, which places commas from a stack holding one flag per open container;
 * a key sets after_key_ so that its value follows the colon directly. Text goes through
 * AppendQuoted for escaping, and floats through FormatDouble. After a failure the writing calls
 * return at once, and Take hands out the error in place of the text. Callers must pair the Begin
 * and End calls themselves.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/utf8.h"

namespace tessera::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\\ufffd";
// Floats outside [1e-6, 1e21) are written with an exponent.
constexpr double kSmallestPlain = 1e-6;
constexpr double kLargestPlainBound = 1e21;

void AppendAsciiEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == '<' || c == '>' || c == '&') {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
    return;
  }
  out += static_cast<char>(c);
}

// ASCII bytes that go into a JSON string as they are.
constexpr bool IsPlainAscii(unsigned char c) {
  // Must exclude whatever AppendAsciiEscaped escapes; a character missing here would be copied
  // into the output raw.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendQuoted(std::string& out, std::string_view text) {
  // Grow geometrically: an exact reserve per string would copy the whole
  // output again for every string written.
  if (const size_t needed = out.size() + text.size() + 2; needed > out.capacity()) {
    out.reserve(std::max(needed, 2 * out.capacity()));
  }
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of plain bytes in one go; most text is nothing else.
    size_t run = i;
    while (run < text.size() && IsPlainAscii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendAsciiEscaped(out, c);
      ++i;
      continue;
    }
    // A length of 3 also guarantees that the two following bytes read below exist.
    const size_t length = ValidSequenceLength(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      // Advances a single byte, so a cut-off E2 80 gives two replacements, unlike
      // ReplaceInvalidUtf8, which gives one per maximal subpart.
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (length == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

// Plain decimal form of the shortest digits ("1.2345e+20" -> "123450000000000000000").
// std::to_chars' own fixed form would print every digit of the exact binary
// value, which is not the shortest text that reads back.
std::string PlainFromScientific(std::string_view scientific) {
  std::string sign;
  if (scientific.starts_with('-')) {
    sign = "-";
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading plus sign, which to_chars writes for exponents of zero
  // and up.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // 1.5e-03 has digits "15" and exponent -3: two zeros go after the point, giving "0.0015".
  if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + digits;
  const size_t integer_digits = static_cast<size_t>(exponent) + 1;
  // Too few digits to reach the point, so zeros fill up: 1.2e+03 needs four integer digits and
  // gives "1200".
  if (digits.size() <= integer_digits) {
    return sign + digits + std::string(integer_digits - digits.size(), '0');
  }
  // 1.2345e+02 has three integer digits and gives "123.45".
  return sign + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
}

std::string FormatDouble(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  const double magnitude = std::fabs(value);
  // Zero lies below the lower bound and needs its own test, or it would print as "0e+00".
  if (magnitude == 0 || (magnitude >= kSmallestPlain && magnitude < kLargestPlainBound)) {
    return PlainFromScientific(text);
  }
  // "1e-07" reads better, and as other JSON encoders write it, as "1e-7".
  const size_t n = text.size();
  // to_chars writes at least two exponent digits. Only negative exponents need the cut, as
  // positive ones start at 21 here.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

void JsonWriter::BeforeValue() {
  // The comma, if one was needed, was placed before the key, so the value only clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside a container nothing is separated.
  if (first_in_container_.empty()) return;
  // For [1,2] the flag starts true, so 1 gets no comma and clears it, and 2 then gets one.
  if (!first_in_container_.back()) out_ += ',';
  first_in_container_.back() = false;
}

void JsonWriter::SetFailure(std::string message) {
  // Keeps the first failure; a later one must not replace its message.
  if (failed_) return;
  failed_ = true;
  failure_ = Error{std::move(message), ErrorKind::kOther};
}

void JsonWriter::BeginObject() {
  if (failed_) return;
  // The object is itself a value of its parent, so the parent's comma is settled before the new
  // flag is pushed.
  BeforeValue();
  out_ += '{';
  first_in_container_.push_back(true);
}

void JsonWriter::EndObject() {
  if (failed_ || first_in_container_.empty()) return;
  out_ += '}';
  first_in_container_.pop_back();
}

void JsonWriter::BeginArray() {
  if (failed_) return;
  BeforeValue();
  out_ += '[';
  first_in_container_.push_back(true);
}

void JsonWriter::EndArray() {
  if (failed_ || first_in_container_.empty()) return;
  out_ += ']';
  first_in_container_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  if (failed_) return;
  // Separates this field from the one before; the flag set below then keeps the value from adding
  // a comma.
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  if (failed_) return;
  BeforeValue();
  AppendQuoted(out_, text);
}

void JsonWriter::Int(int64_t value) {
  if (failed_) return;
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Double(double value) {
  if (failed_) return;
  // JSON has no number for NaN or infinity, so the writer fails instead of emitting text a parser
  // would reject.
  if (!std::isfinite(value)) {
    const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
    SetFailure(std::string("json: unsupported value: ") + name);
    return;
  }
  BeforeValue();
  out_ += FormatDouble(value);
}

void JsonWriter::Bool(bool value) {
  if (failed_) return;
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  if (failed_) return;
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Time(const Instant& instant) {
  if (failed_) return;
  auto text = FormatRfc3339(instant);
  if (!text) {
    SetFailure("json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: " +
               text.error().message);
    return;
  }
  BeforeValue();
  AppendQuoted(out_, *text);
}

void JsonWriter::Raw(std::string_view json) {
  if (failed_) return;
  BeforeValue();
  // Neither checked nor escaped, so `json` must be one complete value.
  out_ += json;
}

Result<std::string> JsonWriter::Take() && {
  if (failed_) return std::unexpected(failure_);
  // Moves the text out, so the writer is not to be used afterwards.
  return std::move(out_);
}

void WriteSortedObject(JsonWriter& writer,
                       std::vector<std::pair<std::string, JsonFieldWriter>> fields) {
  // Equal keys keep the order they were listed in, and both are written.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  writer.BeginObject();
  for (auto& [key, write_value] : fields) {
    writer.Key(key);
    // The callback must write exactly one value, because the key before it is waiting for one.
    write_value(writer);
  }
  writer.EndObject();
}

}  // namespace tessera::base
