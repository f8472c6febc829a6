#pragma once
// The handoff generator: the bridge between the store and the core library.
// It loads one stored conversation with its messages, adds the repository
// rules and the user's preferences, has the document built, and returns an
// unsaved Handoff. It writes nothing; storing the record is the caller's step.
//
// One Generator per request; several may run at once over the same store.

#include <string_view>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "memory/bank.h"

namespace tessera::handoff {

// The repository rules given with every handoff, whatever the repository.
inline constexpr std::string_view kRepositoryRules = "No specific rules configured for this repo.";

// A generator over `store`, with a memory bank over the same store; the store
// must outlive it.
class Generator {
 public:
  explicit Generator(db::Store& store) : store_(store), bank_(store) {}

  // A new Handoff for the conversation: Summary holds the document, the token
  // figures and ratio are the builder's, FromConversationID is `conversation_id`
  // as given, ToProviderID the conversation's own provider, Status
  // "completed"; ID 0, CreatedAt the zero instant and the other texts empty.
  // Fails with "load conversation: <store error>" (kind kNoRows for an
  // unknown or empty ID) or "load messages: <store error>". A conversation
  // without messages is no failure.
  [[nodiscard]] base::Result<db::Handoff> Generate(std::string_view conversation_id) const;

 private:
  db::Store& store_;
  memory::Bank bank_;
};

}  // namespace tessera::handoff
