#include <utility>

#include "api/handlers.h"
#include "api/json_response.h"
#include "db/totals.h"

namespace tessera::api {

base::Status HandleStatus(db::Store& store, const Request& /*request*/, Response& response) {
  // The status answer never fails: a figure whose query fails (busy, a sum
  // beyond 64 bits, a closed store) reads 0 and is not logged.
  constexpr int64_t kUnreadable = 0;
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("conversation_count", db::CountConversations(store).value_or(kUnreadable));
  writer.Field("provider_count", db::CountProviders(store).value_or(kUnreadable));
  writer.Field("total_tokens", db::TotalTokens(store).value_or(kUnreadable));
  writer.EndObject();
  return AnswerJson(response, 200, std::move(writer));
}

}  // namespace tessera::api
