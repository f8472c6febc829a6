/*
 * Handles paths at two levels: as plain text, and against the file system. CleanPath works on text
 * alone and underlies JoinPath, AbsolutePath, BaseName and DirName. ListFolder supplies the sorted
 * entries both to the recursive walk behind FindFiles and to the element-by-element matching
 * behind GlobAny. Links are followed for a search's starting folder and for glob elements before
 * the last, but not during the walk.
 */
#include "importer/paths.h"

#include <dirent.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/home.h"
#include "importer/text.h"

namespace tessera::importer {
namespace {

constexpr std::string_view kFolderEmoji = "\xF0\x9F\x93\x82";  // U+1F4C2

bool IsSkippedFolder(std::string_view name) {
  const std::string lower = ToLower(name);
  return lower == "node_modules" || lower == ".git";
}

void Walk(const std::string& folder, const std::function<bool(const std::string&)>& test,
          std::vector<std::string>& found) {
  // A folder that cannot be read is passed over, like any unreadable entry.
  const base::Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    std::string path = JoinPath(folder, entry.name);
    // A link to a folder counts as a non-folder, so it is offered to test but not entered. That
    // keeps a link pointing back up the tree from causing endless recursion.
    if (!entry.is_folder) {
      if (test(path)) found.push_back(std::move(path));
    } else if (!IsSkippedFolder(entry.name)) {
      Walk(path, test, found);
    }
  }
}

// The backslash is included because fnmatch treats it as an escape, so such an element cannot be
// looked up literally.
bool HasGlobMeta(std::string_view element) {
  return element.find_first_of("*?[\\") != std::string_view::npos;
}

// Handles one element per call and recurses for the rest, stopping at the first full match. For
// {"*", "log.txt"} every folder found by the first element is searched for log.txt until one has
// it. There must be at least one element, which GlobAny checks.
bool GlobFrom(const std::string& folder, const std::string_view* element,
              const std::string_view* last) {
  const bool final = element + 1 == last;
  const auto matches = [&](const std::string& path) {
    return final ? true : (IsDirectory(path) && GlobFrom(path, element + 1, last));
  };
  if (!HasGlobMeta(*element)) {
    const std::string path = JoinPath(folder, *element);
    struct stat status;
    // lstat looks at the link itself, so a dangling link still matches as the last element. An
    // earlier element must also pass IsDirectory, which follows links.
    if (::lstat(path.c_str(), &status) != 0) return false;
    return matches(path);
  }
  if (!IsDirectory(folder)) return false;
  const std::string pattern(*element);
  const base::Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries) return false;
  for (const FolderEntry& entry : *entries) {
    // With no flags set, "*" also matches names starting with a dot.
    if (::fnmatch(pattern.c_str(), entry.name.c_str(), 0) == 0 &&
        matches(JoinPath(folder, entry.name))) {
      return true;
    }
  }
  return false;
}

}  // namespace

base::Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(base::SystemError("open", folder, errno));
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems do not report an entry's type. lstat then settles it without following
    // links, and an entry it cannot examine is listed as a non-folder.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      const std::string full = JoinPath(folder, name);
      is_folder = ::lstat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_folder});
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the order of files found repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// Keeps a stack of elements, where ".." removes the one before it: "a/./b//../c" pushes a and b,
// drops b and ends as "a/c". Links are not consulted, so "link/.." goes away whatever the link
// points to.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    const std::string_view element = path.substr(start, stop - start);
    if (element.empty() || element == ".") {
      // nothing to keep
    } else if (element == "..") {
      // A ".." with nothing to remove is kept in a relative path, so "../../x" stays whole, but
      // dropped at the root, so "/../x" becomes "/x".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else {
      kept.push_back(element);
    }
    start = stop + 1;
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned.push_back('/');
    cleaned.append(kept[i]);
  }
  return cleaned.empty() ? "." : cleaned;
}

base::Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  // Given a null buffer, getcwd allocates one itself, which has to be freed once its text is
  // copied.
  char* working = ::getcwd(nullptr, 0);
  if (working == nullptr) {
    return base::Fail(fmt::format("getwd: {}", std::strerror(errno)));
  }
  std::string joined = std::string(working) + "/" + std::string(path);
  std::free(working);
  return CleanPath(joined);
}

// An absolute b does not replace a: "/a" and "/b" give "/a/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  const std::string cleaned = CleanPath(path);
  if (cleaned == "/") return cleaned;
  const size_t slash = cleaned.rfind('/');
  return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/a" gives "/" and not ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string StemName(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching after the last slash keeps a dot in a folder name from counting. Only one extension
  // goes: "x.jsonl.zst" gives "x.jsonl".
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::optional<std::string> HomeFolder() {
  std::string home = base::UserHomeFolder();
  if (home.empty()) return std::nullopt;
  return home;
}

std::string RepoFromCwd(std::string_view folder) {
  if (folder.empty()) return "codex";
  return BaseName(folder);
}

bool SamePath(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const auto normal = [](std::string_view path) {
    auto absolute = AbsolutePath(path);
    return absolute ? *absolute : CleanPath(path);
  };
  return EqualFold(normal(a), normal(b));
}

bool IsDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ExpandHome(std::string_view text) {
  // A lone "~" and forms such as "~name/x" are left unexpanded.
  if (text.size() < 2 || text[0] != '~' || (text[1] != '/' && text[1] != '\\')) {
    return std::string(text);
  }
  const std::string_view rest = text.substr(2);
  const std::string home = HomeFolder().value_or("");
  // Nothing on either side stays nothing instead of becoming ".".
  if (home.empty() && rest.empty()) return "";
  return JoinPath(home, rest);
}

base::Result<std::string> ResolvePath(std::string_view input) {
  // The emoji is recognised only as the very first bytes; trimming afterwards also removes a space
  // that followed it.
  if (input.starts_with(kFolderEmoji)) input.remove_prefix(kFolderEmoji.size());
  std::string_view text = TrimSpace(input);
  if (text.empty()) return base::Fail("path is required");
  auto absolute = AbsolutePath(ExpandHome(text));
  if (!absolute) return absolute;
  struct stat status;
  if (::stat(absolute->c_str(), &status) != 0) {
    return std::unexpected(base::SystemError("stat", *absolute, errno));
  }
  if (!S_ISDIR(status.st_mode)) return base::Fail("path is not a directory: " + *absolute);
  return absolute;
}

base::Result<std::vector<std::string>> FindFiles(const std::string& root,
                                           const std::function<bool(const std::string&)>& test) {
  std::vector<std::string> found;
  struct stat status;
  // The root is what the user named: a link to a folder is walked like the
  // folder, since resolvePath has already accepted it as one.
  if (::stat(root.c_str(), &status) != 0) return found;
  if (!S_ISDIR(status.st_mode)) {
    if (test(root)) found.push_back(root);
    return found;
  }
  // The skip rule holds for the root too: naming a node_modules folder directly finds nothing.
  if (IsSkippedFolder(BaseName(root))) return found;
  Walk(root, test, found);
  return found;
}

bool GlobAny(const std::string& folder, std::initializer_list<std::string_view> elements) {
  if (elements.size() == 0) return false;
  return GlobFrom(folder, elements.begin(), elements.end());
}

bool MayExist(const std::string& path) {
  struct stat status;
  // Only ENOENT means absent; a refused permission, for example, counts as present. FindOtherFile
  // uses this answer, so a stored file that is merely unreachable is not taken for gone.
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace tessera::importer
