// The search endpoint.

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>

#include "api/handlers.h"
#include "api/json_response.h"
#include "base/json_writer.h"
#include "search/search.h"

namespace tessera::api {
namespace {

// A whole number of decimal digits only; nothing for anything else (a sign,
// a fraction, a value too large for 64 bits).
std::optional<int64_t> ParseCount(std::string_view text) {
  // The digit check comes first because from_chars alone would accept a minus sign: "-5" and "1.5"
  // stop here, while "007" passes and gives 7.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only overflow is left to catch: 9223372036854775807 is still accepted, one more is not.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The request's parameters, or the sentence that says which one to fix.
std::expected<search::SearchRequest, std::string> ReadParameters(const Request& request) {
  search::SearchRequest wanted;
  wanted.query = std::string(request.Query("q"));
  // A query of blanks alone counts as missing. Otherwise the text is passed on as typed, with any
  // blanks around it.
  if (wanted.query.find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::unexpected("Add a query: the q parameter names the words to look for.");
  }
  wanted.provider_id = std::string(request.Query("provider_id"));
  wanted.repo = std::string(request.Query("repo"));
  wanted.role = std::string(request.Query("role"));
  // An empty role means no filter. The comparison is exact, so "User" is refused.
  if (!wanted.role.empty() && wanted.role != "user" && wanted.role != "assistant") {
    return std::unexpected("The role parameter must be user or assistant.");
  }
  if (std::string_view since = request.Query("since"); !since.empty()) {
    wanted.since = search::ParseSince(since);
    if (!wanted.since) {
      return std::unexpected("The since parameter must be a date (2025-01-31) or an RFC 3339 time.");
    }
  }
  if (std::string_view until = request.Query("until"); !until.empty()) {
    wanted.until = search::ParseUntil(until);
    if (!wanted.until) {
      return std::unexpected("The until parameter must be a date (2025-01-31) or an RFC 3339 time.");
    }
  }
  // Tested only when both bounds are given. Equal instants are allowed, since only a strictly
  // later since is refused.
  if (wanted.since && wanted.until && *wanted.since > *wanted.until) {
    return std::unexpected("The since parameter must not be later than until.");
  }
  if (std::string_view limit = request.Query("limit"); !limit.empty()) {
    auto value = ParseCount(limit);
    // Zero is refused here and not in ParseCount, because offset uses the same parser and 0 is a
    // valid offset.
    if (!value || *value == 0) {
      return std::unexpected(fmt::format("The limit parameter must be a whole number from 1 to {}.",
                                         search::kMaxLimit));
    }
    // A limit above the maximum is lowered to it without an error, whereas an offset above its
    // maximum is refused below.
    wanted.limit = std::min(*value, search::kMaxLimit);
  }
  if (std::string_view offset = request.Query("offset"); !offset.empty()) {
    auto value = ParseCount(offset);
    if (!value || *value > search::kMaxOffset) {
      return std::unexpected(fmt::format(
          "The offset parameter must be a whole number from 0 to {}.", search::kMaxOffset));
    }
    wanted.offset = *value;
  }
  std::string_view group = request.Query("group");
  if (!group.empty() && group != "conversation") {
    return std::unexpected("The group parameter can only be conversation.");
  }
  // Only an empty value or "conversation" gets this far, so the flag is false exactly when no
  // grouping was asked for.
  wanted.by_conversation = group == "conversation";
  return wanted;
}

}  // namespace

base::Status HandleSearch(db::Store& store, const Request& request, Response& response) {
  auto wanted = ReadParameters(request);
  if (!wanted) return AnswerError(response, 400, wanted.error());
  auto found = search::Search(store, *wanted);
  if (!found) {
    // The search can still find fault with the query itself after the parameters have passed. That
    // is the client's to correct and answers 400; other errors answer 500.
    const int status = found.error().kind == base::ErrorKind::kInvalidInput ? 400 : 500;
    return AnswerError(response, status, found.error().message);
  }
  base::JsonWriter writer;
  writer.BeginObject();
  // The total comes from the search result and is not a count of the hits written below.
  writer.Field("total", found->total);
  writer.Key("hits");
  writer.BeginArray();
  // The grouping flag is passed along with each hit, so the JSON is written for the same mode the
  // search ran in.
  for (const search::Hit& hit : found->hits) search::WriteJson(writer, hit, wanted->by_conversation);
  writer.EndArray();
  writer.EndObject();
  return AnswerJson(response, 200, std::move(writer));
}

}  // namespace tessera::api
