/*
 * Turns finished JSON text into a response; the error object goes out through the same step as a
 * record.
 */
#include "api/json_response.h"

#include <string>
#include <utility>

namespace tessera::api {

base::Status AnswerJson(Response& response, int status, base::JsonWriter&& writer) {
  auto body = std::move(writer).Take();
  // Returns before the response is touched, so a failed writer leaves status, headers and body as
  // they were.
  if (!body) return std::unexpected(body.error());
  response.status = status;
  response.SetHeader("Content-Type", std::string(kJsonType));
  response.body = std::move(*body);
  return {};
}

base::Status AnswerError(Response& response, int status, std::string_view message) {
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("error", message);
  writer.EndObject();
  return AnswerJson(response, status, std::move(writer));
}

}  // namespace tessera::api
