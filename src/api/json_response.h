#pragma once
// JSON answers of the API. Every handled failure is answered with the error
// object {"error":"..."}; a body the writer could not make (a non-finite
// float, an instant outside years 0..9999) is returned as an error, which the
// router turns into 500 with the text as plain text.

#include <string_view>
#include <utility>

#include "api/http.h"
#include "base/json_writer.h"
#include "base/result.h"

namespace tessera::api {

inline constexpr std::string_view kJsonType = "application/json";

// Sets status, Content-Type "application/json" and the writer's text.
[[nodiscard]] base::Status AnswerJson(Response& response, int status, base::JsonWriter&& writer);

// Answers {"error": message} with `status`.
[[nodiscard]] base::Status AnswerError(Response& response, int status, std::string_view message);

// Answers 200 with the JSON form of `record` (any type with a WriteJson).
template <typename T>
[[nodiscard]] base::Status AnswerRecord(Response& response, const T& record) {
  base::JsonWriter writer;
  WriteJson(writer, record);
  return AnswerJson(response, 200, std::move(writer));
}

// Answers 500 with the error object when `records` failed, else as AnswerRecord.
template <typename T>
[[nodiscard]] base::Status AnswerRecords(Response& response, const base::Result<T>& records) {
  if (!records) return AnswerError(response, 500, records.error().message);
  return AnswerRecord(response, *records);
}

}  // namespace tessera::api
