#pragma once
// The handoff generator: the bridge between the store and the core library.
// It loads one stored conversation with its messages, adds the repository's
// rules and the user's preferences from the memory bank, redacts secrets
// (unless told not to), has the document built, and returns an unsaved
// Handoff. It writes nothing; storing the record is the caller's step.
//
// One Generator per request; several may run at once over the same store.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "memory/bank.h"

namespace tessera::handoff {

// The rules line of a repository for which the user keeps no rules.
inline constexpr std::string_view kNoRepositoryRules = "No specific rules configured for this repo.";

// The stored setting (db::GetSetting) that turns redaction off for every
// handoff when it holds "false"; any other value, or none, leaves it on.
inline constexpr std::string_view kRedactSetting = "redact_handoffs";

struct GenerateOptions {
  // Whether secrets are redacted; unset: as the stored setting says.
  std::optional<bool> redact;
};

// Whether the stored setting leaves redaction on (a failed read does).
[[nodiscard]] bool RedactionEnabled(db::Store& store);

// A generator over `store`, with a memory bank over the same store; the store
// must outlive it.
class Generator {
 public:
  explicit Generator(db::Store& store) : store_(store), bank_(store) {}

  // A new Handoff for the conversation: Summary holds the document, the token
  // figures and ratio are those of the document as returned (redacted, when
  // it is), FromConversationID is `conversation_id` as given, ToProviderID
  // the conversation's own provider, Status "completed", RedactedCount the
  // secrets replaced in the messages and in the document; ID 0, CreatedAt
  // the zero instant and the other texts empty. The stored messages are
  // never changed. Fails with "load conversation: <store error>" (kind
  // kNoRows for an unknown or empty ID), "load messages: <store error>" or
  // "load memory bank: <store error>". A conversation without messages is no
  // failure.
  [[nodiscard]] base::Result<db::Handoff> Generate(std::string_view conversation_id,
                                                   GenerateOptions options = {}) const;

 private:
  db::Store& store_;
  memory::Bank bank_;
};

}  // namespace tessera::handoff
