#pragma once
// Writing one session file into the store, all or nothing: the gate (how many
// lines the store holds for the file), the conversation row and the
// session's new messages run in one transaction that takes the write lock
// first, so imports running at the same time never store a message twice and
// a failed write leaves the session as it was, to be tried again next time.
//
// Safe to call from any thread; each call borrows its own connection.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "importer/json_lines.h"

namespace tessera::importer {

// The lines of the file one message was read from (line numbers as counted
// by the reading, 1 for the first line).
struct MessageLines {
  int64_t first = 0;  // the line that started the message
  int64_t last = 0;   // the last line that added to it
};

// One session file as a reader read it.
struct SessionFile {
  std::string conversation_id;  // the id the reader gives the session
  std::string repo;
  std::string title;
  std::string source_file;  // absolute path as found
  int64_t source_lines = 0;
  std::vector<db::Message> messages;  // in file order
  // Given by readers whose messages can span several lines, one per message.
  // A grown file then gets exactly the messages that start past the stored
  // line count, and the newest stored message, when it gained lines past it,
  // is brought up to date in place (see ConversationWrites::ExtendMessage);
  // the conversation's counts are the stored ones plus what changed. Without
  // them, the messages beyond the stored message count are added.
  std::vector<MessageLines> message_lines{};
  // The title is one the file names itself rather than its first prompt: a
  // grown file's new title replaces the stored one.
  bool named_title = false;
  // A sub-agent's transcript: the source file of the session that started it.
  // The conversation is linked to that session's when it is stored, now or
  // by a later write of this file.
  std::string parent_source_file{};
};

enum class WriteOutcome {
  kUnchanged,           // the store holds at least as many lines: nothing written
  kFirstImport,         // conversation row and every message written
  kGrown,               // conversation row refreshed, the messages beyond those stored added
  kProviderGone,        // the provider no longer exists: nothing written
  kConversationFailed,  // nothing written; `error` tells why
  kMessageFailed,       // a message insert failed; nothing written
};

struct WriteReport {
  WriteOutcome outcome = WriteOutcome::kUnchanged;
  std::string conversation_id;  // the id the session is (or would be) stored under
  base::Error error;
};

// Writes the session for the provider; the messages get their conversation
// id filled in. A file already stored keeps the id it
// was stored under; a new file whose id another file holds is stored under
// that id, "-" and the first 8 hex digits of the SHA-256 of its path.
[[nodiscard]] WriteReport WriteSession(db::Store& store, const std::string& provider_id,
                                       SessionFile& session);

// Whether a stored file has no lines beyond those stored, found by one
// counting read that decodes only a last line without a line feed, so that
// unchanged files are passed over cheaply. The stored count is read outside
// any transaction, as a hint: a file never stored, or whose count cannot be
// read, or whose reading fails in `format`, is not unchanged (it is then read
// in full).
[[nodiscard]] bool UnchangedSinceImport(db::Store& store, const std::string& path,
                                        const JsonLinesFormat& format);

}  // namespace tessera::importer
