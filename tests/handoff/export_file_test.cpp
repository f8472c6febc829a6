/*
 * Tests the two steps that put a handoff on disk: bringing the text into its final form and
 * writing it to a file as a whole. The file tests work in a scratch folder and count its entries
 * afterwards, so a leftover temporary file would be noticed. They cover file modes, targets that
 * cannot be written and several writers at once.
 */
#include "handoff/export_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "scratch.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;

TEST(HandoffTextTest, TrimsUnicodeWhiteSpaceAndEndsWithOneLineFeed) {
  // The bytes C0 A0 would decode to 0x20, a blank, but UTF-8 forbids encoding it in two bytes, so
  // they stay. Text that is all white space becomes a single line feed.
  struct Case {
    std::string summary;
    std::string text;
  } cases[] = {
      {"## Session Handoff\n\nbody\n", "## Session Handoff\n\nbody\n"},
      {" \t\r\n## A\n\n\n", "## A\n"},
      {"\u00a0\u3000x y\u2028\u2029\u0085", "x y\n"},  // no-break, ideographic, separators, NEL
      {"\u200bx\u200b", "\u200bx\u200b\n"},            // zero-width space is not white space
      {"x\xff", "x\xff\n"},                            // a stray byte is kept, not trimmed
      {"x\xc0\xa0", "x\xc0\xa0\n"},                    // an overlong blank is not a blank
      {"", "\n"},
      {" \n\t", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(handoff::HandoffText(c.summary), c.text) << c.summary;
}

class WholeFileTest : public ::testing::Test {
 protected:
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
  mode_t Mode() {
    struct stat info {};
    EXPECT_EQ(::stat(path_.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  size_t Entries() { return std::distance(fs::directory_iterator(folder_), {}); }

  // Declared first because members are initialized in this order and the two paths below are built
  // from it.
  testing::ScratchFolder scratch_{"export"};
  fs::path folder_ = scratch_.Path();
  std::string path_ = (folder_ / "handoff_export.md").string();
};

TEST_F(WholeFileTest, NewFileGets0644AndAnExistingOneKeepsItsMode) {
  // This mask would cut a requested 0644 down to 0600, so the test passes only if the mode is set
  // regardless of the mask.
  mode_t saved = ::umask(077);
  ASSERT_TRUE(handoff::WriteWholeFile(path_, "first\n"));
  ::umask(saved);
  EXPECT_EQ(Read(), "first\n");
  EXPECT_EQ(Mode(), 0644u);

  // A mode other than the default shows that replacing the content takes over the existing file's
  // mode.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  ASSERT_TRUE(handoff::WriteWholeFile(path_, "2\n"));
  EXPECT_EQ(Read(), "2\n");  // shorter text: nothing of the old one remains
  EXPECT_EQ(Mode(), 0600u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(WholeFileTest, FolderInTheWayFailsAndLeavesNothingBehind) {
  // A folder at the target path cannot be replaced by a file. The one entry counted below is that
  // folder.
  fs::create_directory(path_);
  EXPECT_FALSE(handoff::WriteWholeFile(path_, "text\n"));
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(WholeFileTest, MissingFolderFails) {
  EXPECT_FALSE(handoff::WriteWholeFile((folder_ / "absent" / "handoff_export.md").string(), "x\n"));
}

TEST_F(WholeFileTest, ConcurrentWritersLeaveOneCompleteText) {
  constexpr int kWriters = 6;
  std::vector<std::string> texts;
  // Each text has its own letter and length, 300001 bytes for the first and 977 more for each next
  // one, so a mix or a cut text equals none of them.
  for (int i = 0; i < kWriters; ++i) texts.push_back(std::string(300000 + i * 977, 'a' + i) + "\n");
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) EXPECT_TRUE(handoff::WriteWholeFile(path_, texts[i]));
    });
  }
  for (auto& writer : writers) writer.join();
  std::string final_text = Read();
  // Which writer comes last is open, but the file must match exactly one text in full.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), final_text), 1);
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace tessera
