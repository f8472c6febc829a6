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

// A stored conversation of the same session as a file not stored yet, held
// by another file.
struct OtherFile {
  db::StoredSourceAt stored;
  bool earlier = false;  // the reader names that file an earlier one of the session
  bool present = false;  // its file is still there
};

base::Result<std::optional<OtherFile>> FindOtherFile(db::ConversationWrites& writes,
                                                     const SessionFile& session) {
  const std::vector<std::string>& earlier = session.earlier_source_files;
  if (!session.same_session && earlier.empty()) return std::nullopt;
  auto family = writes.FindIdFamily(session.conversation_id);
  if (!family) return std::unexpected(family.error());
  for (db::StoredSourceAt& stored : *family) {
    if (stored.source_file.empty() || stored.source_file == session.source_file) continue;
    if (std::find(earlier.begin(), earlier.end(), stored.source_file) != earlier.end()) {
      return OtherFile{std::move(stored), true, false};
    }
    if (session.same_session && session.same_session(stored.source_file, session.source_file)) {
      const bool present = MayExist(stored.source_file);
      return OtherFile{std::move(stored), false, present};
    }
  }
  return std::nullopt;
}

// What the store holds for the session: the conversation stored from its
// file, else one of the session stored from another file, which then follows
// this one (or, for two files of one session side by side, stays with the
// other when that is the one read).
struct StoredSession {
  std::optional<db::StoredSource> source;
  bool follows = false;         // stored from another file, it moves to this one
  bool from_earlier = false;    // that file is an older form: its line count says nothing here
  bool read_elsewhere = false;  // the other file is the one read; this one is passed over
};

base::Result<StoredSession> FindStored(db::ConversationWrites& writes,
                                       const SessionFile& session) {
  auto by_file = writes.FindBySourceFile(session.source_file);
  if (!by_file) return std::unexpected(by_file.error());
  if (*by_file) return StoredSession{std::move(*by_file), false, false, false};
  auto other = FindOtherFile(writes, session);
  if (!other) return std::unexpected(other.error());
  if (!*other) return StoredSession{};
  OtherFile& found = **other;
  // Two files of one session side by side: the one with more lines is read,
  // the stored one when they hold as many. An earlier file is always
  // superseded.
  const bool read_elsewhere =
      !found.earlier && found.present && found.stored.source_lines >= session.source_lines;
  return StoredSession{static_cast<db::StoredSource>(found.stored), !read_elsewhere,
                       found.earlier, read_elsewhere};
}

// Whether the stored conversation holds every line of the session's file.
bool HoldsEveryLine(const db::StoredSource& source, const SessionFile& session) {
  // A rewritable file can shrink and still hold news.
  return session.may_rewrite ? source.source_lines == session.source_lines
                             : source.source_lines >= session.source_lines;
}

// Whether there is nothing to write, not even a move to this file.
bool Unchanged(const StoredSession& stored, const SessionFile& session) {
  if (stored.read_elsewhere) return true;
  // A file never stored gives 0 lines, so an empty file is never written.
  if (!stored.source) return session.source_lines <= 0;
  if (stored.follows) return false;
  return HoldsEveryLine(*stored.source, session);
}

// How many of the session's messages the store already holds, in order; the
// rest are added. Nothing when the session may be rewritten and its stored
// messages are not the start of those read: they are then replaced. With the
// messages' lines, `row` gets the stored counts grown by the messages added.
base::Result<std::optional<size_t>> HeldMessages(db::ConversationWrites& writes,
                                                 const SessionFile& session,
                                                 const db::StoredSource& stored,
                                                 db::Conversation& row) {
  if (session.may_rewrite) {
    auto held = writes.StoredMessages(stored.id);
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
  if (!session.message_lines.empty()) {
    // Messages come in the order of their first lines: those the store holds
    // are the ones starting within the stored lines.
    const std::vector<MessageLines>& lines = session.message_lines;
    const auto starts_held = [&](const MessageLines& at) {
      return at.first <= stored.source_lines;
    };
    size_t held = static_cast<size_t>(
        std::partition_point(lines.begin(), lines.end(), starts_held) - lines.begin());
    held = std::min(held, session.messages.size());
    row.message_count = stored.message_count;
    row.token_count = stored.token_count;
    for (size_t i = held; i < session.messages.size(); ++i) {
      ++row.message_count;
      row.token_count += session.messages[i].token_count;
    }
    return std::optional<size_t>(held);
  }
  return std::optional<size_t>(static_cast<size_t>(std::max<int64_t>(0, stored.message_count)));
}

// Brings the newest held message up to date when it went on past the stored
// lines: a message is never continued once another has started, so no older
// one can have. `row`'s token count follows the change.
base::Status ExtendNewestHeld(db::ConversationWrites& writes, const SessionFile& session,
                              const db::StoredSource& stored, size_t held, db::Conversation& row) {
  if (session.may_rewrite || held == 0 || held > session.message_lines.size()) return {};
  if (session.message_lines[held - 1].last <= stored.source_lines) return {};
  const db::Message& grown = session.messages[held - 1];
  auto extended = writes.ExtendMessage(stored.id, 0, grown);
  if (!extended) return std::unexpected(extended.error());
  if (*extended) row.token_count += grown.token_count - **extended;
  return {};
}

// The body of a session's transaction; sets report.outcome as it goes. A
// failure returned here rolls the whole session back.
base::Status WriteLocked(db::ConversationWrites& writes, const std::string& provider_id,
                   SessionFile& session, WriteReport& report) {
  auto stored = FindStored(writes, session);
  if (!stored) return std::unexpected(stored.error());
  if (Unchanged(*stored, session)) {
    if (stored->source) report.conversation_id = stored->source->id;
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
  if (stored->follows) {
    if (auto moved = writes.MoveSourceFile(*id, session.source_file); !moved) return moved;
    // A copy of what is stored (a log compressed or moved whole) changes
    // only the path.
    if (!stored->from_earlier && HoldsEveryLine(*source, session)) {
      report.outcome = WriteOutcome::kUnchanged;
      return {};
    }
  }
  db::Conversation row = ConversationOf(session, *id, provider_id);
  size_t held = 0;
  if (source) {
    auto prefix = HeldMessages(writes, session, *source, row);
    if (!prefix) return std::unexpected(prefix.error());
    if (*prefix) {
      held = **prefix;
      if (auto extended = ExtendNewestHeld(writes, session, *source, held, row); !extended) {
        report.outcome = WriteOutcome::kMessageFailed;
        return extended;
      }
    } else {
      if (auto deleted = writes.DeleteMessages(*id); !deleted) return deleted;
      report.replaced = true;
    }
  }
  if (auto upserted = writes.UpsertConversation(row); !upserted) return upserted;
  if (source && session.refresh_labels) {
    if (auto relabeled = writes.RelabelConversation(*id, session.repo, session.title);
        !relabeled) {
      return relabeled;
    }
  }
  for (size_t i = held; i < session.messages.size(); ++i) {
    session.messages[i].conversation_id = *id;
    if (auto inserted = writes.InsertMessage(session.messages[i]); !inserted) {
      report.outcome = WriteOutcome::kMessageFailed;
      return inserted;
    }
  }
  if (source && session.named_title) {
    if (auto titled = writes.SetTitle(*id, session.title); !titled) return titled;
  }
  if (!session.parent_source_file.empty()) {
    if (auto linked = writes.LinkToParent(session.source_file, session.parent_source_file);
        !linked) {
      return std::unexpected(linked.error());
    }
  }
  report.outcome = source ? WriteOutcome::kGrown : WriteOutcome::kFirstImport;
  return {};
}

}  // namespace

WriteReport WriteSession(db::Store& store, const std::string& provider_id, SessionFile& session) {
  WriteReport report{WriteOutcome::kConversationFailed, session.conversation_id, {}, false};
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
