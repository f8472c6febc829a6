#pragma once
// The stored records. Field order is also the key order of their JSON forms.

#include <cstdint>
#include <optional>
#include <string>

#include "common/instant.h"

namespace tessera {

struct Provider {
  std::string ID;
  std::string DisplayName;
  std::string ProviderType;
  std::string APIKeyEncrypted;  // never read back; left out of JSON when empty
  std::string Model;
  std::string Color;
  std::string ConfigDir;
  std::string SessionGlob;
  bool IsActive = false;
  Instant CreatedAt;
};

struct Conversation {
  std::string ID;
  std::string ProviderID;
  std::string Repo;
  std::string Title;
  Instant StartedAt;
  Instant LastMessageAt;
  std::string Status;
  int64_t TokenCount = 0;
  int64_t MessageCount = 0;
  std::string SourceFile;
  int64_t SourceLines = 0;
};

struct Message {
  int64_t ID = 0;
  std::string ConversationID;
  std::string Role;
  std::string Content;
  std::string MsgType;
  Instant Timestamp;
  int64_t TokenCount = 0;
};

struct Handoff {
  int64_t ID = 0;
  std::string FromConversationID;
  std::string ToConversationID;
  std::string ToProviderID;
  std::string Summary;
  std::string GitDiff;
  int64_t OriginalTokens = 0;
  int64_t Stage1Tokens = 0;
  int64_t FinalTokens = 0;
  double CompressionRatio = 0;
  Instant CreatedAt;
  std::string Status;
};

struct ProviderStats {
  Provider provider;
  int64_t ChatCount = 0;
  int64_t TotalTokens = 0;
  int64_t RepoCount = 0;
  std::optional<std::string> LastMessageAt;  // stored text form, as stored
};

}  // namespace tessera
