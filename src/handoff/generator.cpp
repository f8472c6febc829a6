#include "handoff/generator.h"

#include <utility>
#include <vector>

#include "compression/handoff_document.h"
#include "db/queries.h"

namespace tessera::handoff {
namespace {

constexpr std::string_view kCompletedStatus = "completed";

compression::ConversationFacts FactsOf(const db::Conversation& conversation) {
  compression::ConversationFacts facts;
  facts.repo = conversation.repo;
  facts.title = conversation.title;
  facts.started_at = conversation.started_at;
  facts.last_message_at = conversation.last_message_at;
  facts.message_count = conversation.message_count;
  return facts;
}

std::vector<compression::Message> EngineMessages(std::vector<db::Message>&& stored) {
  std::vector<compression::Message> messages;
  messages.reserve(stored.size());
  for (db::Message& m : stored) {
    messages.push_back(compression::Message{std::move(m.role), std::move(m.content),
                                            std::move(m.msg_type), m.token_count});
  }
  return messages;
}

}  // namespace

base::Result<db::Handoff> Generator::Generate(std::string_view conversation_id) const {
  auto conversation = db::GetConversation(store_, conversation_id);
  if (!conversation) return std::unexpected(base::Wrap("load conversation", conversation.error()));
  auto messages = db::GetMessages(store_, conversation_id);
  if (!messages) return std::unexpected(base::Wrap("load messages", messages.error()));

  compression::HandoffInput input;
  input.facts = FactsOf(*conversation);
  input.messages = EngineMessages(std::move(*messages));
  input.rules = std::string(kRepositoryRules);
  input.preferences = bank_.GetGlobalPreferences();
  compression::HandoffResult built = compression::BuildHandoffDocument(std::move(input));

  db::Handoff handoff;
  handoff.from_conversation_id = std::string(conversation_id);
  handoff.to_provider_id = conversation->provider_id;
  handoff.summary = std::move(built.markdown);
  handoff.original_tokens = built.original_tokens;
  handoff.stage1_tokens = built.stage1_tokens;
  handoff.final_tokens = built.final_tokens;
  handoff.compression_ratio = built.compression_ratio;
  handoff.status = std::string(kCompletedStatus);
  return handoff;
}

}  // namespace tessera::handoff
