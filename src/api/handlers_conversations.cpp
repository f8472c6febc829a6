// Conversation and handoff endpoints.

#include <charconv>
#include <optional>
#include <string>

#include "api/handlers.h"
#include "api/json_request.h"
#include "api/json_response.h"
#include "base/json_writer.h"
#include "db/queries.h"
#include "db/records_json.h"
#include "handoff/export_file.h"
#include "handoff/generator.h"
#include "importer/paths.h"

namespace tessera::api {
namespace {

constexpr std::string_view kMarkdownType = "text/markdown; charset=utf-8";
// These three bytes are U+FEFF in UTF-8. They go in front of the downloaded text only, so that
// editors which would otherwise guess a local code page read the file as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<int64_t> ParseHandoffId(std::string_view text) {
  // The sign is stripped only to check that plain digits remain, so "", "-" and "+-5" all stop
  // here. The check also guarantees that text is not empty when text[0] is read below.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  // With the digits already checked, this mainly catches overflow: "9223372036854775808" is one
  // past the largest int64_t and gives nothing, while "+7" arrives as "7" and gives 7.
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The store keeps a session after its file is gone; the record says so.
void MarkGoneSource(db::Conversation& conversation) {
  // A conversation with no recorded source file is never marked as gone, since there is no path to
  // test. The flag is worked out afresh for each answer and is not written back here.
  conversation.source_gone =
      !conversation.source_file.empty() && !importer::MayExist(conversation.source_file);
}

}  // namespace

base::Status HandleGetConversations(db::Store& store, const Request& request, Response& response) {
  // A missing parameter and an empty one are treated alike, so "?provider_id=" lists the
  // conversations of every provider.
  std::string_view provider_id = request.Query("provider_id");
  auto conversations = provider_id.empty() ? db::GetConversations(store)
                                           : db::GetConversationsByProvider(store, provider_id);
  if (conversations) {
    // The loop takes references, so the marks land in the very list that is answered below. A
    // failed query skips the loop and reaches AnswerRecords as it is.
    for (db::Conversation& conversation : *conversations) MarkGoneSource(conversation);
  }
  return AnswerRecords(response, conversations);
}

base::Status HandleGetConversation(db::Store& store, const Request& request, Response& response) {
  auto conversation = db::GetConversation(store, request.Param("id"));
  if (!conversation) return AnswerError(response, 404, "Conversation not found");
  MarkGoneSource(*conversation);
  return AnswerRecord(response, *conversation);
}

base::Status HandleGetMessages(db::Store& store, const Request& request, Response& response) {
  return AnswerRecords(response, db::GetMessages(store, request.Param("id")));
}

base::Status HandleGetHandoffs(db::Store& store, const Request& /*request*/, Response& response) {
  return AnswerRecords(response, db::GetHandoffs(store));
}

base::Status HandleDownloadHandoff(db::Store& store, const Request& request, Response& response) {
  // A malformed id is turned away before the store is asked, which keeps 400 for bad text apart
  // from 404 for a well-formed id without a handoff.
  std::optional<int64_t> id = ParseHandoffId(request.Param("id"));
  if (!id) return AnswerError(response, 400, "Invalid handoff id");
  auto handoff = db::GetHandoff(store, *id);
  if (!handoff) return AnswerError(response, 404, "Handoff not found");
  response.status = 200;
  response.SetHeader("Content-Type", std::string(kMarkdownType));
  // The name is built from the stored record's number, not from the request text, so a request for
  // "+7" still downloads as handoff_7.md and nothing in the name needs quoting.
  response.SetHeader("Content-Disposition",
                     "attachment; filename=\"handoff_" + std::to_string(handoff->id) + ".md\"");
  response.body = std::string(kByteOrderMark) + handoff::HandoffText(handoff->summary);
  response.chunked = true;
  return {};
}

base::Status HandleGenerateHandoff(db::Store& store, const Request& request, Response& response) {
  std::string conversation_id;
  std::string target_provider_id;
  // Absent, "redact" follows the stored setting; false turns it off for
  // this handoff only.
  bool redact = handoff::RedactionEnabled(store);
  if (!DecodeJsonBody(request, {{"conversation_id", &conversation_id},
                                {"target_provider_id", &target_provider_id},
                                {"redact", &redact}})) {
    return AnswerError(response, 400, "Invalid request");
  }
  auto handoff = handoff::Generator(store).Generate(conversation_id, {.redact = redact});
  if (!handoff) return AnswerError(response, 500, handoff.error().message);
  // The generator is not told the target, so it is filled in here, before the insert, or the
  // stored handoff would lack it.
  handoff->to_provider_id = target_provider_id;
  if (auto stored = db::InsertHandoff(store, *handoff); !stored) {
    return AnswerError(response, 500, stored.error().message);
  }
  // This is the same rendering of the summary that the download endpoint uses. The export file and
  // the "markdown" member share it, without the byte order mark.
  std::string markdown = handoff::HandoffText(handoff->summary);
  // The export is a convenience copy: the handoff is stored and answered
  // whether or not the file could be written.
  (void)handoff::WriteWholeFile(std::string(handoff::kHandoffExportFile), markdown);

  base::JsonWriter writer;
  writer.BeginObject();
  // The link uses the handoff's id, so it is built only after the insert has succeeded; a handoff
  // that was not stored never gets a link.
  writer.Field("download_url", "/api/handoffs/" + std::to_string(handoff->id) + "/download");
  writer.Key("handoff");
  WriteJson(writer, *handoff);
  writer.Field("markdown", markdown);
  writer.EndObject();
  return AnswerJson(response, 200, std::move(writer));
}

}  // namespace tessera::api
