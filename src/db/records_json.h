#pragma once
// JSON forms of the stored records: one object per record with its keys in
// declared field order. Provider leaves out api_key_encrypted when it is
// empty; ProviderStats nests the provider under "provider" and writes
// last_message_at as the stored text or null. Instants are RFC 3339 strings,
// so a record whose instant RFC 3339 cannot hold, or a handoff whose
// compression_ratio is not finite, fails the writer (see JsonWriter).
// A list is always an array, "[]" when empty.

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "db/records.h"

namespace tessera::db {

void WriteJson(base::JsonWriter& writer, const Provider& provider);
void WriteJson(base::JsonWriter& writer, const Conversation& conversation);
void WriteJson(base::JsonWriter& writer, const Message& message);
void WriteJson(base::JsonWriter& writer, const Handoff& handoff);
void WriteJson(base::JsonWriter& writer, const ProviderStats& stats);
void WriteJson(base::JsonWriter& writer, const Preference& preference);

template <typename Record>
void WriteJson(base::JsonWriter& writer, const std::vector<Record>& records) {
  writer.BeginArray();
  for (const Record& record : records) WriteJson(writer, record);
  writer.EndArray();
}

// The whole JSON text of a record or a list of records.
template <typename T>
[[nodiscard]] base::Result<std::string> ToJson(const T& value) {
  base::JsonWriter writer;
  WriteJson(writer, value);
  return std::move(writer).Take();
}

}  // namespace tessera::db
