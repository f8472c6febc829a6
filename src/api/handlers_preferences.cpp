// The memory bank's endpoints and the settings.

#include <charconv>
#include <optional>
#include <string>

#include "api/handlers.h"
#include "api/json_request.h"
#include "api/json_response.h"
#include "base/json_writer.h"
#include "db/queries.h"
#include "db/records_json.h"
#include "handoff/generator.h"
#include "memory/bank.h"

namespace tessera::api {
namespace {

// Accepts only a whole positive decimal. from_chars takes no plus sign and no leading blanks, and
// the end check refuses trailing text, so "", "0", "-3", "+7" and "7x" all give nothing, while "7"
// gives 7.
std::optional<int64_t> ParseId(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string Trimmed(std::string_view text) {
  // Only the ends are trimmed; inner blanks stay. For "  a b\n" first is 2 and last is 4, so 3
  // characters are kept: "a b". Once first is found, last must exist too, which is why only first
  // is tested.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The comparison is exact: case matters, and the category is not trimmed before it gets here.
bool IsCategory(std::string_view category) {
  return category == memory::kPreferenceCategory || category == memory::kRuleCategory;
}

// Reads the setting from the store each time, so after an update the answer shows what a later
// reader will see rather than an echo of the request.
base::Status AnswerSettings(db::Store& store, Response& response) {
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("redact_handoffs", handoff::RedactionEnabled(store));
  writer.EndObject();
  return AnswerJson(response, 200, std::move(writer));
}

}  // namespace

base::Status HandleGetPreferences(db::Store& store, const Request& /*request*/,
                                  Response& response) {
  return AnswerRecords(response, db::GetPreferences(store));
}

base::Status HandleAddPreference(db::Store& store, const Request& request, Response& response) {
  db::Preference preference;
  if (!DecodeJsonBody(request, {{"category", &preference.category},
                                {"content", &preference.content},
                                {"repo", &preference.repo}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  // Trimming comes before the emptiness check, so content made only of blanks is refused like an
  // empty one. The repo may end up empty; that is accepted.
  preference.content = Trimmed(preference.content);
  preference.repo = Trimmed(preference.repo);
  if (!IsCategory(preference.category)) {
    return AnswerError(response, 400, "category must be \"preference\" or \"rule\"");
  }
  if (preference.content.empty()) return AnswerError(response, 400, "content is empty");
  // The same record is stored and then written as the answer, so the client gets the trimmed text
  // back.
  if (auto added = db::AddPreference(store, preference); !added) {
    return AnswerError(response, 500, added.error().message);
  }
  base::JsonWriter writer;
  WriteJson(writer, preference);
  return AnswerJson(response, 201, std::move(writer));
}

base::Status HandleUpdatePreference(db::Store& store, const Request& request,
                                    Response& response) {
  std::optional<int64_t> id = ParseId(request.Param("id"));
  if (!id) return AnswerError(response, 400, "Invalid preference id");
  std::string content;
  if (!DecodeJsonBody(request, {{"content", &content}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  // The content rules match those for adding an entry. A body without "content" leaves the string
  // empty and so also ends in the 400 below.
  content = Trimmed(content);
  if (content.empty()) return AnswerError(response, 400, "content is empty");
  auto updated = db::UpdatePreference(store, *id, content);
  if (!updated) {
    // Only the "no rows" error means that there is no current entry under this id. Other errors
    // are failures of the store and must not be reported as a missing entry.
    if (updated.error().kind == base::ErrorKind::kNoRows) {
      return AnswerError(response, 404, "Preference not found");
    }
    return AnswerError(response, 500, updated.error().message);
  }
  return AnswerRecord(response, *updated);
}

base::Status HandleDeletePreference(db::Store& store, const Request& request,
                                    Response& response) {
  std::optional<int64_t> id = ParseId(request.Param("id"));
  if (!id) return AnswerError(response, 400, "Invalid preference id");
  if (auto deleted = db::DeletePreference(store, *id); !deleted) {
    return AnswerError(response, 500, deleted.error().message);
  }
  response.status = 204;
  return {};
}

base::Status HandleGetSettings(db::Store& store, const Request& /*request*/, Response& response) {
  return AnswerSettings(store, response);
}

base::Status HandleUpdateSettings(db::Store& store, const Request& request, Response& response) {
  // Starting from the current value makes the member optional: a body without "redact_handoffs"
  // stores the setting unchanged instead of switching it off.
  bool redact = handoff::RedactionEnabled(store);
  if (!DecodeJsonBody(request, {{"redact_handoffs", &redact}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  // Settings are kept as text, so the flag is written as the word "true" or "false".
  if (auto stored = db::SetSetting(store, handoff::kRedactSetting, redact ? "true" : "false");
      !stored) {
    return AnswerError(response, 500, stored.error().message);
  }
  return AnswerSettings(store, response);
}

}  // namespace tessera::api
