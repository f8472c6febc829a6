/*
 * Finds and opens the store, selects conversations from it, searches it and publishes handoffs,
 * turning the failures of the lower layers into sentences a user can read. A caller first gets a
 * path from ResolveStorePath, opens it with OpenStore, and passes the resulting store to the other
 * functions. A repository text becomes a list of names through ResolveRepos, and that list serves
 * both the conversation filter and SearchRepos. Nothing is kept between calls: what lasts is in
 * the store, apart from the exported handoff file.
 */
#include "cli/operations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/home.h"
#include "db/queries.h"
#include "handoff/export_file.h"
#include "handoff/generator.h"
#include "importer/paths.h"

namespace tessera::cli {
namespace {

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// An unset variable and one set to nothing both give an empty string, so callers need a single
// test. The value is copied because getenv's pointer may not survive a later change to the
// environment.
std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The two conditions must both hold, and an empty one accepts everything. With repos {"app",
// "-srv-app"} a conversation in either passes, provided its provider also fits.
bool Matches(const db::Conversation& conversation, const ConversationFilter& filter) {
  if (!filter.repos.empty() &&
      std::ranges::find(filter.repos, conversation.repo) == filter.repos.end()) {
    return false;
  }
  return filter.provider_id.empty() || conversation.provider_id == filter.provider_id;
}

// Turns "/srv/my_app" into "-srv-my-app". The ranges are spelled out instead of using isalnum,
// whose answer depends on the locale. Different folders can share a name: "/srv/my-app" gives the
// same text.
std::string ClaudeProjectName(std::string_view absolute_folder) {
  std::string name(absolute_folder);
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) c = '-';
  }
  return name;
}

}  // namespace

std::string ServiceDataFolder() {
  std::string data_home = EnvValue("XDG_DATA_HOME");
  // The base directory rules ignore a relative value.
  if (data_home.empty() || data_home[0] != '/') {
    data_home = importer::JoinPath(base::UserHomeFolder(), ".local/share");
  }
  return importer::JoinPath(data_home, "tessera");
}

base::Result<std::string> ResolveStorePath(const std::optional<std::string>& flag) {
  if (flag) {
    // A missing file ends the search here instead of falling through to the next place, so a
    // mistyped path can't quietly select another store.
    if (!FileExists(*flag)) return base::Fail(fmt::format("No store at {} (--db).", *flag));
    return *flag;
  }
  // An empty TESSERA_DB counts as unset and the search goes on.
  if (std::string from_env = EnvValue("TESSERA_DB"); !from_env.empty()) {
    if (!FileExists(from_env)) return base::Fail(fmt::format("No store at {} (TESSERA_DB).", from_env));
    return from_env;
  }
  std::string installed = importer::JoinPath(ServiceDataFolder(), std::string(kStoreFile));
  if (FileExists(installed)) return installed;
  if (FileExists(std::string(kStoreFile))) return std::string(kStoreFile);
  return base::Fail(fmt::format(
      "No store found: pass --db PATH, set TESSERA_DB, or run the service once ({} or ./{}).",
      installed, kStoreFile));
}

base::Result<std::unique_ptr<db::Store>> OpenStore(const std::string& path) {
  auto store = db::Connect(path, /*announce=*/false);
  if (!store) return base::Fail(fmt::format("Cannot open the store {}: {}.", path, store.error().message));
  return store;
}

std::string RepoOfFolder(std::string_view folder) {
  // If the absolute path can't be worked out, the cleaned text as given is used, so a name still
  // comes back instead of an error.
  auto absolute = importer::AbsolutePath(folder);
  return importer::RepoFromCwd(absolute ? *absolute : importer::CleanPath(folder));
}

std::vector<std::string> ResolveRepos(std::string_view repo) {
  if (repo.empty()) return {};
  if (repo != ".") return {std::string(repo)};
  // In "/srv/my_app" the answer is {"my_app", "-srv-my-app"}, and callers must accept a
  // conversation under either name. Without a readable working folder only the first form can be
  // attempted.
  auto here = importer::AbsolutePath(".");
  if (!here) return {RepoOfFolder(".")};
  return {importer::RepoFromCwd(*here), ClaudeProjectName(*here)};
}

base::Result<search::SearchResult> SearchRepos(db::Store& store, search::SearchRequest request,
                                               const std::vector<std::string>& repos) {
  // With one repository or none, a single search already has the right order, limit and total, so
  // its result is returned unmerged.
  if (repos.size() <= 1) {
    request.repo = repos.empty() ? std::string() : repos.front();
    return search::Search(store, request);
  }
  search::SearchResult merged;
  for (const std::string& repo : repos) {
    request.repo = repo;
    auto found = search::Search(store, request);
    // One failed repository fails the whole search; hits gathered so far are dropped instead of
    // being passed off as complete.
    if (!found) return found;
    merged.total += found->total;
    // Each search runs with the full limit, since the best hits may all lie in one repository.
    // With a limit of 10, lists of 8 and 7 hits merge to 15 and are cut to 10, while the total
    // keeps counting what the cut removes.
    for (search::Hit& hit : found->hits) merged.hits.push_back(std::move(hit));
  }
  // Each list arrives separately, so the joined list needs sorting by score. The stable sort keeps
  // hits with equal scores in the order of `repos` and, within one repository, in the order the
  // search gave.
  std::ranges::stable_sort(merged.hits, [](const search::Hit& a, const search::Hit& b) {
    return a.score > b.score;
  });
  if (static_cast<int64_t>(merged.hits.size()) > request.limit) {
    merged.hits.resize(static_cast<size_t>(request.limit));
  }
  return merged;
}

base::Result<std::vector<db::Conversation>> ListConversations(db::Store& store,
                                                              const ConversationFilter& filter) {
  // A provider narrows the query itself; repositories are compared afterwards in Matches.
  auto all = filter.provider_id.empty() ? db::GetConversations(store)
                                        : db::GetConversationsByProvider(store, filter.provider_id);
  if (!all) return base::Fail(fmt::format("Cannot read the conversations: {}.", all.error().message));
  std::vector<db::Conversation> chosen;
  for (db::Conversation& conversation : *all) {
    // The limit counts chosen conversations, not rows read, so it can't be applied before the
    // repository test. With a limit of 2 and matches at rows 1, 4 and 6, rows 1 and 4 are
    // returned.
    if (filter.limit > 0 && static_cast<int64_t>(chosen.size()) >= filter.limit) break;
    if (Matches(conversation, filter)) chosen.push_back(std::move(conversation));
  }
  return chosen;
}

base::Result<db::Conversation> LatestConversation(db::Store& store,
                                                  const ConversationFilter& filter) {
  ConversationFilter every = filter;
  // A limit would cut the list in its text order and could drop the conversation that is newest by
  // instant.
  every.limit = 0;
  auto listed = ListConversations(store, every);
  if (!listed) return std::unexpected(listed.error());
  // Stored times keep their zones, so the newest is found by instant, not
  // by the list's text order.
  auto newest = std::max_element(
      listed->begin(), listed->end(), [](const db::Conversation& a, const db::Conversation& b) {
        // Whole seconds decide first and nanoseconds only break a tie. If both are equal,
        // max_element keeps the conversation that came first in the list.
        if (a.last_message_at.unix_seconds != b.last_message_at.unix_seconds) {
          return a.last_message_at.unix_seconds < b.last_message_at.unix_seconds;
        }
        return a.last_message_at.nanos < b.last_message_at.nanos;
      });
  if (newest == listed->end()) {
    std::string scope;
    if (!filter.repos.empty()) scope += fmt::format(" in repository {}", fmt::join(filter.repos, " or "));
    if (!filter.provider_id.empty()) scope += fmt::format(" from provider {}", filter.provider_id);
    return base::Fail(fmt::format("No conversation found{}.", scope));
  }
  return std::move(*newest);
}

handoff::GenerateOptions NoRedactionIf(bool keep_secrets) {
  handoff::GenerateOptions options;
  if (keep_secrets) options.redact = false;
  return options;
}

base::Result<PublishedHandoff> PublishHandoff(db::Store& store, std::string_view conversation_id,
                                              const std::string& export_folder,
                                              handoff::GenerateOptions options) {
  auto handoff = handoff::Generator(store).Generate(conversation_id, options);
  if (!handoff) {
    // An unknown id gets its own error kind, so a caller can tell a bad argument from a generation
    // that failed.
    if (handoff.error().kind == base::ErrorKind::kNoRows) {
      return base::Fail(fmt::format("No conversation has the id {}.", conversation_id),
                        base::ErrorKind::kInvalidInput);
    }
    return base::Fail(fmt::format("Cannot generate the handoff: {}.", handoff.error().message));
  }
  // The API's generate without a target provider leaves it empty.
  handoff->to_provider_id.clear();
  // Storing comes before the export, so a handoff that could not be stored never replaces the
  // exported file.
  if (auto stored = db::InsertHandoff(store, *handoff); !stored) {
    return base::Fail(fmt::format("Cannot store the handoff: {}.", stored.error().message));
  }
  PublishedHandoff published{std::move(*handoff), {}};
  // The text is taken from `published.handoff` because the local handoff was moved from just
  // above.
  published.markdown = handoff::HandoffText(published.handoff.summary);
  // As in the API, the export is a convenience copy.
  (void)handoff::WriteWholeFile(
      importer::JoinPath(export_folder, std::string(handoff::kHandoffExportFile)),
      published.markdown);
  return published;
}

std::string TokenFigures(const db::Handoff& handoff) {
  // The ratio is the handoff's own field, not recomputed from the counts, and is rounded to two
  // decimals: 0.256 shows as 0.26.
  return fmt::format("{} tokens -> {} tokens (stage 1: {}), ratio {:.2f}", handoff.original_tokens,
                     handoff.final_tokens, handoff.stage1_tokens, handoff.compression_ratio);
}

}  // namespace tessera::cli
