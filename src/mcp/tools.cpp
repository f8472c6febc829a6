/*
 * Runs the four session tools and renders their answers as text for an agent. CallTool finds the
 * tool, refuses argument names it does not know and hands the rest to one function per tool; that
 * function reads its values through Arguments, asks the store and formats what it found. The first
 * failure ends a call at once, turned by Refuse into a sentence with the error flag set. ToolList
 * is the one table behind the published schemas, the name test and the argument check, while the
 * limits are enforced separately in code.
 */
#include "mcp/tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "base/instant.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "cli/operations.h"
#include "db/queries.h"
#include "search/search.h"

namespace tessera::mcp {
namespace {

// These figures are repeated as text in the schemas below; change both together, or agents are
// told one range and held to another.
constexpr int64_t kDefaultListLimit = 20;
constexpr int64_t kMaxListLimit = 200;
constexpr int64_t kDefaultMessageLimit = 50;
constexpr int64_t kMaxMessageLimit = 500;
constexpr int64_t kDefaultMaxChars = 4000;
constexpr int64_t kMinMaxChars = 100;
constexpr int64_t kMaxMaxChars = 1000000;

// The name is written into JSON unescaped and the schema as it stands. The set of arguments must
// list the same keys as the schema's properties, since CallTool goes by this set and not by the
// schema.
struct ToolInfo {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // JSON Schema of the arguments object
  std::set<std::string_view> arguments;
};

// Built once on first use and kept until the process ends, so the pointers FindTool gives out stay
// valid.
const std::vector<ToolInfo>& ToolList() {
  static const std::vector<ToolInfo> kTools = {
      {"search_sessions",
       "Search past AI coding sessions (Codex, Claude Code, Gemini CLI, Antigravity) for words "
       "or \"a phrase\"; returns the best-matching messages with their conversation ids.",
       R"({"type":"object","properties":{)"
       R"("query":{"type":"string","minLength":1,"description":"Words to find; quote a phrase."},)"
       R"("repo":{"type":"string","description":"Only this repository; . is the server's working folder."},)"
       R"("limit":{"type":"integer","minimum":1,"maximum":100,"default":20}},)"
       R"("required":["query"],"additionalProperties":false})",
       {"query", "repo", "limit"}},
      {"list_sessions",
       "List stored coding-agent sessions, newest first, with id, provider, repository, "
       "message count and title.",
       R"({"type":"object","properties":{)"
       R"("repo":{"type":"string","description":"Only this repository; . is the server's working folder."},)"
       R"("limit":{"type":"integer","minimum":1,"maximum":200,"default":20}},)"
       R"("additionalProperties":false})",
       {"repo", "limit"}},
      {"get_session",
       "Read one session's messages by conversation id, a range at a time; long messages are "
       "cut with a marker.",
       R"({"type":"object","properties":{)"
       R"("id":{"type":"string","minLength":1,"description":"Conversation id from search_sessions or list_sessions."},)"
       R"("offset":{"type":"integer","minimum":0,"default":0,"description":"Index of the first message (0 is the oldest)."},)"
       R"("limit":{"type":"integer","minimum":1,"maximum":500,"default":50},)"
       R"("max_chars":{"type":"integer","minimum":100,"maximum":1000000,"default":4000,"description":"Longer messages are cut to this many characters."}},)"
       R"("required":["id"],"additionalProperties":false})",
       {"id", "offset", "limit", "max_chars"}},
      {"get_handoff",
       "Generate a Markdown handoff to continue a session: by conversation id, or the latest "
       "session of a repository; answers the document and its token figures.",
       R"({"type":"object","properties":{)"
       R"("id":{"type":"string","minLength":1,"description":"Conversation id; leave out for the latest session."},)"
       R"("repo":{"type":"string","description":"Latest session of this repository; . is the server's working folder."}},)"
       R"("additionalProperties":false})",
       {"id", "repo"}},
  };
  return kTools;
}

const ToolInfo* FindTool(std::string_view name) {
  for (const ToolInfo& tool : ToolList()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

ToolResult Refuse(std::string sentence) { return {std::move(sentence), true}; }

// Reads the tool's arguments by their schema; the first problem becomes the
// sentence the agent reads.
class Arguments {
 public:
  explicit Arguments(simdjson::dom::object object) : object_(object) {}

  // Three outcomes: an error for a wrong value, an empty optional for an absent one, or the text
  // untrimmed. A JSON null is not absent but a wrong type. With `required`, success means the
  // optional is filled, which is why callers may dereference twice.
  base::Result<std::optional<std::string>> Text(std::string_view key, bool required) const {
    simdjson::dom::element value;
    if (object_.at_key(key).get(value)) {
      if (required) return base::Fail(fmt::format("The {} argument is required.", key));
      return std::nullopt;
    }
    std::string_view text;
    if (value.get_string().get(text)) {
      return base::Fail(fmt::format("The {} argument must be a string.", key));
    }
    if (required && text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return base::Fail(fmt::format("The {} argument must not be empty.", key));
    }
    return std::string(text);
  }

  // Gives the fallback, itself not checked against the range, when the key is absent; both ends of
  // the range are allowed.
  base::Result<int64_t> Integer(std::string_view key, int64_t fallback, int64_t least,
                                int64_t most) const {
    simdjson::dom::element value;
    if (object_.at_key(key).get(value)) return fallback;
    int64_t number = 0;
    double real = 0;
    // A JSON number written as 10.0 is still a whole number.
    if (value.get_int64().get(number)) {
      // Only a value inside the 64-bit range may be converted.
      constexpr double kBound = 9.0e18;
      // 10.0 becomes 10, 10.5 fails the trunc test and 1e19 the bound. The bound lies a little
      // under 2^63 (about 9.22e18), because converting a double outside the int64_t range is
      // undefined. Plain integers that fit 64 bits have already been read by get_int64.
      if (value.get_double().get(real) || !(real > -kBound && real < kBound) ||
          real != std::trunc(real)) {
        return base::Fail(fmt::format("The {} argument must be a whole number.", key));
      }
      number = static_cast<int64_t>(real);
    }
    if (number < least || number > most) {
      return base::Fail(fmt::format("The {} argument must be from {} to {}.", key, least, most));
    }
    return number;
  }

 private:
  simdjson::dom::object object_;
};

std::string When(const base::Instant& instant) {
  return instant.IsZero() ? std::string("unknown time") : base::FormatRfc3339Seconds(instant);
}

// Each mark becomes "**", so a marked word is shown in Markdown bold, and line feeds become spaces
// to keep a hit's snippet on one line. Copying byte by byte leaves multi-byte characters whole, as
// their bytes keep their order.
std::string MarkedSnippet(std::string_view snippet) {
  std::string shown;
  while (!snippet.empty()) {
    if (snippet.starts_with(search::kMarkStart)) {
      shown += "**";
      snippet.remove_prefix(search::kMarkStart.size());
    } else if (snippet.starts_with(search::kMarkEnd)) {
      shown += "**";
      snippet.remove_prefix(search::kMarkEnd.size());
    } else {
      shown += snippet.front() == '\n' ? ' ' : snippet.front();
      snippet.remove_prefix(1);
    }
  }
  return shown;
}

// An empty repo or title gets a placeholder, so a line has the same six parts in the same places.
std::string SessionLine(const db::Conversation& conversation) {
  return fmt::format("- {} | {} | repo {} | {} messages | last {} | {}\n", conversation.id,
                     conversation.provider_id, conversation.repo.empty() ? "-" : conversation.repo,
                     conversation.message_count, When(conversation.last_message_at),
                     conversation.title.empty() ? "(untitled)" : conversation.title);
}

// At most `max_chars` code points of the text, cut on a character boundary,
// with a marker saying how much was left out.
std::string CutText(const std::string& text, int64_t max_chars) {
  int64_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted and a cut
    // falls before one. With a limit of 2, "héllo" stops at its first l, byte 3, giving "hé" and 3
    // characters cut. A text of exactly the limit never meets a further first byte and is returned
    // whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == max_chars) {
      int64_t rest = 0;
      for (size_t j = i; j < text.size(); ++j) {
        if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++rest;
      }
      return text.substr(0, i) + fmt::format("\n[... {} more characters cut]", rest);
    }
    ++seen;
  }
  return text;
}

ToolResult SearchSessions(db::Store& store, const Arguments& arguments) {
  auto query = arguments.Text("query", true);
  if (!query) return Refuse(query.error().message);
  auto repo = arguments.Text("repo", false);
  if (!repo) return Refuse(repo.error().message);
  auto limit = arguments.Integer("limit", search::kDefaultLimit, 1, search::kMaxLimit);
  if (!limit) return Refuse(limit.error().message);
  search::SearchRequest request;
  request.query = **query;
  request.limit = *limit;
  auto found = cli::SearchRepos(store, request, cli::ResolveRepos(repo->value_or("")));
  if (!found) {
    // For invalid input the error's own message is the whole answer; other kinds are put into a
    // sentence that says the search failed.
    if (found.error().kind == base::ErrorKind::kInvalidInput) return Refuse(found.error().message);
    return Refuse(fmt::format("Search failed: {}.", found.error().message));
  }
  // Finding nothing is an answer, not an error, so the flag stays false.
  if (found->hits.empty()) return {fmt::format("No stored message matches {}.", **query), false};
  std::string text = fmt::format("{} of {} hits, best first:\n", found->hits.size(), found->total);
  for (const search::Hit& hit : found->hits) {
    text += fmt::format("- {} | {} | repo {} | {} | {}\n  {}\n", hit.conversation_id,
                        hit.conversation_title, hit.repo.empty() ? "-" : hit.repo,
                        hit.role.empty() ? "title" : hit.role, When(hit.timestamp),
                        MarkedSnippet(hit.snippet));
  }
  return {text, false};
}

ToolResult ListSessions(db::Store& store, const Arguments& arguments) {
  auto repo = arguments.Text("repo", false);
  if (!repo) return Refuse(repo.error().message);
  auto limit = arguments.Integer("limit", kDefaultListLimit, 1, kMaxListLimit);
  if (!limit) return Refuse(limit.error().message);
  cli::ConversationFilter filter{cli::ResolveRepos(repo->value_or("")), "", *limit};
  auto listed = cli::ListConversations(store, filter);
  if (!listed) return Refuse(listed.error().message);
  // The sentence names the repositories as resolved, which may differ from what the agent typed,
  // for example when it sent a dot.
  if (listed->empty()) {
    return {filter.repos.empty()
                ? "No sessions are stored."
                : fmt::format("No sessions are stored for repository {}.", fmt::join(filter.repos, " or ")),
            false};
  }
  std::string text = fmt::format("{} sessions, newest first:\n", listed->size());
  for (const db::Conversation& conversation : *listed) text += SessionLine(conversation);
  return {text, false};
}

ToolResult GetSession(db::Store& store, const Arguments& arguments) {
  auto id = arguments.Text("id", true);
  if (!id) return Refuse(id.error().message);
  auto offset = arguments.Integer("offset", 0, 0, INT64_MAX);
  if (!offset) return Refuse(offset.error().message);
  auto limit = arguments.Integer("limit", kDefaultMessageLimit, 1, kMaxMessageLimit);
  if (!limit) return Refuse(limit.error().message);
  auto max_chars = arguments.Integer("max_chars", kDefaultMaxChars, kMinMaxChars, kMaxMaxChars);
  if (!max_chars) return Refuse(max_chars.error().message);
  auto conversation = db::GetConversation(store, **id);
  if (!conversation) {
    if (conversation.error().kind == base::ErrorKind::kNoRows) {
      return Refuse(fmt::format("No conversation has the id {}.", **id));
    }
    return Refuse(fmt::format("Cannot read the conversation: {}.", conversation.error().message));
  }
  // The whole session is loaded and the range taken from it in memory, which gives the total for
  // the heading and the footer.
  auto messages = db::GetMessages(store, **id);
  if (!messages) {
    return Refuse(fmt::format("Cannot read the messages: {}.", messages.error().message));
  }
  const auto count = static_cast<int64_t>(messages->size());
  // An offset equal to the count is already too far: 3 messages have indexes 0 to 2. Offset 0 is
  // let through for an empty session, which then reads "Messages 0 to 0 of 0". The test also
  // bounds the offset, so that the sum below cannot overflow.
  if (*offset > 0 && *offset >= count) {
    return Refuse(fmt::format("The offset {} is past the last message: the session has {}.",
                              *offset, count));
  }
  // One past the last index shown. With 120 messages, offset 50 and limit 50, end is 100: the
  // heading says 51 to 100 and the footer reports 20 more, from offset 100.
  const int64_t end = std::min(count, *offset + *limit);
  std::string text = fmt::format("# {}\n", conversation->title.empty() ? "(untitled)" : conversation->title);
  text += SessionLine(*conversation);
  text += fmt::format("Messages {} to {} of {}:\n", count == 0 ? 0 : *offset + 1, end, count);
  for (int64_t i = *offset; i < end; ++i) {
    const db::Message& message = (*messages)[static_cast<size_t>(i)];
    // The bracketed number counts from 0 and can be sent back as an offset, unlike the heading,
    // which counts from 1.
    text += fmt::format("\n[{}] {} at {}:\n{}\n", i, message.role, When(message.timestamp),
                        CutText(message.content, *max_chars));
  }
  if (end < count) text += fmt::format("\n{} more messages: call again with offset {}.\n", count - end, end);
  return {text, false};
}

ToolResult GetHandoff(db::Store& store, const std::string& export_folder,
                      const Arguments& arguments) {
  auto id = arguments.Text("id", false);
  if (!id) return Refuse(id.error().message);
  auto repo = arguments.Text("repo", false);
  if (!repo) return Refuse(repo.error().message);
  // This tests whether the arguments were sent, not what they hold; with neither, the latest
  // conversation is looked up below.
  if (*id && *repo) return Refuse("Give either id or repo, not both.");
  std::string conversation_id;
  if (*id) {
    conversation_id = **id;
  } else {
    cli::ConversationFilter filter{cli::ResolveRepos(repo->value_or("")), "", 0};
    auto latest = cli::LatestConversation(store, filter);
    if (!latest) return Refuse(latest.error().message);
    conversation_id = latest->id;
  }
  auto published = cli::PublishHandoff(store, conversation_id, export_folder);
  if (!published) return Refuse(published.error().message);
  return {fmt::format("{}\n---\nHandoff {} of {}: {}\n", published->markdown, published->handoff.id,
                      conversation_id, cli::TokenFigures(published->handoff)),
          false};
}

}  // namespace

std::string ToolListJson() {
  std::string json = "[";
  for (const ToolInfo& tool : ToolList()) {
    // Longer than the opening bracket means a tool is already in, so a comma is due.
    if (json.size() > 1) json += ",";
    json += fmt::format(R"({{"name":"{}","description":{},"inputSchema":{}}})", tool.name,
                        base::JsonQuote(tool.description), tool.input_schema);
  }
  return json + "]";
}

bool IsTool(std::string_view name) { return FindTool(name) != nullptr; }

ToolResult CallTool(db::Store& store, const std::string& export_folder, std::string_view name,
                    simdjson::dom::object arguments) {
  const ToolInfo* tool = FindTool(name);
  if (tool == nullptr) return Refuse(fmt::format("There is no tool named {}.", name));
  // A misspelt name such as max_char is refused before the tool does anything, instead of being
  // ignored and a default used unnoticed.
  for (simdjson::dom::key_value_pair member : arguments) {
    if (!tool->arguments.contains(member.key)) {
      return Refuse(fmt::format("{} takes no argument named {}.", name, member.key));
    }
  }
  Arguments read(arguments);
  if (name == "search_sessions") return SearchSessions(store, read);
  if (name == "list_sessions") return ListSessions(store, read);
  if (name == "get_session") return GetSession(store, read);
  // get_handoff is what remains once the other three are ruled out; a tool added to ToolList needs
  // its own branch above, or its calls would end up here.
  return GetHandoff(store, export_folder, read);
}

}  // namespace tessera::mcp
