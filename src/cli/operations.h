#pragma once
// What the command line and the MCP server do over the store, in one place so
// both answer alike and alike with the API: finding the store, picking
// conversations, generating and storing a handoff.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/store.h"
#include "handoff/generator.h"
#include "search/search.h"

namespace tessera::cli {

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kStoreFile = "tessera.db";

// Where to look for the store, first match wins: the --db flag, TESSERA_DB,
// the installed service's data folder ($XDG_DATA_HOME/tessera, else
// ~/.local/share/tessera) when it holds a store, then ./tessera.db. A path
// given by flag or variable must name an existing file: a typo must not
// create an empty store somewhere. Fails with a sentence naming what is
// missing.
[[nodiscard]] base::Result<std::string> ResolveStorePath(const std::optional<std::string>& flag);

// The data folder of the installed service: $XDG_DATA_HOME/tessera when that
// variable holds an absolute path, else ~/.local/share/tessera.
[[nodiscard]] std::string ServiceDataFolder();

// Opens the store at `path` (the same pool, locking and busy wait as the
// service), with the failure as one sentence.
[[nodiscard]] base::Result<std::unique_ptr<db::Store>> OpenStore(const std::string& path);

// The repository name of a folder by the importers' rule (its last element).
// "." names the working folder.
[[nodiscard]] std::string RepoOfFolder(std::string_view folder);

// The repository names a user's repository text stands for. "." is the
// working folder, which the importers name two ways: by its last element
// (Codex, Gemini CLI, Antigravity) and as Claude Code names its project
// folder (the absolute path with every character but ASCII letters and digits
// turned into "-"). Empty text gives no names (every repository); any other
// text is one name, as it is.
[[nodiscard]] std::vector<std::string> ResolveRepos(std::string_view repo);

struct ConversationFilter {
  std::vector<std::string> repos;  // empty: every repository; else any of these
  std::string provider_id;         // empty: every provider
  int64_t limit = 0;               // 0: no limit
};

// search::Search over each of the repositories (once when there are none),
// the hits merged best first and cut to the request's limit; the total is
// the sum. Fails as search::Search does.
[[nodiscard]] base::Result<search::SearchResult> SearchRepos(db::Store& store,
                                                             search::SearchRequest request,
                                                             const std::vector<std::string>& repos);

// The conversations in the API's order (most recent message first), those
// matching the filter only, at most `limit`.
[[nodiscard]] base::Result<std::vector<db::Conversation>> ListConversations(
    db::Store& store, const ConversationFilter& filter);

// The conversation with the newest message within the filter (the limit is
// ignored). Fails with a sentence when none matches.
[[nodiscard]] base::Result<db::Conversation> LatestConversation(db::Store& store,
                                                                const ConversationFilter& filter);

struct PublishedHandoff {
  db::Handoff handoff;   // as stored, with its id
  std::string markdown;  // the text of the generation's answer
};

// Generates the conversation's handoff exactly as the API's generate does
// (no target provider), stores it and replaces handoff_export.md in
// `export_folder`. A failure to write the export file is no failure, as in
// the API. Fails with a sentence for an unknown conversation. Secrets are
// redacted as the stored setting says unless `options` says otherwise.
[[nodiscard]] base::Result<PublishedHandoff> PublishHandoff(
    db::Store& store, std::string_view conversation_id, const std::string& export_folder,
    handoff::GenerateOptions options = {});

// Options that turn redaction off for one handoff when `keep_secrets`, and
// otherwise leave it to the stored setting.
[[nodiscard]] handoff::GenerateOptions NoRedactionIf(bool keep_secrets);

// "1,234 tokens -> 321 tokens (stage 1: 800), ratio 0.26": the figures a
// caller shows beside a handoff.
[[nodiscard]] std::string TokenFigures(const db::Handoff& handoff);

}  // namespace tessera::cli
