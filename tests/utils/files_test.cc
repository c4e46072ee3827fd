/*
 * Checks a bounded file reader and a set of path functions. The reader is tried on real files in a
 * temporary folder and on /proc, where the reported size cannot be relied on. The path functions
 * are compared as text only.
 */
#include "utils/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "utils/testing/temp_dir.h"

namespace kyt {
namespace {

TEST(ReadSmallFile, RefusesWhatIsNotASmallRegularFile) {
  testing::TempDir dir;
  // With an empty folder path the names built below would land in the root folder, so the test
  // stops here.
  ASSERT_FALSE(dir.path().empty());
  const std::string at_limit = dir.Write("at-limit", std::string(16, 'k'));
  const std::string over = dir.Write("over", std::string(17, 'k'));
  const std::string empty = dir.Write("empty", "");
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir.path() + "/missing";

  // An empty error means the read must succeed, so the empty file's row leaves both texts empty.
  struct Case {
    const char* what;
    std::string path;
    std::string content;  // when read
    std::string error;    // when refused
  } cases[] = {
      {"exactly the limit", at_limit, std::string(16, 'k'), ""},
      {"empty file", empty, "", ""},
      {"one byte over", over, "", over + " is larger than 16 bytes"},
      {"folder", dir.path(), "", dir.path() + " is not a regular file"},
      // A pipe with no writer would block a plain open for ever.
      {"pipe", fifo, "", fifo + " is not a regular file"},
      {"missing", missing, "", "open " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is inclusive: 16 bytes are read, 17 are refused.
    auto got = ReadSmallFile(c.path, 16);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.content);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(ReadSmallFile, FilesWithoutAStatSizeAreStillBounded) {
  // Files under /proc report size 0 but have content.
  auto got = ReadSmallFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_NE(got->find("Name:"), std::string::npos);
  // A check of the reported size, 0, would let this through, so the limit has to hold for the
  // bytes actually read.
  auto capped = ReadSmallFile("/proc/self/status", 8);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Message(), "/proc/self/status is larger than 8 bytes");
}

// An element followed by dot-dot is dropped: "/etc/inv/" joined with "../keys//id" loses "inv" and
// gives "/etc/keys/id". Joining two empty parts gives an empty text, whereas cleaning an empty
// path gives ".".
TEST(Paths, LexicalForms) {
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"doubled slashes", CleanPath("a//b///c"), "a/b/c"},
      {"dot elements", CleanPath("./a/./b/."), "a/b"},
      {"dot-dot takes the element before", CleanPath("a/b/../c"), "a/c"},
      {"dot-dot at the root stays the root", CleanPath("/../a"), "/a"},
      {"leading dot-dots of a relative path stay", CleanPath("../../a/.."), "../.."},
      {"trailing slash", CleanPath("/a/b/"), "/a/b"},
      {"nothing left", CleanPath("a/.."), "."},
      {"empty", CleanPath(""), "."},
      {"join cleans", JoinPath("/etc/inv/", "../keys//id"), "/etc/keys/id"},
      {"join with an empty part", JoinPath("", "a/./b"), "a/b"},
      {"join of nothing", JoinPath("", ""), ""},
      {"folder of a path", DirName("/etc/inv/inventory.yml"), "/etc/inv"},
      {"folder of a bare name", DirName("inventory.yml"), "."},
      {"folder of a root file", DirName("/inventory.yml"), "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace kyt
