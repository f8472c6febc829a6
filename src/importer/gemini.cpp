// The Gemini CLI reader. Sessions live in ~/.gemini/tmp/<project>/chats/, in
// two forms: the legacy session-*.json, one document the CLI rewrites whole on
// every change, and the current session-*.jsonl, a log the CLI only appends
// to but which patches its own metadata ($set), replaces its message list
// ($set.messages), rewinds ($rewindTo) and writes a message again under the
// same id when it changes. Either way a file's end state is what a session
// is, so the session is written as a session that may be rewritten: the
// stored messages are kept when they are the start of the file's, else
// replaced, in the session's one transaction.

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <unordered_map>

#include "base/log.h"
#include "db/queries.h"
#include "importer/importer.h"
#include "importer/json_lines.h"
#include "importer/messages.h"
#include "importer/paths.h"
#include "importer/readers.h"
#include "importer/session_writer.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kIdPrefix = "gemini-";
constexpr std::string_view kFallbackRepo = "gemini";
constexpr std::string_view kChats = "chats";
constexpr std::string_view kSessionPrefix = "session-";
constexpr std::string_view kJsonl = ".jsonl";
constexpr std::string_view kJson = ".json";
constexpr std::string_view kProjectRootFile = ".project_root";
constexpr std::string_view kProjectsFile = "projects.json";
constexpr std::string_view kSessionContext = "<session_context>";
constexpr size_t kMaxSmallFileBytes = 1 << 20;
constexpr size_t kHashHexDigits = 64;

// One message record as the file has it; the text is what a reader shows.
struct Record {
  std::string id;
  std::string type;
  std::string timestamp;
  std::string text;
};

// The session as the lines so far leave it.
class SessionState {
 public:
  void Put(Record record) {
    if (!record.id.empty()) {
      if (const auto found = index_.find(record.id); found != index_.end()) {
        records_[found->second] = std::move(record);
        return;
      }
      index_.emplace(record.id, records_.size());
    }
    records_.push_back(std::move(record));
  }

  void Replace(std::vector<Record> records) {
    records_.clear();
    index_.clear();
    for (Record& record : records) Put(std::move(record));
  }

  // Drops the message and every one after it; false when no message has
  // the id.
  bool RewindTo(const std::string& id) {
    const auto found = index_.find(id);
    if (found == index_.end()) return false;
    std::vector<Record> kept(std::make_move_iterator(records_.begin()),
                             std::make_move_iterator(records_.begin() +
                                                     static_cast<std::ptrdiff_t>(found->second)));
    Replace(std::move(kept));
    return true;
  }

  const std::vector<Record>& Records() const { return records_; }

 private:
  std::vector<Record> records_;
  std::unordered_map<std::string, size_t> index_;
};

constexpr std::array<std::string_view, 5> kRecordFields = {"id", "timestamp", "type", "content",
                                                           "displayContent"};

// A message's text: a string, or the text of its parts.
std::string TextOf(JsonElement value) { return RawContentToString(RawJson(value)); }

bool DecodeRecord(JsonElement value, Record& record) {
  std::string content, display;
  const bool fits = DecodeObject(value, kRecordFields, [&](int field, JsonElement member) {
    switch (field) {
      case 0:
        return DecodeText(member, record.id);
      case 1:
        return DecodeText(member, record.timestamp);
      case 2:
        return DecodeText(member, record.type);
      case 3:
        content = TextOf(member);
        return true;
      default:
        display = TextOf(member);
        return true;
    }
  });
  // What the user typed, when the CLI kept it apart from what it sent.
  record.text = display.empty() ? std::move(content) : std::move(display);
  return fits;
}

std::optional<simdjson::dom::object> ObjectOf(JsonElement value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  return object;
}

std::optional<JsonElement> Member(const simdjson::dom::object& object, std::string_view key) {
  JsonElement value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::string TextMember(const simdjson::dom::object& object, std::string_view key) {
  std::string text;
  if (const auto value = Member(object, key)) (void)DecodeText(*value, text);
  return text;
}

// Metadata members of a header or a $set; a "messages" list replaces the
// messages.
void ApplyMetadata(const simdjson::dom::object& object, SessionState& state,
                   GeminiSession& session) {
  if (auto id = TextMember(object, "sessionId"); !id.empty()) session.session_id = std::move(id);
  if (auto summary = TextMember(object, "summary"); !summary.empty()) {
    session.summary = std::move(summary);
  }
  const auto messages = Member(object, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get_array().get(list) != simdjson::SUCCESS) return;
  std::vector<Record> records;
  for (const JsonElement item : list) {
    Record record;
    if (DecodeRecord(item, record)) {
      records.push_back(std::move(record));
    } else {
      ++session.unknown;
    }
  }
  state.Replace(std::move(records));
}

// One JSONL line into the state.
void ApplyLine(JsonElement root, SessionState& state, GeminiSession& session) {
  const auto object = ObjectOf(root);
  if (!object) {
    ++session.unknown;
    return;
  }
  if (const auto target = Member(*object, "$rewindTo")) {
    std::string id;
    if (!DecodeText(*target, id) || !state.RewindTo(id)) session.missing_rewinds.push_back(id);
    return;
  }
  if (const auto set = Member(*object, "$set")) {
    if (const auto fields = ObjectOf(*set)) {
      ApplyMetadata(*fields, state, session);
    } else {
      ++session.unknown;
    }
    return;
  }
  // Later tool-result patches: they add nothing a conversation shows.
  if (Member(*object, "$patch")) return;
  if (Member(*object, "type") && Member(*object, "id")) {
    Record record;
    if (DecodeRecord(root, record)) {
      state.Put(std::move(record));
    } else {
      ++session.unknown;
    }
    return;
  }
  if (Member(*object, "sessionId")) {
    ApplyMetadata(*object, state, session);
    return;
  }
  ++session.unknown;
}

// The session's messages: user and gemini records with text. info, error and
// warning records are the CLI's own notices (a cancelled request, a failed
// call), neither the user's words nor the model's; the folder listing the CLI
// sends as the first user message is context, not a prompt.
void BuildMessages(const SessionState& state, GeminiSession& session) {
  for (const Record& record : state.Records()) {
    std::string_view role;
    if (record.type == "user") {
      role = "user";
    } else if (record.type == "gemini") {
      role = "assistant";
    } else if (record.type == "info" || record.type == "error" || record.type == "warning") {
      continue;
    } else {
      ++session.unknown;
      continue;
    }
    const std::string_view text = TrimSpace(record.text);
    if (text.empty()) continue;
    if (role == "user" && text.starts_with(kSessionContext)) continue;
    session.messages.push_back(NewImportedMessage(role, text, ParseEntryTime(record.timestamp)));
  }
}

// The whole of a small file, or nothing when it cannot be read or is larger
// than `limit`.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  auto bytes = OpenFileBytes(path);
  if (!bytes) return std::nullopt;
  std::string text;
  std::array<char, 1 << 16> buffer;
  while (true) {
    auto read = (*bytes)->Read(buffer.data(), buffer.size());
    if (!read) return std::nullopt;
    if (*read == 0) break;
    text.append(buffer.data(), *read);
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

// Lines of a file as the line reader counts them, and its text.
struct WholeFile {
  std::string text;
  int64_t lines = 0;
  std::optional<base::Error> error;
};

WholeFile ReadWholeFile(const std::string& path, bool keep_text) {
  WholeFile file;
  auto lines = LineReader::Open(path, kMaxJsonlLine);
  if (!lines) {
    file.error = lines.error();
    return file;
  }
  while (const auto line = lines->Next()) {
    ++file.lines;
    if (!keep_text) continue;
    file.text.append(*line);
    file.text.push_back('\n');
    if (file.text.size() > kMaxGeminiJsonBytes) {
      file.error = base::Error{fmt::format("larger than {} bytes", kMaxGeminiJsonBytes)};
      return file;
    }
  }
  if (lines->StopReason()) file.error = lines->StopReason();
  return file;
}

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

bool IsHashName(std::string_view name) {
  return name.size() == kHashHexDigits &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string EndingOf(std::string_view name) {
  if (name.ends_with(kJsonl)) return std::string(kJsonl);
  if (name.ends_with(kJson)) return std::string(kJson);
  return {};
}

// session-<time>-<first 8 of the id>: the part both forms of a session share.
std::string SessionKey(std::string_view name) {
  const std::string stem = StemName(name);
  const size_t dash = stem.rfind('-');
  return dash == std::string::npos ? stem : stem.substr(dash + 1);
}

// A session file found under a project's chats folder.
struct SessionPath {
  std::string path;
  bool jsonl = false;
  std::vector<std::string> earlier;  // the legacy JSON of the same session
};

// Session files of one folder: session-*.json and session-*.jsonl, a JSON
// left out when a JSONL of the same session is beside it (the CLI moved the
// session to the newer form); in a sub-agent folder every .jsonl.
void SessionsIn(const std::string& folder, bool subagents, std::vector<SessionPath>& out) {
  auto entries = ListFolder(folder);
  if (!entries) return;
  std::unordered_map<std::string, std::vector<std::string>> json_by_key;
  for (const FolderEntry& entry : *entries) {
    if (entry.is_folder || EndingOf(entry.name) != kJson) continue;
    if (!subagents && !entry.name.starts_with(kSessionPrefix)) continue;
    json_by_key[SessionKey(entry.name)].push_back(JoinPath(folder, entry.name));
  }
  for (const FolderEntry& entry : *entries) {
    if (entry.is_folder || EndingOf(entry.name) != kJsonl) continue;
    if (!subagents && !entry.name.starts_with(kSessionPrefix)) continue;
    SessionPath session{JoinPath(folder, entry.name), true, {}};
    if (const auto found = json_by_key.find(SessionKey(entry.name)); found != json_by_key.end()) {
      session.earlier = std::move(found->second);
      json_by_key.erase(found);
    }
    out.push_back(std::move(session));
  }
  for (auto& [key, paths] : json_by_key) {
    for (std::string& path : paths) out.push_back({std::move(path), false, {}});
  }
}

std::vector<SessionPath> SessionsOfProject(const std::string& project) {
  std::vector<SessionPath> sessions;
  const std::string chats = JoinPath(project, kChats);
  SessionsIn(chats, false, sessions);
  // chats/<parent session id>/<session id>.jsonl: a sub-agent's own chat.
  if (auto entries = ListFolder(chats)) {
    for (const FolderEntry& entry : *entries) {
      if (entry.is_folder) SessionsIn(JoinPath(chats, entry.name), true, sessions);
    }
  }
  return sessions;
}

// The project folders of an import root.
std::vector<std::string> ProjectsOf(const std::string& root) {
  if (IsDirectory(JoinPath(root, kChats))) return {root};
  if (BaseName(root) == kChats) return {DirName(root)};
  std::vector<std::string> projects;
  if (auto entries = ListFolder(root)) {
    for (const FolderEntry& entry : *entries) {
      const std::string project = JoinPath(root, entry.name);
      if (entry.is_folder && IsDirectory(JoinPath(project, kChats))) projects.push_back(project);
    }
  }
  return projects;
}

// Whether the file has not changed since it was stored, by its line count.
// Every change to a JSONL adds a line; a JSON is rewritten whole, and a
// rewrite that removes lines is a change too. So only an equal count is
// unchanged, for both forms.
bool Unchanged(db::Store& store, const SessionPath& file) {
  const auto stored = db::GetSourceLines(store, file.path);
  if (!stored || *stored <= 0) return false;
  if (file.jsonl) {
    const LinesRead count = CountJsonLines(file.path, kGeminiLines);
    return !count.error && *stored == count.lines;
  }
  const WholeFile count = ReadWholeFile(file.path, false);
  return !count.error && *stored == count.lines;
}

void WarnAboutOddities(const std::string& path, const GeminiSession& session) {
  for (const std::string& target : session.missing_rewinds) {
    base::LogLine(fmt::format(
        "Warning: {}: $rewindTo names no message (\"{}\"); the messages before it are kept", path,
        target));
  }
  if (session.unknown > 0) {
    base::LogLine(fmt::format("Warning: {}: skipped {} lines or messages of unknown kinds", path,
                              session.unknown));
  }
}

struct Project {
  std::string folder;  // working folder, empty when unknown
  std::string repo;
};

Project ProjectOf(const std::string& project) {
  std::string folder = GeminiProjectFolder(project);
  if (!folder.empty()) return {folder, RepoFromCwd(folder)};
  // A readable project id is the folder's own name, a hash says nothing.
  const std::string name = BaseName(project);
  return {{}, IsHashName(name) ? std::string(kFallbackRepo) : name};
}

// What became of the session: passed over, first import, grown (or
// rewritten) or failed.
FileImport ImportGeminiFile(db::Store& store, const SessionPath& file, const Project& project,
                            const std::string& provider_id) {
  if (Unchanged(store, file)) return {};
  GeminiSession parsed = file.jsonl ? ParseGeminiJsonl(file.path) : ParseGeminiJson(file.path);
  if (parsed.error) {
    base::LogLine(fmt::format("Warning: failed to parse Gemini session {}: {}", file.path,
                              parsed.error->message));
    return FailedFile();
  }
  WarnAboutOddities(file.path, parsed);
  const std::string id = std::string(kIdPrefix) +
                         (parsed.session_id.empty() ? StemName(file.path) : parsed.session_id);
  std::string title = parsed.summary.empty() ? FirstMessageTitle(parsed.messages)
                                             : ShortTitle(CollapseSpace(parsed.summary));
  SessionFile session{id,        project.repo, std::move(title), file.path, parsed.lines,
                      std::move(parsed.messages)};
  session.earlier_source_files = file.earlier;
  session.may_rewrite = true;
  // The summary is set late in a session's life.
  session.refresh_labels = true;
  const WriteReport report = WriteSession(store, provider_id, session);
  switch (report.outcome) {
    case WriteOutcome::kFirstImport:
    case WriteOutcome::kGrown:
      return FileImportOf(report);
    case WriteOutcome::kConversationFailed:
      base::LogLine(fmt::format("Warning: failed to upsert Gemini conversation {}: {}",
                                report.conversation_id, report.error.message));
      break;
    case WriteOutcome::kMessageFailed:
      base::LogLine(
          fmt::format("Warning: failed to insert Gemini message: {}", report.error.message));
      break;
    case WriteOutcome::kUnchanged:
    case WriteOutcome::kProviderGone:
      break;
  }
  return FileImportOf(report);
}

}  // namespace

GeminiSession ParseGeminiJsonl(const std::string& path) {
  GeminiSession session;
  SessionState state;
  LinesRead read = ReadJsonLines(path, kGeminiLines,
                                 [&](JsonElement root) { ApplyLine(root, state, session); });
  session.lines = read.lines;
  session.error = std::move(read.error);
  BuildMessages(state, session);
  return session;
}

GeminiSession ParseGeminiJson(const std::string& path) {
  GeminiSession session;
  WholeFile file = ReadWholeFile(path, true);
  session.lines = file.lines;
  if (file.error) {
    session.error = std::move(file.error);
    return session;
  }
  JsonLineParser parser;
  const auto root = parser.Parse(TrimSpace(file.text));
  const auto object = root ? ObjectOf(*root) : std::nullopt;
  if (!object) {
    // The CLI rewrites the file in place: a reading during a write sees a
    // cut document, and the next sync reads it whole.
    session.error = base::Error{"not one whole JSON document (cut while being written?)"};
    return session;
  }
  SessionState state;
  ApplyMetadata(*object, state, session);
  BuildMessages(state, session);
  return session;
}

std::string GeminiProjectFolder(const std::string& project) {
  if (const auto marker = ReadSmallFile(JoinPath(project, kProjectRootFile), kMaxSmallFileBytes)) {
    const std::string_view folder = TrimSpace(*marker);
    if (!folder.empty()) return std::string(folder);
  }
  // ~/.gemini/projects.json: {"projects": {"<folder>": "<project id>"}}.
  const auto registry =
      ReadSmallFile(JoinPath(DirName(DirName(project)), kProjectsFile), kMaxSmallFileBytes);
  if (!registry) return {};
  JsonLineParser parser;
  const auto root = parser.Parse(TrimSpace(*registry));
  const auto object = root ? ObjectOf(*root) : std::nullopt;
  const auto projects = object ? Member(*object, "projects") : std::nullopt;
  const auto map = projects ? ObjectOf(*projects) : std::nullopt;
  if (!map) return {};
  const std::string name = BaseName(project);
  for (const auto member : *map) {
    std::string_view id;
    if (member.value.get_string().get(id) == simdjson::SUCCESS && id == name) {
      return std::string(member.key);
    }
    // Older project ids are the SHA-256 of the folder.
    if (IsHashName(name) && Sha256Hex(member.key) == name) return std::string(member.key);
  }
  return {};
}

bool HasGeminiSessions(const std::string& folder) {
  return GlobAny(folder, {"*", "chats", "session-*"}) || GlobAny(folder, {"chats", "session-*"}) ||
         (BaseName(folder) == kChats && GlobAny(folder, {"session-*"}));
}

base::Result<ImportCounts> ImportGeminiPlan(db::Store& store, const ImportPlan& plan,
                                            const std::string& provider_id,
                                            const ImportObserver& observer) {
  if (auto entries = ListFolder(plan.root); !entries) {
    return std::unexpected(base::Wrap("cannot read Gemini chats", entries.error()));
  }
  std::vector<std::pair<Project, std::vector<SessionPath>>> projects;
  int64_t files_total = 0;
  for (const std::string& folder : ProjectsOf(plan.root)) {
    std::vector<SessionPath> files = SessionsOfProject(folder);
    std::erase_if(files, [&plan](const SessionPath& file) { return !PlanWants(plan, file.path); });
    if (files.empty()) continue;
    files_total += static_cast<int64_t>(files.size());
    projects.emplace_back(ProjectOf(folder), std::move(files));
  }
  ImportTally tally(observer);
  tally.Begin(files_total);
  for (const auto& [project, files] : projects) {
    for (const SessionPath& file : files) {
      tally.Count(ImportGeminiFile(store, file, project, provider_id));
    }
  }
  return tally.Counts();
}

}  // namespace tessera::importer
