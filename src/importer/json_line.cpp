#include "importer/json_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kPartSeparator = "\n\n";
// Stands in for a number the engine cannot hold: like it, no text field and
// no integer field can take it.
constexpr std::string_view kStandInNumber = "1.5";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[at], or -1 if there is none.
int32_t EscapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsSurrogate(int32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// A number literal the engine reads: an integer within 64 bits or a finite
// double. Others (30-digit integers, 1e400) are valid JSON all the same.
bool FitsEngine(std::string_view literal) {
  const std::string text(literal);
  errno = 0;
  char* end = nullptr;
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    // The engine reads an integer literal only as a 64-bit integer.
    std::strtoll(text.c_str(), &end, 10);
    if (errno == 0) return true;
    errno = 0;
    std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && text[0] != '-';
  }
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  return errno == 0 && std::isfinite(value);
}

// The line with invalid UTF-8 bytes inside strings and unpaired surrogate
// escapes replaced by U+FFFD.
std::string RepairJsonStrings(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 16);
  bool in_string = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++i;
    } else if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
    } else if (c == '\\') {
      const int32_t unit = EscapedUnit(line, i);
      if (unit < 0 || !IsSurrogate(unit)) {
        // Any other escape is two characters; a "\uXXXX" is copied in pieces.
        out.append(line.substr(i, std::min<size_t>(2, line.size() - i)));
        i += 2;
      } else if (IsHighSurrogate(unit) && EscapedUnit(line, i + 6) >= 0xDC00 &&
                 EscapedUnit(line, i + 6) <= 0xDFFF) {
        out.append(line.substr(i, 12));
        i += 12;
      } else {
        out.append(kReplacementUtf8);
        i += 6;
      }
    } else if (static_cast<uint8_t>(c) < 0x80) {
      out.push_back(c);
      ++i;
    } else if (const size_t size = base::ValidSequenceLength(line.substr(i)); size > 0) {
      out.append(line.substr(i, size));
      i += size;
    } else {
      out.append(kReplacementUtf8);
      ++i;
    }
  }
  return out;
}

// The line with every number that neither a 64-bit integer nor a finite
// double holds (valid JSON all the same) replaced by a fraction, which no
// text or integer field takes either.
std::string RepairJsonNumbers(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool in_string = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\' && i + 1 < line.size()) {
        out.append(line.substr(i, 2));
        i += 2;
        continue;
      }
      in_string = c != '"';
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < line.size() && std::strchr("0123456789eE+-.", line[end]) != nullptr) ++end;
      out.append(FitsEngine(line.substr(i, end - i)) ? line.substr(i, end - i) : kStandInNumber);
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::optional<JsonElement> JsonLineParser::Parse(std::string_view line) {
  JsonElement root;
  auto error = parser_.parse(line.data(), line.size()).get(root);
  std::string_view text = line;
  if (error == simdjson::UTF8_ERROR || error == simdjson::STRING_ERROR) {
    repaired_ = RepairJsonStrings(text);
    text = repaired_;
    error = parser_.parse(text.data(), text.size()).get(root);
  }
  if (error == simdjson::NUMBER_ERROR) {
    std::string numbers = RepairJsonNumbers(text);
    repaired_ = std::move(numbers);
    error = parser_.parse(repaired_.data(), repaired_.size()).get(root);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  return root;
}

bool KeyEqualFold(std::string_view key, std::string_view name) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  if (key.size() == name.size()) {
    for (size_t i = 0; i < key.size(); ++i) {
      const auto a = static_cast<unsigned char>(key[i]);
      const auto b = static_cast<unsigned char>(name[i]);
      if (a >= 0x80 || b >= 0x80) return EqualFold(key, name);
      if (lower(a) != lower(b)) return false;
    }
    return true;
  }
  // Lengths can differ only when a character folds to one of another size.
  for (const char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return EqualFold(key, name);
  }
  return false;
}

bool DecodeText(JsonElement value, std::string_view& field) {
  if (value.is_null()) return true;
  return value.get_string().get(field) == simdjson::SUCCESS;
}

bool DecodeText(JsonElement value, std::string& field) {
  std::string_view text;
  if (value.is_null()) return true;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  field.assign(text);
  return true;
}

bool DecodeInt64(JsonElement value, int64_t& field) {
  if (value.is_null()) return true;
  // Only an integer literal in range fits: 1.0, 1e2 and 2^63 do not.
  if (value.type() != simdjson::dom::element_type::INT64) return false;
  return value.get_int64().get(field) == simdjson::SUCCESS;
}

std::optional<std::string> JoinContentParts(JsonElement value) {
  static constexpr std::array<std::string_view, 2> kPartFields = {"type", "text"};
  if (value.is_null()) return std::string();
  simdjson::dom::array parts;
  if (value.get_array().get(parts) != simdjson::SUCCESS) return std::nullopt;
  std::string joined;
  for (const JsonElement part : parts) {
    std::string_view type, text;
    const bool fits = DecodeObject(part, kPartFields, [&](int field, JsonElement member) {
      return DecodeText(member, field == 0 ? type : text);
    });
    if (!fits) return std::nullopt;
    if (text.empty()) continue;
    if (!joined.empty()) joined.append(kPartSeparator);
    joined.append(text);
  }
  return std::string(TrimSpace(joined));
}

std::string RawContentToString(const RawJson& raw) {
  if (!raw) return {};
  std::string_view text;
  if (raw->is_null()) return {};
  if (raw->get_string().get(text) == simdjson::SUCCESS) return std::string(TrimSpace(text));
  return JoinContentParts(*raw).value_or(std::string());
}

}  // namespace tessera::importer
