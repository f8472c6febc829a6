#pragma once
// A read-only file tree read from one in-memory blob, the form in which the
// dashboard's built files are linked into the executable. Blob layout (little
// endian): "TSRF", u32 file count, then per file u32 name length, the name
// ("/"-separated, no leading "/"), u64 size and the content bytes.
//
// A FileTree does not copy the blob: names and contents are views into it,
// so the blob must outlive every tree made from it (the compiled-in blob
// lives for the whole process). A tree is immutable and safe to read from
// any number of threads.

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/result.h"

namespace tessera::api {

class FileTree {
 public:
  // An empty tree: only the root folder exists.
  FileTree() = default;

  // Reads a blob. Fails with "file tree: ..." when it is truncated, does not
  // begin with "TSRF", or names a file twice.
  [[nodiscard]] static base::Result<FileTree> Parse(std::string_view blob);

  // Content of the file at `path` ("assets/app.js"; names match exactly,
  // including case); nullopt when no file has that name.
  std::optional<std::string_view> File(std::string_view path) const;
  // Whether `path` is a folder: "" is the root, which always exists; any
  // other folder exists because some file lies below it.
  bool IsFolder(std::string_view path) const;

  // The part of the tree below `folder` ("dashboard/dist"), with names
  // relative to it. A folder that does not exist gives an empty tree.
  FileTree Sub(std::string_view folder) const;

  size_t FileCount() const { return files_.size(); }

 private:
  void AddFile(std::string_view name, std::string_view content);

  std::map<std::string_view, std::string_view> files_;
  std::set<std::string_view> folders_;
};

// The dashboard's files as compiled into this executable, rooted at the top
// of the packed tree (the dashboard lies under "dashboard/dist"). Reads
// nothing from disk. Fails only when the linked blob is damaged.
[[nodiscard]] base::Result<FileTree> CompiledDashboardFiles();

}  // namespace tessera::api
