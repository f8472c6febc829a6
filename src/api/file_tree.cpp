/*
 * Turns the dashboard blob linked into the executable into a tree that is looked up by path.
 * Parsing walks the blob once from front to back, and a bounds-checked reader ends it at the first
 * field that does not fit. Files enter a tree through one helper that also records their parent
 * folders, so lookups and subtrees work from the stored names without reading the blob's layout
 * again.
 */
#include "api/file_tree.h"

#include <cstdint>
#include <string>

// Linked in by embed_blob() from the packed dashboard/dist folder.
// The blob symbols are named by the build (cmake/EmbedBlob.cmake), not by us.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" const unsigned char tessera_dashboard_blob[];
extern "C" const unsigned char tessera_dashboard_blob_end[];
// NOLINTEND(readability-identifier-naming)

namespace tessera::api {
namespace {

constexpr std::string_view kMagic = "TSRF";

// Reads little-endian fields from the front of a blob, failing instead of
// reading past its end.
class BlobReader {
 public:
  explicit BlobReader(std::string_view blob) : rest_(blob) {}

  // The width must not exceed 8, or the shift would leave the 64-bit value. The bytes 2C 01 00 00
  // give 44 + 1 * 256 = 300. The cast to unsigned char keeps a byte of 0x80 or more from being
  // sign-extended into the higher bits.
  std::optional<uint64_t> Number(size_t width) {
    if (rest_.size() < width) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(width);
    return value;
  }

  std::optional<std::string_view> Bytes(uint64_t count) {
    if (rest_.size() < count) return std::nullopt;
    std::string_view bytes = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return bytes;
  }

 private:
  std::string_view rest_;
};

}  // namespace

base::Result<FileTree> FileTree::Parse(std::string_view blob) {
  BlobReader reader(blob);
  auto magic = reader.Bytes(kMagic.size());
  if (!magic || *magic != kMagic) return base::Fail("file tree: bad magic");
  auto count = reader.Number(4);
  if (!count) return base::Fail("file tree: truncated");
  FileTree tree;
  for (uint64_t i = 0; i < *count; ++i) {
    // A field that cannot be read makes the later ones in the chain absent too, so the one check
    // on content covers all four reads.
    auto name_size = reader.Number(4);
    auto name = name_size ? reader.Bytes(*name_size) : std::nullopt;
    auto size = name ? reader.Number(8) : std::nullopt;
    auto content = size ? reader.Bytes(*size) : std::nullopt;
    if (!content) return base::Fail("file tree: truncated");
    // Must come before AddFile, whose emplace would silently keep the earlier entry.
    if (tree.files_.contains(*name)) return base::Fail("file tree: duplicate file " + std::string(*name));
    tree.AddFile(*name, *content);
  }
  return tree;
}

void FileTree::AddFile(std::string_view name, std::string_view content) {
  files_.emplace(name, content);
  // The name assets/js/app.js records the folders assets and assets/js.
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    folders_.insert(name.substr(0, slash));
  }
}

std::optional<std::string_view> FileTree::File(std::string_view path) const {
  auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool FileTree::IsFolder(std::string_view path) const {
  return path.empty() || folders_.contains(path);
}

FileTree FileTree::Sub(std::string_view folder) const {
  FileTree sub;
  if (folder.empty()) return *this;
  // The slash keeps the folder dist from matching dist2/a.js. The map is sorted, so names with
  // this prefix lie together and the loop can stop at the first one without it.
  std::string prefix = std::string(folder) + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    // The name views point into the blob, so the shortened view stays valid.
    sub.AddFile(it->first.substr(prefix.size()), it->second);
  }
  return sub;
}

base::Result<FileTree> CompiledDashboardFiles() {
  const auto* begin = reinterpret_cast<const char*>(tessera_dashboard_blob);
  const auto* end = reinterpret_cast<const char*>(tessera_dashboard_blob_end);
  return FileTree::Parse(std::string_view(begin, static_cast<size_t>(end - begin)));
}

}  // namespace tessera::api
