/*
 * Checks the packed file tree: lookup by name, views of a subfolder, refusal of damaged input, and
 * the dashboard compiled into the program. Apart from that last one, the blobs come from PackTree,
 * so a test can cut or overwrite bytes at known places.
 */
#include "api/file_tree.h"

#include <gtest/gtest.h>

#include "api_test_support.h"

namespace tessera::api {
namespace {

using testing::PackTree;

// Folders are not stored in the blob; "a" and "a/b" exist only because file names run through
// them. Lookups are case-sensitive and take no leading or trailing slash.
TEST(FileTreeTest, LooksUpFilesAndFoldersByExactName) {
  std::string blob = PackTree({{"a/b/c.txt", "abc"}, {"a/d.txt", ""}, {"top", "t"}});
  base::Result<FileTree> tree = FileTree::Parse(blob);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(tree->FileCount(), 3u);
  EXPECT_EQ(tree->File("a/b/c.txt"), "abc");
  EXPECT_EQ(tree->File("a/d.txt"), "");
  EXPECT_FALSE(tree->File("A/D.txt"));
  EXPECT_FALSE(tree->File("a"));
  EXPECT_FALSE(tree->File("/top"));
  EXPECT_TRUE(tree->IsFolder(""));
  EXPECT_TRUE(tree->IsFolder("a"));
  EXPECT_TRUE(tree->IsFolder("a/b"));
  EXPECT_FALSE(tree->IsFolder("a/b/c.txt"));
  EXPECT_FALSE(tree->IsFolder("top"));
  EXPECT_FALSE(tree->IsFolder("a/"));
}

TEST(FileTreeTest, SubTreeHasRelativeNames) {
  std::string blob = testing::DashboardBlob();
  FileTree sub = FileTree::Parse(blob).value().Sub("dashboard/dist");
  EXPECT_EQ(sub.File("index.html"), testing::kIndexHtml);
  EXPECT_EQ(sub.File("assets/index-l2grdxWN.css"), "body{}");
  EXPECT_TRUE(sub.IsFolder("assets"));
  EXPECT_FALSE(sub.File("other/file.txt"));
  EXPECT_FALSE(sub.File("dashboard/dist/index.html"));
  // A folder whose name only begins like the one asked for is not inside it.
  std::string prefix_blob = PackTree({{"dashboard/distant.txt", "x"}});
  FileTree prefix_only = FileTree::Parse(prefix_blob).value();
  EXPECT_EQ(prefix_only.Sub("dashboard/dist").FileCount(), 0u);
  // A folder that does not exist gives an empty tree, whose root still counts as a folder.
  FileTree missing = sub.Sub("nowhere");
  EXPECT_EQ(missing.FileCount(), 0u);
  EXPECT_TRUE(missing.IsFolder(""));
}

TEST(FileTreeTest, RejectsDamagedBlobs) {
  std::string blob = PackTree({{"a.txt", "hello"}, {"b/c.txt", "world"}});
  // Every cut through a valid blob leaves it truncated.
  for (size_t size = 0; size < blob.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(FileTree::Parse(std::string_view(blob).substr(0, size)));
  }
  EXPECT_FALSE(FileTree::Parse("TSRX" + blob.substr(4)));
  base::Result<FileTree> duplicate = FileTree::Parse(PackTree({{"a", "1"}, {"a", "2"}}));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "file tree: duplicate file a");
  // A size far beyond the blob must fail, not read past its end.
  std::string huge = PackTree({{"a", ""}});
  // The last 8 bytes are the length of the empty content, lowest byte first; they become
  // 0x7fffffffffffffff.
  huge.replace(huge.size() - 8, 8, std::string(7, '\xff') + "\x7f");
  EXPECT_FALSE(FileTree::Parse(huge));
}

TEST(FileTreeTest, CompiledDashboardHasItsIndex) {
  base::Result<FileTree> files = CompiledDashboardFiles();
  ASSERT_TRUE(files) << files.error().message;
  FileTree dist = files->Sub("dashboard/dist");
  auto index = dist.File("index.html");
  ASSERT_TRUE(index);
  // Looks inside the page, so an index.html that is present but empty would fail too.
  EXPECT_NE(index->find("id=\"root\""), std::string_view::npos);
  EXPECT_TRUE(dist.IsFolder("assets"));
}

}  // namespace
}  // namespace tessera::api
