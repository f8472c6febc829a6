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

// One session file as a reader read it.
struct SessionFile {
  std::string conversation_id;  // the id the reader gives the session
  std::string repo;
  std::string title;
  std::string source_file;  // absolute path as found
  int64_t source_lines = 0;
  std::vector<db::Message> messages;  // in file order
  // Files this session may have been stored from before (an older log of the
  // same session): a conversation stored under this session's id from one of
  // them is this session, and its source file moves to `source_file`.
  std::vector<std::string> earlier_source_files = {};
  // The file may change anywhere, not only grow at its end (a file rewritten
  // whole, a rewind). The stored messages are then compared with those read:
  // when they are the start of them only the rest is added, otherwise the
  // session's messages are replaced. Any change of line count is a change.
  bool may_rewrite = false;
  // Repo and title are refreshed on every write instead of keeping their
  // first values (they can become known after the first import).
  bool refresh_labels = false;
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
  // kGrown of a session that may be rewritten: its stored messages were not
  // the start of those read and were replaced.
  bool replaced = false;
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
