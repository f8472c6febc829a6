#pragma once
// Paths and the file system as the importers see them: lexical cleaning,
// absolute paths against the working directory, the folder a user typed,
// the recursive finder and the layout globs. Stateless; safe to call from any
// thread (they read the process's working directory and HOME).

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessera::importer {

// Lexical cleaning: repeated separators, "." elements and resolvable ".."
// elements removed, no trailing separator; "" gives ".".
std::string CleanPath(std::string_view path);

// The path made absolute against the working directory and cleaned.
base::Result<std::string> AbsolutePath(std::string_view path);

// Joins elements with "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

// Last element of a cleaned path ("/" for the root, "." for "").
std::string BaseName(std::string_view path);
// The path without its last element, cleaned.
std::string DirName(std::string_view path);
// The last element without its extension (the part from its last dot on).
std::string StemName(std::string_view path);

// The user's home folder (see UserHomeFolder), nothing when it is unknown.
std::optional<std::string> HomeFolder();

// Repository name of a working folder: its last element; "codex" for "".
std::string RepoFromCwd(std::string_view folder);

// Whether two paths name the same place: both made absolute (or kept as they
// are when that fails) and cleaned, then compared without regard to letter
// case. False when either is empty.
bool SamePath(std::string_view a, std::string_view b);

// "~/rest" or "~\rest" as the home folder joined with rest, cleaned ("" when
// both are empty; rest alone when the home folder is unknown). Any other text
// is returned exactly as given.
std::string ExpandHome(std::string_view text);

// Whether the path names a folder, following links.
bool IsDirectory(const std::string& path);

// The folder to import from the text a user typed: an opening U+1F4C2 is
// dropped, white space trimmed, "~/" or "~\" expanded, made absolute. Fails
// with "path is required", the platform's error for a path whose status cannot
// be read, or "path is not a directory: <absolute path>".
[[nodiscard]] base::Result<std::string> ResolvePath(std::string_view input);

struct FolderEntry {
  std::string name;
  bool is_folder;  // by the entry itself: a link is never a folder
};

// The entries of a folder in byte order of their names. Fails with
// "open <folder>: <reason>" when the folder cannot be opened.
base::Result<std::vector<FolderEntry>> ListFolder(const std::string& folder);

// Every non-folder below root (depth first, names in byte order) whose full
// path passes test. Links are not followed below the root; folders named
// node_modules or .git (any letter case) are not entered; unreadable entries
// and a missing root are passed over. Never fails as things stand, but keeps
// the error channel for the walk itself.
base::Result<std::vector<std::string>> FindFiles(const std::string& root,
                                           const std::function<bool(const std::string&)>& test);

// Whether anything matches folder joined with the glob elements (each a
// pattern for one path element, letter case counts). The folder itself is
// taken literally; every element but the last must be a folder.
bool GlobAny(const std::string& folder, std::initializer_list<std::string_view> elements);

// Whether a file with this path exists; any other status answer counts as
// existing.
bool MayExist(const std::string& path);

}  // namespace tessera::importer
