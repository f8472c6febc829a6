#include "handoff/generator.h"

#include <utility>
#include <vector>

#include "compression/handoff_document.h"
#include "db/queries.h"

namespace tessera::handoff {
namespace {

constexpr std::string_view kCompletedStatus = "completed";

compression::Instant ToEngineInstant(const Instant& instant) {
  compression::Instant converted;
  converted.unix_seconds = instant.unix_seconds;
  converted.nanos = instant.nanos;
  converted.offset_seconds = instant.OffsetSeconds();
  return converted;
}

compression::ConversationFacts FactsOf(const Conversation& conversation) {
  compression::ConversationFacts facts;
  facts.Repo = conversation.Repo;
  facts.Title = conversation.Title;
  facts.StartedAt = ToEngineInstant(conversation.StartedAt);
  facts.LastMessageAt = ToEngineInstant(conversation.LastMessageAt);
  facts.MessageCount = conversation.MessageCount;
  return facts;
}

std::vector<compression::Message> EngineMessages(std::vector<Message>&& stored) {
  std::vector<compression::Message> messages;
  messages.reserve(stored.size());
  for (Message& m : stored) {
    messages.push_back(compression::Message{std::move(m.Role), std::move(m.Content),
                                            std::move(m.MsgType), m.TokenCount});
  }
  return messages;
}

}  // namespace

Result<Handoff> Generator::Generate(std::string_view conversation_id) const {
  auto conversation = db::GetConversation(*store, conversation_id);
  if (!conversation) return std::unexpected(Wrap("load conversation", conversation.error()));
  auto messages = db::GetMessages(*store, conversation_id);
  if (!messages) return std::unexpected(Wrap("load messages", messages.error()));

  compression::HandoffInput input;
  input.Facts = FactsOf(*conversation);
  input.Messages = EngineMessages(std::move(*messages));
  input.Rules = std::string(kRepositoryRules);
  input.Preferences = bank.GetGlobalPreferences();
  compression::HandoffResult built = compression::BuildHandoffDocument(std::move(input));

  Handoff handoff;
  handoff.FromConversationID = std::string(conversation_id);
  handoff.ToProviderID = conversation->ProviderID;
  handoff.Summary = std::move(built.Markdown);
  handoff.OriginalTokens = built.OriginalTokens;
  handoff.Stage1Tokens = built.Stage1Tokens;
  handoff.FinalTokens = built.FinalTokens;
  handoff.CompressionRatio = built.CompressionRatio;
  handoff.Status = std::string(kCompletedStatus);
  return handoff;
}

Generator NewGenerator(db::Store& store) {
  return Generator{&store, memory::NewBank(store)};
}

}  // namespace tessera::handoff
