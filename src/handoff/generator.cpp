#include "handoff/generator.h"

#include <utility>
#include <vector>

#include "compression/handoff_document.h"
#include "compression/tokenizer.h"
#include "db/queries.h"
#include "handoff/redaction.h"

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

// The rules as the document lists them, or the sentence saying there are none.
std::string RulesText(const std::vector<std::string>& rules) {
  std::string text;
  for (const std::string& rule : rules) {
    if (rule.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (!text.empty()) text += '\n';
    text += "- " + rule;
  }
  return text.empty() ? std::string(kNoRepositoryRules) : text;
}


}  // namespace

bool RedactionEnabled(db::Store& store) {
  auto stored = db::GetSetting(store, kRedactSetting);
  return !stored || !*stored || **stored != "false";
}

base::Result<db::Handoff> Generator::Generate(std::string_view conversation_id,
                                              GenerateOptions options) const {
  auto conversation = db::GetConversation(store_, conversation_id);
  if (!conversation) return std::unexpected(base::Wrap("load conversation", conversation.error()));
  auto messages = db::GetMessages(store_, conversation_id);
  if (!messages) return std::unexpected(base::Wrap("load messages", messages.error()));
  auto rules = bank_.GetRules(conversation->repo);
  if (!rules) return std::unexpected(base::Wrap("load memory bank", rules.error()));
  auto preferences = bank_.GetPreferences(conversation->repo);
  if (!preferences) return std::unexpected(base::Wrap("load memory bank", preferences.error()));
  const bool redact = options.redact.value_or(RedactionEnabled(store_));

  compression::HandoffInput input;
  input.facts = FactsOf(*conversation);
  input.messages = EngineMessages(std::move(*messages));
  input.rules = RulesText(*rules);
  input.preferences = std::move(*preferences);
  // Each message the document quotes is redacted whole, before the engine cuts
  // and joins it into snippets (which would split a secret past recognition);
  // the messages it never quotes cost nothing.
  int64_t redacted_in_messages = 0;
  if (redact) {
    redacted_in_messages += Redact(input.facts.title);
    input.rewrite_quoted = [&redacted_in_messages](std::string& text) {
      redacted_in_messages += Redact(text);
    };
  }
  compression::HandoffResult built = compression::BuildHandoffDocument(input);
  // The engine reshapes text (snippets cut, lines joined), and rules and
  // preferences join the document only here, so it is searched once more.
  const int64_t redacted_in_document = redact ? Redact(built.markdown) : 0;
  if (redacted_in_document != 0) {
    built.final_tokens = compression::CountTokens(built.markdown);
    if (built.compression_ratio != 0) {
      built.compression_ratio = static_cast<double>(built.original_tokens - built.final_tokens) /
                                static_cast<double>(built.original_tokens);
    }
  }

  db::Handoff handoff;
  handoff.from_conversation_id = std::string(conversation_id);
  handoff.to_provider_id = conversation->provider_id;
  handoff.summary = std::move(built.markdown);
  handoff.original_tokens = built.original_tokens;
  handoff.stage1_tokens = built.stage1_tokens;
  handoff.final_tokens = built.final_tokens;
  handoff.compression_ratio = built.compression_ratio;
  handoff.status = std::string(kCompletedStatus);
  handoff.redacted_count = redacted_in_messages + redacted_in_document;
  return handoff;
}

}  // namespace tessera::handoff
