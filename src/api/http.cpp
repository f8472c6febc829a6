/*
 * Splits and decodes query strings into name/value lists and looks names up in such lists for
 * requests and responses. Header lookups ignore ASCII case, while query and path parameter lookups
 * compare exactly; both take the first match. Lookups return views into the list's own strings, so
 * a view must not be used after that list changes.
 */
#include "api/http.h"

#include <algorithm>

namespace tessera::api {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string_view> FindIgnoreCase(const NameValues& list, std::string_view name) {
  for (const auto& [key, value] : list) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// The value of the first pair named exactly `name`; empty when none is.
std::string_view FindExact(const NameValues& list, std::string_view name) {
  for (const auto& [key, value] : list) {
    if (key == name) return value;
  }
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so decoded text is not decoded again: "%252B" becomes "%2B", not "+".
std::string DecodeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Both digits must lie inside the text, so "100%" and "%4" fall through and keep their
      // percent sign. "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::optional<std::string_view> Request::Header(std::string_view name) const {
  return FindIgnoreCase(headers, name);
}

std::string_view Request::Query(std::string_view name) const {
  return FindExact(query, name);
}

std::string_view Request::Param(std::string_view name) const {
  return FindExact(params, name);
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
  return FindIgnoreCase(headers, name);
}

void Response::SetHeader(std::string_view name, std::string value) {
  // Erasing first leaves a single header of this name even if there were several; the new one goes
  // to the end of the list.
  std::erase_if(headers, [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void SetPlainText(Response& response, int status, std::string text) {
  response.status = status;
  response.SetHeader("Content-Type", std::string(kPlainTextType));
  response.body = std::move(text);
}

Response PlainText(int status, std::string text) {
  Response response;
  SetPlainText(response, status, std::move(text));
  return response;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its name or value.
NameValues ParseQuery(std::string_view query) {
  NameValues pairs;
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (piece.empty()) continue;
    // The first "=" separates: "a=b=c" gives "a" and "b=c", while "flag" gives the name "flag"
    // with an empty value.
    size_t equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
    pairs.emplace_back(DecodeQueryPart(name), DecodeQueryPart(value));
  }
  return pairs;
}

}  // namespace tessera::api
