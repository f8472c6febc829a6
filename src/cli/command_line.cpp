/*
 * Reads the command line, runs one command against the store and turns its outcome into an exit
 * status. Run() picks the command from a table, Parse() checks the words against that command's
 * entry, and a Run... function does the work, mostly by opening the store and calling the shared
 * operations. Results go to standard output, while side remarks and failures go to standard error,
 * so output can be piped. Failures travel back as values holding a sentence and a status, and
 * Report() prints them in one place.
 */
#include "cli/command_line.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "cli/operations.h"
#include "compression/tokenizer.h"
#include "db/queries.h"
#include "db/records_json.h"
#include "importer/importer.h"
#include "importer/paths.h"
#include "search/search.h"

namespace tessera::cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: tessera [COMMAND] [OPTIONS]\n"
    "\n"
    "Imports AI coding agents' sessions, serves the dashboard and hands work from\n"
    "one agent to the next.\n"
    "\n"
    "Commands:\n"
    "  serve          run the service on http://127.0.0.1:3000 (the default)\n"
    "  handoff        generate a handoff and print its Markdown\n"
    "  search         search every stored message\n"
    "  conversations  list the stored conversations, newest first\n"
    "  providers      list the providers and their figures\n"
    "  sync           import what is new in each provider's folder\n"
    "  mcp            answer the Model Context Protocol on standard input and output\n"
    "\n"
    "Every command but serve opens the store given by --db PATH, else TESSERA_DB,\n"
    "else the installed service's (~/.local/share/tessera/tessera.db), else\n"
    "./tessera.db, and works while the service runs.\n"
    "\n"
    "Run `tessera COMMAND --help` for a command's options; `tessera --version`.\n";

// One command's grammar and help text. Parse() knows no option by itself apart from --help, -h and
// "--", so a new option has to be entered here before a command can ask for it.
struct CommandInfo {
  std::string_view name;
  std::string_view help;
  std::set<std::string_view> valued;    // options that take a value
  std::set<std::string_view> switches;  // options that stand alone
  // Parse() words its complaint with "no" for 0 and "one" for anything else, so a command taking
  // two would need new wording there.
  size_t max_positionals = 0;
};

// Built on the first call and kept until the process ends, so the pointers FindCommand() gives out
// stay valid.
const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> kCommands = {
      {"serve",
       "Usage: tessera serve\n"
       "\n"
       "Runs the service in the working directory: its store is ./tessera.db, the\n"
       "dashboard and API answer on http://127.0.0.1:3000.\n",
       {},
       {},
       0},
      {"handoff",
       "Usage: tessera handoff (CONVERSATION_ID | --latest) [--repo NAME] [--provider ID]\n"
       "                       [--out FILE] [--no-redact] [--db PATH]\n"
       "\n"
       "Generates a handoff of the conversation as the dashboard does: it is stored,\n"
       "listed among the handoffs and written to handoff_export.md beside the store.\n"
       "The Markdown goes to standard output (or FILE), its token figures to standard\n"
       "error.\n"
       "\n"
       "  --latest         the conversation with the newest message\n"
       "  --repo NAME      with --latest: only this repository; `.` is the current\n"
       "                   folder's repository\n"
       "  --provider ID    with --latest: only this provider\n"
       "  --out FILE       write the Markdown to FILE instead of standard output\n"
       "  --no-redact      keep secrets in this handoff (they are redacted by default)\n",
       {"--repo", "--provider", "--out", "--db"},
       {"--latest", "--no-redact"},
       1},
      {"search",
       "Usage: tessera search QUERY [--repo NAME] [--limit N] [--json] [--db PATH]\n"
       "\n"
       "Searches every stored message and conversation title, best match first.\n"
       "Words are matched as typed; \"quoted words\" as a phrase. Put -- before a\n"
       "query that starts with -.\n"
       "\n"
       "  --repo NAME   only this repository (`.`: the current folder's)\n"
       "  --limit N     at most N hits, 1 to 100 (default 20)\n"
       "  --json        one JSON object per hit and line\n",
       {"--repo", "--limit", "--db"},
       {"--json"},
       1},
      {"conversations",
       "Usage: tessera conversations [--repo NAME] [--limit N] [--json] [--db PATH]\n"
       "\n"
       "Lists the stored conversations, the most recent message first.\n"
       "\n"
       "  --repo NAME   only this repository (`.`: the current folder's)\n"
       "  --limit N     at most N conversations\n"
       "  --json        one JSON object per conversation and line\n",
       {"--repo", "--limit", "--db"},
       {"--json"},
       0},
      {"providers",
       "Usage: tessera providers [--json] [--db PATH]\n"
       "\n"
       "Lists the providers with their conversation and token figures.\n"
       "\n"
       "  --json   one JSON object per provider and line\n",
       {"--db"},
       {"--json"},
       0},
      {"sync",
       "Usage: tessera sync [PROVIDER_ID] [--db PATH]\n"
       "\n"
       "Imports what is new in the provider's folder, or in the folder of every\n"
       "provider that has one.\n",
       {"--db"},
       {},
       1},
  };
  return kCommands;
}

// Names must match exactly, case included; null means there is no such command.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// What Parse() found on the command line. The transparent std::less<> lets both containers be
// searched with a string_view without building a string first.
struct Arguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> switches;
  bool help = false;

  // Tells an absent option from an empty one: without --repo there is no value, with "--repo=" the
  // value is "".
  std::optional<std::string> Value(std::string_view name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool Has(std::string_view name) const { return switches.contains(name); }
};

// The failure a command reports, with its exit status.
struct Failure {
  // A full sentence without program name or line end; Report() adds both.
  std::string sentence;
  int status = kExitFailure;
};

template <typename T>
using Outcome = std::expected<T, Failure>;

// For a command line that cannot be carried out as written; Failed() is for work that was tried
// and went wrong. The two differ in exit status, which scripts can test.
std::unexpected<Failure> UsageError(std::string sentence) {
  return std::unexpected(Failure{std::move(sentence), kExitUsage});
}
std::unexpected<Failure> Failed(std::string sentence) {
  return std::unexpected(Failure{std::move(sentence), kExitFailure});
}

// Sorts the words into positionals, options with values and switches, in one pass. It starts at 2
// because argv[0] is the program and argv[1] the command. Options and positionals may be mixed:
// "search --limit 5 word --json" gives the positional "word", the value 5 and the switch.
Outcome<Arguments> Parse(const CommandInfo& command, int argc, char** argv) {
  Arguments parsed;
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view word = argv[i];
    // The size test comes first, so word[0] is not read from an empty argument. It also makes a
    // lone "-" a positional.
    if (options_done || word.size() < 2 || word[0] != '-') {
      parsed.positionals.emplace_back(word);
      continue;
    }
    // From here on each word is a positional, even "--help"; this is how a query such as "-x" can
    // be given.
    if (word == "--") {
      options_done = true;
      continue;
    }
    if (word == "--help" || word == "-h") {
      parsed.help = true;
      continue;
    }
    std::string_view name = word;
    std::optional<std::string> inline_value;
    // Cut at the first "=", so "--repo=a=b" sets --repo to "a=b".
    if (size_t equals = word.find('='); equals != std::string_view::npos) {
      name = word.substr(0, equals);
      inline_value = std::string(word.substr(equals + 1));
    }
    // A switch written with a value, such as "--json=1", does not pass here and ends as an unknown
    // option below.
    if (command.switches.contains(name) && !inline_value) {
      parsed.switches.emplace(name);
    } else if (command.valued.contains(name)) {
      if (!inline_value) {
        if (i + 1 >= argc) return UsageError(fmt::format("{} needs a value.", name));
        // Takes the next word whatever it looks like, also one that starts with "-", and moves `i`
        // past it so that it is not read again as a word of its own.
        inline_value = argv[++i];
      }
      // Assignment, not insertion: of two values for one option the later wins.
      parsed.values[std::string(name)] = *inline_value;
    } else {
      return UsageError(fmt::format("tessera {} has no option {}.", command.name, name));
    }
  }
  // Asking for help goes before the count, so "sync a b --help" still prints the help text.
  if (!parsed.help && parsed.positionals.size() > command.max_positionals) {
    return UsageError(fmt::format("tessera {} takes {} argument{}, not {}.", command.name,
                                  command.max_positionals == 0 ? "no" : "one",
                                  command.max_positionals == 1 ? "" : "s",
                                  parsed.positionals.size()));
  }
  return parsed;
}

// `fallback` is returned unchecked and may lie outside the range a user can type; RunConversations
// relies on this by passing 0, which cannot be typed, for "no --limit given".
Outcome<int64_t> ParseLimit(const Arguments& arguments, int64_t fallback, int64_t most) {
  auto text = arguments.Value("--limit");
  if (!text) return fallback;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be the number: from_chars stops at the "x" of "20x" without an error, and
  // comparing `end` catches that. Empty text, a leading space or "+" and a number too large for
  // int64 come back as errors.
  if (error != std::errc() || end != text->data() + text->size() || value < 1 || value > most) {
    return UsageError(fmt::format("--limit must be a whole number from 1 to {}.", most));
  }
  return value;
}

// The path is kept beside the open store because RunHandoff derives the export folder from it.
struct OpenedStore {
  std::string path;
  std::unique_ptr<db::Store> store;
};

Outcome<OpenedStore> Open(const Arguments& arguments) {
  auto path = ResolveStorePath(arguments.Value("--db"));
  if (!path) return Failed(path.error().message);
  auto store = OpenStore(*path);
  if (!store) return Failed(store.error().message);
  return OpenedStore{*path, std::move(*store)};
}

// Written by length, so the text needs no terminating zero.
void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A JSON value on a line of its own.
Outcome<void> PrintJsonLine(base::JsonWriter writer) {
  auto text = std::move(writer).Take();
  if (!text) return Failed(fmt::format("Cannot write JSON: {}.", text.error().message));
  Print(*text + "\n");
  return {};
}

// A zero instant is shown as "-", which keeps the columns of a line in place.
std::string WhenText(const base::Instant& instant) {
  return instant.IsZero() ? std::string("-") : base::FormatRfc3339Seconds(instant);
}

// A snippet for a terminal: matched words bold when standard output is one,
// the bare words otherwise.
std::string ShownSnippet(std::string_view snippet, bool terminal) {
  std::string shown;
  while (!snippet.empty()) {
    // The marks are tested before single characters; otherwise their bytes would be copied into
    // the output as text.
    if (snippet.starts_with(search::kMarkStart)) {
      if (terminal) shown += "\x1b[1m";
      snippet.remove_prefix(search::kMarkStart.size());
    } else if (snippet.starts_with(search::kMarkEnd)) {
      if (terminal) shown += "\x1b[0m";
      snippet.remove_prefix(search::kMarkEnd.size());
    } else {
      const char c = snippet.front();
      // Line breaks and tabs become spaces so that a snippet stays on its one line; "\r\n" gives
      // two spaces. Other bytes are copied as they are, which leaves multi-byte UTF-8 characters
      // whole.
      shown += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
      snippet.remove_prefix(1);
    }
  }
  return shown;
}

Outcome<void> RunHandoff(const Arguments& arguments) {
  const bool latest = arguments.Has("--latest");
  // True in both wrong cases: --latest with an id (true, true) and neither of them (false, false).
  if (latest == !arguments.positionals.empty()) {
    return UsageError("Give a conversation id or --latest, not both or neither.");
  }
  // With an id the conversation is already settled, so the filters would have no effect; they are
  // refused rather than ignored.
  if (!latest && (arguments.Value("--repo") || arguments.Value("--provider"))) {
    return UsageError("--repo and --provider choose among conversations with --latest only.");
  }
  auto opened = Open(arguments);
  if (!opened) return std::unexpected(opened.error());
  std::string conversation_id;
  if (latest) {
    ConversationFilter filter{ResolveRepos(arguments.Value("--repo").value_or("")),
                              arguments.Value("--provider").value_or(""), 0};
    auto conversation = LatestConversation(*opened->store, filter);
    if (!conversation) return Failed(conversation.error().message);
    conversation_id = conversation->id;
  } else {
    conversation_id = arguments.positionals.front();
  }
  compression::Init();
  // Publishing comes before any output, so a failure to write FILE below leaves a handoff that is
  // already published. The store's own folder is passed along because the export file goes beside
  // the store.
  auto published =
      PublishHandoff(*opened->store, conversation_id, importer::DirName(opened->path),
                     NoRedactionIf(arguments.Has("--no-redact")));
  if (!published) return Failed(published.error().message);
  if (auto out = arguments.Value("--out")) {
    std::FILE* file = std::fopen(out->c_str(), "wb");
    // A file that could not be opened makes this false without calling fwrite; a short write makes
    // it false as well.
    const bool written = file != nullptr &&
                         std::fwrite(published->markdown.data(), 1, published->markdown.size(),
                                     file) == published->markdown.size();
    // Output is buffered, so a full disk may show up no earlier than when fclose writes out the
    // rest; its result therefore counts as much as that of fwrite.
    if (file != nullptr && std::fclose(file) != 0) return Failed(fmt::format("Cannot write {}.", *out));
    if (!written) return Failed(fmt::format("Cannot write {}.", *out));
  } else {
    Print(published->markdown);
  }
  // Goes to standard error so that standard output holds the Markdown and nothing else.
  std::fputs(fmt::format("Handoff {} of {}: {}\n", published->handoff.id, conversation_id,
                         TokenFigures(published->handoff))
                 .c_str(),
             stderr);
  return {};
}

Outcome<void> RunSearch(const Arguments& arguments) {
  // A query of nothing but white space is refused like a missing one, before the store is opened.
  if (arguments.positionals.empty() ||
      arguments.positionals.front().find_first_not_of(" \t\r\n") == std::string::npos) {
    return UsageError("Give the words to search for.");
  }
  // The help text gives the default and the maximum in figures, so it has to be changed together
  // with these constants.
  auto limit = ParseLimit(arguments, search::kDefaultLimit, search::kMaxLimit);
  if (!limit) return std::unexpected(limit.error());
  auto opened = Open(arguments);
  if (!opened) return std::unexpected(opened.error());
  search::SearchRequest request;
  request.query = arguments.positionals.front();
  request.limit = *limit;
  auto found = SearchRepos(*opened->store, request,
                           ResolveRepos(arguments.Value("--repo").value_or("")));
  if (!found) {
    std::string sentence = found.error().message;
    // A message about invalid input is about the user's query and is shown as it stands; other
    // errors get a few words saying what failed.
    if (found.error().kind != base::ErrorKind::kInvalidInput) {
      sentence = fmt::format("Search failed: {}.", sentence);
    }
    return Failed(sentence);
  }
  const bool json = arguments.Has("--json");
  // Asks about standard output alone: piped into a file or another program, the snippets carry no
  // escape codes, even when standard error is still a terminal.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  for (const search::Hit& hit : found->hits) {
    if (json) {
      base::JsonWriter writer;
      search::WriteJson(writer, hit, false);
      // Stops at the first hit that cannot be written; lines printed before it stay printed.
      if (auto printed = PrintJsonLine(std::move(writer)); !printed) return printed;
      continue;
    }
    Print(fmt::format("{}  {}  {}  {}  {}\n    {}\n", hit.conversation_id,
                      hit.repo.empty() ? "-" : hit.repo, hit.role.empty() ? "title" : hit.role,
                      WhenText(hit.timestamp), hit.conversation_title,
                      ShownSnippet(hit.snippet, terminal)));
  }
  if (!json) {
    // The total can exceed the hits listed when the limit cut them off, as in "20 of 57 hits".
    // With --json this line is left out.
    std::fputs(fmt::format("{} of {} hits\n", found->hits.size(), found->total).c_str(), stderr);
  }
  return {};
}

Outcome<void> RunConversations(const Arguments& arguments) {
  auto limit = ParseLimit(arguments, 0, INT64_MAX);
  if (!limit) return std::unexpected(limit.error());
  auto opened = Open(arguments);
  if (!opened) return std::unexpected(opened.error());
  ConversationFilter filter{ResolveRepos(arguments.Value("--repo").value_or("")), "", *limit};
  auto listed = ListConversations(*opened->store, filter);
  if (!listed) return Failed(listed.error().message);
  for (db::Conversation& conversation : *listed) {
    // Worked out at listing time by looking at the disk, so it must be set before the record is
    // written. A conversation without a source file does not count as gone, since there is nothing
    // to look for.
    conversation.source_gone =
        !conversation.source_file.empty() && !importer::MayExist(conversation.source_file);
    if (arguments.Has("--json")) {
      base::JsonWriter writer;
      db::WriteJson(writer, conversation);
      if (auto printed = PrintJsonLine(std::move(writer)); !printed) return printed;
      continue;
    }
    Print(fmt::format("{}  {}  {}  {} messages  {}  {}\n", conversation.id,
                      conversation.provider_id, conversation.repo.empty() ? "-" : conversation.repo,
                      conversation.message_count, WhenText(conversation.last_message_at),
                      conversation.title));
  }
  return {};
}

Outcome<void> RunProviders(const Arguments& arguments) {
  auto opened = Open(arguments);
  if (!opened) return std::unexpected(opened.error());
  auto stats = db::GetProviderStats(*opened->store);
  if (!stats) return Failed(fmt::format("Cannot read the providers: {}.", stats.error().message));
  // Providers without a folder are listed too, with "-" in the last column; RunSync passes over
  // these same providers.
  for (const db::ProviderStats& entry : *stats) {
    if (arguments.Has("--json")) {
      base::JsonWriter writer;
      db::WriteJson(writer, entry);
      if (auto printed = PrintJsonLine(std::move(writer)); !printed) return printed;
      continue;
    }
    Print(fmt::format("{}  {}  {}  {} conversations  {} tokens  {}\n", entry.provider.id,
                      entry.provider.display_name, entry.provider.provider_type, entry.chat_count,
                      entry.total_tokens,
                      entry.provider.config_dir.empty() ? "-" : entry.provider.config_dir));
  }
  return {};
}

// One provider's sync, as the API's sync endpoint runs it.
Outcome<void> SyncOne(db::Store& store, const db::Provider& provider) {
  // Reached with an empty folder when the user named the provider; a sync of all providers skips
  // such entries before calling this.
  if (provider.config_dir.empty()) {
    return Failed(fmt::format("Provider {} has no folder to sync.", provider.id));
  }
  auto folder = importer::ResolveImportFolder(provider.config_dir);
  if (!folder) {
    return Failed(fmt::format("Cannot sync {}: {}.", provider.id, folder.error().message));
  }
  auto imported = importer::ImportProvider(store, *folder, provider);
  if (!imported) {
    return Failed(fmt::format("Cannot sync {}: {}.", provider.id, imported.error().message));
  }
  // New sessions apart from grown ones, as the dashboard's sync line tells them.
  std::string failed = imported->failed > 0 ? fmt::format(", {} failed", imported->failed) : "";
  Print(fmt::format("{}: {} new sessions, {} updated{} from {} ({})\n", provider.id,
                    imported->imported, imported->updated, failed, imported->path,
                    importer::KindName(imported->kind)));
  return {};
}

Outcome<void> RunSync(const Arguments& arguments) {
  auto opened = Open(arguments);
  if (!opened) return std::unexpected(opened.error());
  db::Store& store = *opened->store;
  if (!arguments.positionals.empty()) {
    auto provider = db::GetProvider(store, arguments.positionals.front());
    if (!provider) {
      return Failed(fmt::format("No provider has the id {}.", arguments.positionals.front()));
    }
    return SyncOne(store, *provider);
  }
  auto providers = db::GetProviders(store);
  if (!providers) {
    return Failed(fmt::format("Cannot read the providers: {}.", providers.error().message));
  }
  // Every provider is tried; the first failure is the answer.
  std::optional<Failure> first_failure;
  for (const db::Provider& provider : *providers) {
    if (provider.config_dir.empty()) continue;
    // SyncOne prints its own line on success, so providers after a failed one still import and
    // report. Sentences of later failures are dropped.
    if (auto synced = SyncOne(store, provider); !synced && !first_failure) {
      first_failure = synced.error();
    }
  }
  if (first_failure) return std::unexpected(*first_failure);
  return {};
}

int Report(const Failure& failure) {
  std::fputs(fmt::format("tessera: {}\n", failure.sentence).c_str(), stderr);
  return failure.status;
}

}  // namespace

// Returns the exit status of the process. Help and version are answered before the command table
// is consulted, so they need neither a command nor a store.
int Run(int argc, char** argv) {
  if (argc < 2) return Serve();
  std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    Print(kUsage);
    return 0;
  }
  if (word == "--version" || word == "-V") {
    Print(fmt::format("tessera {}\n", kVersion));
    return 0;
  }
  const CommandInfo* command = FindCommand(word);
  if (command == nullptr) {
    return Report({fmt::format("{} is not a command; see tessera --help.", word), kExitUsage});
  }
  // Parsed even for serve, so "serve --help" prints help and an unknown option is refused instead
  // of starting the service.
  auto arguments = Parse(*command, argc, argv);
  if (!arguments) return Report(arguments.error());
  if (arguments->help) {
    Print(command->help);
    return 0;
  }
  // Starts out as success, and the names below must cover the table: a command entered in
  // Commands() without a line here would do nothing and exit with 0.
  Outcome<void> done;
  if (command->name == "serve") return Serve();
  if (command->name == "handoff") done = RunHandoff(*arguments);
  if (command->name == "search") done = RunSearch(*arguments);
  if (command->name == "conversations") done = RunConversations(*arguments);
  if (command->name == "providers") done = RunProviders(*arguments);
  if (command->name == "sync") done = RunSync(*arguments);
  if (!done) return Report(done.error());
  // Standard output is buffered, so a closed pipe or full disk may be noticed no earlier than
  // here. Without this check the command could report success for output that was lost.
  if (std::fflush(stdout) != 0) return Report({"Cannot write to standard output."});
  return 0;
}

}  // namespace tessera::cli
