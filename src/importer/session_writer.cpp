#include "importer/session_writer.h"

#include <sodium.h>

#include <algorithm>

#include "db/conversation_writes.h"
#include "db/queries.h"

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

// What the store holds for the session: by its file, else (for a session
// that names earlier files) the conversation of its id stored from one of
// them, which the session then takes over.
struct StoredSession {
  std::optional<db::StoredSource> source;
  bool moved = false;  // stored from an earlier file
};

base::Result<StoredSession> FindStored(db::ConversationWrites& writes,
                                       const SessionFile& session) {
  auto by_file = writes.FindBySourceFile(session.source_file);
  if (!by_file) return std::unexpected(by_file.error());
  if (*by_file || session.earlier_source_files.empty()) return StoredSession{*by_file, false};
  auto held_by = writes.SourceFileOf(session.conversation_id);
  if (!held_by) return std::unexpected(held_by.error());
  if (!*held_by || std::find(session.earlier_source_files.begin(),
                             session.earlier_source_files.end(),
                             **held_by) == session.earlier_source_files.end()) {
    return StoredSession{};
  }
  auto earlier = writes.FindBySourceFile(**held_by);
  if (!earlier) return std::unexpected(earlier.error());
  return StoredSession{*earlier, earlier->has_value()};
}

bool Unchanged(const StoredSession& stored, const SessionFile& session) {
  if (!stored.source) return session.source_lines <= 0;
  if (stored.moved) return false;
  // A rewritable file can shrink and still hold news.
  return session.may_rewrite ? stored.source->source_lines == session.source_lines
                             : stored.source->source_lines >= session.source_lines;
}

// How many of the session's records the store already holds in order: all
// stored messages when they are the start of the records, else nothing when
// the session may be rewritten (its messages are then replaced).
base::Result<std::optional<size_t>> HeldPrefix(db::ConversationWrites& writes,
                                               const SessionFile& session,
                                               const std::string& id, int64_t message_count) {
  if (!session.may_rewrite) {
    return std::optional<size_t>(static_cast<size_t>(std::max<int64_t>(0, message_count)));
  }
  auto held = writes.StoredMessages(id);
  if (!held) return std::unexpected(held.error());
  if (held->size() > session.messages.size()) return std::optional<size_t>();
  for (size_t i = 0; i < held->size(); ++i) {
    if ((*held)[i].role != session.messages[i].role ||
        (*held)[i].content != session.messages[i].content) {
      return std::optional<size_t>();
    }
  }
  return std::optional<size_t>(held->size());
}

// The body of a session's transaction; sets report.outcome as it goes. A
// failure returned here rolls the whole session back.
base::Status WriteLocked(db::ConversationWrites& writes, const std::string& provider_id,
                   SessionFile& session, WriteReport& report) {
  auto stored = FindStored(writes, session);
  if (!stored) return std::unexpected(stored.error());
  // A file never stored gives 0 lines, so an empty file is never written.
  if (Unchanged(*stored, session)) {
    report.outcome = WriteOutcome::kUnchanged;
    return {};
  }
  auto provider_exists = writes.ProviderExists(provider_id);
  if (!provider_exists) return std::unexpected(provider_exists.error());
  if (!*provider_exists) {
    report.outcome = WriteOutcome::kProviderGone;
    return {};
  }
  const std::optional<db::StoredSource>& source = stored->source;
  auto id = source ? base::Result<std::string>(source->id) : IdForNewFile(writes, session);
  if (!id) return std::unexpected(id.error());
  report.conversation_id = *id;
  // The file moves first: the upsert below writes the stored row, and a row
  // whose source file is still the old one would not be found by the next
  // gate.
  if (source && stored->moved) {
    if (auto moved = writes.MoveSourceFile(*id, session.source_file); !moved) return moved;
  }
  if (auto upserted = writes.UpsertConversation(ConversationOf(session, *id, provider_id));
      !upserted) {
    return upserted;
  }
  if (source && session.refresh_labels) {
    if (auto relabeled = writes.RelabelConversation(*id, session.repo, session.title);
        !relabeled) {
      return relabeled;
    }
  }
  // A grown file adds the records beyond those its conversation holds.
  size_t held = 0;
  if (source) {
    auto prefix = HeldPrefix(writes, session, *id, source->message_count);
    if (!prefix) return std::unexpected(prefix.error());
    if (*prefix) {
      held = **prefix;
    } else {
      if (auto deleted = writes.DeleteMessages(*id); !deleted) return deleted;
      report.replaced = true;
    }
  }
  for (size_t i = held; i < session.messages.size(); ++i) {
    session.messages[i].conversation_id = *id;
    if (auto inserted = writes.InsertMessage(session.messages[i]); !inserted) {
      report.outcome = WriteOutcome::kMessageFailed;
      return inserted;
    }
  }
  report.outcome = source ? WriteOutcome::kGrown : WriteOutcome::kFirstImport;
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
