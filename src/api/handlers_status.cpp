#include <utility>

#include "api/handlers.h"
#include "api/json_response.h"
#include "db/totals.h"

namespace tessera::api {

base::Status HandleStatus(db::Store& store, const Request&, Response& response) {
  base::JsonWriter writer;
  writer.BeginObject();
  writer.Field("conversation_count", db::CountConversations(store));
  writer.Field("provider_count", db::CountProviders(store));
  writer.Field("total_tokens", db::TotalTokens(store));
  writer.EndObject();
  return AnswerJson(response, 200, std::move(writer));
}

}  // namespace tessera::api
