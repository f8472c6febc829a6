#include "api/json_response.h"

#include <string>
#include <utility>

namespace tessera::api {

Status AnswerJson(Response& response, int status, JsonWriter&& writer) {
  auto body = std::move(writer).Take();
  if (!body) return std::unexpected(body.error());
  response.status = status;
  response.SetHeader("Content-Type", std::string(kJsonType));
  response.body = std::move(*body);
  return {};
}

Status AnswerError(Response& response, int status, std::string_view message) {
  JsonWriter writer;
  writer.BeginObject();
  writer.Field("error", message);
  writer.EndObject();
  return AnswerJson(response, status, std::move(writer));
}

}  // namespace tessera::api
