/*
 * Checks the child search against a fixture tree, an empty tree and the live proc directory, and
 * checks the status parser on literal texts. The live case needs no fixture because the test
 * process is itself a child of a known parent.
 */
#include "node/nodeprobe/tools/osinfo/child_pids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::TempTree;

TEST(FindChildPIDs, ChildrenInTextOrderOfTheirDirectories) {
  const std::string host = TempTree::TestdataPath("host");
  base::Result<std::vector<int64_t>> got = FindChildPIDs(host, 100);
  ASSERT_TRUE(got.ok());
  // Text order compares character by character: '1' sorts before '9', so 120 precedes 99.
  EXPECT_EQ(*got, (std::vector<int64_t>{120, 99}));  // "abc" also names 100 but is no process

  // A parent without children is a success with an empty list, not an error.
  base::Result<std::vector<int64_t>> none = FindChildPIDs(host, 555);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(FindChildPIDs, MissingProcessDirectoryFails) {
  TempTree tree;
  base::Result<std::vector<int64_t>> got = FindChildPIDs(tree.root(), 1);
  ASSERT_FALSE(got.ok());
  // Position 0 limits rfind to a match at the very start, making this a prefix check that leaves
  // the underlying error text open.
  EXPECT_EQ(got.error().Text().rfind("failed to read " + tree.root() + "/proc directory: err=", 0),
            0u);
}

TEST(FindChildPIDs, FindsTheTestsOwnProcessUnderItsParent) {
  base::Result<std::vector<int64_t>> got = FindChildPIDs("/", getppid());
  ASSERT_TRUE(got.ok());
  EXPECT_NE(std::find(got->begin(), got->end(), getpid()), got->end());
}

TEST(ParsePPID, FirstTwoFieldPPidLine) {
  struct Case {
    const char* status;
    int64_t want;  // -1: an error
    const char* error;
  };
  // In order: the first of two valid lines wins, a line without a value is skipped, a bad value
  // fails, and a text without the line or with no content reports it as not found.
  const Case cases[] = {
      {"Name:\tx\nPPid:\t42\nPPid:\t7\n", 42, ""},
      {"PPid:\nPPid:\t9\n", 9, ""},
      {"PPid:\tx\n", -1,
       "failed to convert PPID to int: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"Name:\tx\n", -1, "PPID not found in status content"},
      {"", -1, "PPID not found in status content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    base::Result<int64_t> got = ParsePPID(c.status);
    if (c.want < 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace nodeprobe::osinfo
