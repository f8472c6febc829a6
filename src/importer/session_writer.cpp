#include "importer/session_writer.h"

#include <sodium.h>

#include <algorithm>

#include "db/conversation_writes.h"
#include "db/queries.h"
#include "importer/paths.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kActive = "active";
constexpr size_t kIdHashDigits = 8;

db::Conversation ConversationOf(const SessionFile& session, const std::string& id,
                            const std::string& provider_id) {
  db::Conversation c;
  c.id = id;
  c.provider_id = provider_id;
  c.repo = session.repo;
  c.title = session.title;
  if (!session.messages.empty()) {
    c.started_at = session.messages.front().timestamp;
    c.last_message_at = session.messages.back().timestamp;
  }
  c.status = kActive;
  for (const db::Message& message : session.messages) c.token_count += message.token_count;
  c.message_count = static_cast<int64_t>(session.messages.size());
  c.source_file = session.source_file;
  c.source_lines = session.source_lines;
  return c;
}

// id + "-" + the first 8 hex digits of SHA-256(path).
std::string DisambiguatedId(const std::string& id, const std::string& path) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(path.data()), path.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string result = id + "-";
  for (size_t i = 0; i < kIdHashDigits / 2; ++i) {
    result.push_back(kHex[digest[i] >> 4]);
    result.push_back(kHex[digest[i] & 0x0F]);
  }
  return result;
}

// The id a new source file is stored under: its own, unless another file
// holds that id.
base::Result<std::string> IdForNewFile(db::ConversationWrites& writes, const SessionFile& session) {
  auto holder = writes.SourceFileOf(session.conversation_id);
  if (!holder) return std::unexpected(holder.error());
  if (!*holder) return session.conversation_id;
  std::string id = DisambiguatedId(session.conversation_id, session.source_file);
  auto second = writes.SourceFileOf(id);
  if (!second) return std::unexpected(second.error());
  // Reusing it would merge two files into one conversation.
  if (*second) return base::Fail("conversation id " + id + " is held by another source file");
  return id;
}

}  // namespace

bool UnchangedSinceImport(db::Store& store, const std::string& path,
                          const JsonLinesFormat& format) {
  // A count that cannot be read is no hint: the file is then read in full.
  const auto stored = db::GetSourceLines(store, path);
  if (!stored || *stored <= 0) return false;
  const LinesRead count = CountJsonLines(path, format);
  return !count.error && *stored >= count.lines;
}

namespace {

// A stored conversation of the same session as a file not stored yet.
struct OtherFile {
  db::StoredSourceAt stored;
  bool present = false;  // its file is still there
};

base::Result<std::optional<OtherFile>> FindOtherFile(db::ConversationWrites& writes,
                                                     const SessionFile& session) {
  auto family = writes.FindIdFamily(session.conversation_id);
  if (!family) return std::unexpected(family.error());
  for (db::StoredSourceAt& stored : *family) {
    if (stored.source_file.empty() || stored.source_file == session.source_file ||
        !session.same_session(stored.source_file, session.source_file)) {
      continue;
    }
    const bool present = MayExist(stored.source_file);
    return OtherFile{std::move(stored), present};
  }
  return std::nullopt;
}

// The body of a session's transaction; sets report.outcome as it goes. A
// failure returned here rolls the whole session back.
base::Status WriteLocked(db::ConversationWrites& writes, const std::string& provider_id,
                   SessionFile& session, WriteReport& report) {
  auto stored = writes.FindBySourceFile(session.source_file);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored && session.same_session) {
    auto other = FindOtherFile(writes, session);
    if (!other) return std::unexpected(other.error());
    if (*other) {
      // Two files of one session side by side: the one with more lines is
      // read, the stored one when they hold as many.
      if ((*other)->present && (*other)->stored.source_lines >= session.source_lines) {
        report.conversation_id = (*other)->stored.id;
        report.outcome = WriteOutcome::kUnchanged;
        return {};
      }
      if (auto moved = writes.MoveSourceFile((*other)->stored.id, session.source_file); !moved) {
        return moved;
      }
      *stored = static_cast<db::StoredSource>((*other)->stored);
    }
  }
  if (*stored && (*stored)->source_lines >= session.source_lines) {
    report.outcome = WriteOutcome::kUnchanged;
    return {};
  }
  // A file never stored gives 0 lines, so an empty file is never written.
  if (!*stored && session.source_lines <= 0) {
    report.outcome = WriteOutcome::kUnchanged;
    return {};
  }
  auto provider_exists = writes.ProviderExists(provider_id);
  if (!provider_exists) return std::unexpected(provider_exists.error());
  if (!*provider_exists) {
    report.outcome = WriteOutcome::kProviderGone;
    return {};
  }
  auto id = *stored ? base::Result<std::string>((*stored)->id) : IdForNewFile(writes, session);
  if (!id) return std::unexpected(id.error());
  report.conversation_id = *id;
  // A grown file adds the records beyond those its conversation holds.
  size_t held = 0;
  db::Conversation row = ConversationOf(session, *id, provider_id);
  if (*stored && !session.message_lines.empty()) {
    const auto& lines = session.message_lines;
    held = static_cast<size_t>(
        std::upper_bound(lines.begin(), lines.end(), (*stored)->source_lines) - lines.begin());
    held = std::min(held, session.messages.size());
    row.message_count = (*stored)->message_count;
    row.token_count = (*stored)->token_count;
    for (size_t i = held; i < session.messages.size(); ++i) {
      ++row.message_count;
      row.token_count += session.messages[i].token_count;
    }
  } else if (*stored) {
    held = static_cast<size_t>(std::max<int64_t>(0, (*stored)->message_count));
  }
  if (auto upserted = writes.UpsertConversation(row); !upserted) return upserted;
  for (size_t i = held; i < session.messages.size(); ++i) {
    session.messages[i].conversation_id = *id;
    if (auto inserted = writes.InsertMessage(session.messages[i]); !inserted) {
      report.outcome = WriteOutcome::kMessageFailed;
      return inserted;
    }
  }
  report.outcome = *stored ? WriteOutcome::kGrown : WriteOutcome::kFirstImport;
  return {};
}

}  // namespace

WriteReport WriteSession(db::Store& store, const std::string& provider_id, SessionFile& session) {
  WriteReport report{WriteOutcome::kConversationFailed, session.conversation_id, {}};
  auto done = store.Transaction([&](db::Conn& conn) -> base::Status {
    db::ConversationWrites writes(conn);
    return WriteLocked(writes, provider_id, session, report);
  });
  if (!done) {
    // Whatever the body had reached, nothing of the session was kept.
    if (report.outcome != WriteOutcome::kMessageFailed) {
      report.outcome = WriteOutcome::kConversationFailed;
    }
    report.error = done.error();
  }
  return report;
}

}  // namespace tessera::importer
