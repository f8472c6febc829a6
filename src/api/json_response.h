#pragma once
// JSON answers of the API. Every handled failure is answered with the error
// object {"error":"..."}; a body the writer could not make (a non-finite
// float, an instant outside years 0..9999) is returned as an error, which the
// router turns into 500 with the text as plain text.

#include <string_view>

#include "api/http.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace tessera::api {

inline constexpr std::string_view kJsonType = "application/json";

// Sets status, Content-Type "application/json" and the writer's text.
Status AnswerJson(Response& response, int status, JsonWriter&& writer);

// Answers {"error": message} with `status`.
Status AnswerError(Response& response, int status, std::string_view message);

}  // namespace tessera::api
