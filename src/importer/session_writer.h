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
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "importer/json_lines.h"

namespace tessera::importer {

// Whether the file stored at `stored_path` holds the same session as the one
// at `path`, told from the two paths.
using SameSessionTest = bool (*)(std::string_view stored_path, std::string_view path);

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
  // For agents that compress, rename or move their files: a file not stored
  // yet whose session is stored, under the reader's ID or one disambiguated
  // from it, from another file that passes this test is that session. Without
  // it a file is known by its path alone.
  SameSessionTest same_session = nullptr;
  // The lines each message came from, in step with messages, or empty. With
  // them, a grown file adds the messages that start beyond the stored line
  // count, and the stored counts grow by what is added, so a store written by
  // an earlier reading of the format (one that gave other messages for the
  // same lines) gets no message twice. A message can span several lines (a
  // reply written in parts): the newest stored one, when it gained lines
  // beyond the stored count, is brought up to date in place (see
  // ConversationWrites::ExtendMessage) and the token count follows. Without
  // them, the messages beyond the stored message count are added.
  std::vector<MessageLines> message_lines = {};
  // Files this session may have been stored from before, in an older form (an
  // older log of the same session): a conversation stored under this
  // session's ID, or one disambiguated from it, from one of them is this
  // session, and its source file moves to `source_file` whether or not the
  // older file is still there. Their line counts say nothing about this file,
  // so the session is always written when it takes one over.
  std::vector<std::string> earlier_source_files = {};
  // The file may change anywhere, not only grow at its end (a file rewritten
  // whole, a rewind). The stored messages are then compared with those read:
  // when they are the start of them only the rest is added, otherwise the
  // session's messages are replaced. Any change of line count is a change.
  // It decides what is held before message_lines does.
  bool may_rewrite = false;
  // Repo and title are refreshed on every write instead of keeping their
  // first values (they can become known after the first import).
  bool refresh_labels = false;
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
  // kGrown of a session that may be rewritten: its stored messages were not
  // the start of those read and were replaced.
  bool replaced = false;
};

// Writes the session for the provider; the messages get their conversation
// id filled in. A file already stored keeps the id it
// was stored under; a new file whose id another file holds is stored under
// that id, "-" and the first 8 hex digits of the SHA-256 of its path.
//
// A new file of a session already stored from another file is not new. The
// stored conversation is found among those of the session's id and the ids
// disambiguated from it: one stored from an earlier file of the session
// (earlier_source_files) always follows this file, and the session is then
// written as a grown one. One stored from a file that passes same_session
// follows this file when that file is gone or holds fewer lines than this
// one, and the lines beyond the stored count are added as for a grown file;
// otherwise the stored file is the one read and nothing changes. Following a
// file changes the conversation's source path; its id stays, and so do its
// messages and counts until the session is written.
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
