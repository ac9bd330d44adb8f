/*
 * Pins down how the limit rounds up to whole chunks, and which conditions count as errors.
 */
#include "node/nodeprobe/tools/osinfo/read_file.h"

#include <gtest/gtest.h>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

TEST(ReadFile, ReadsWholeChunksWhileTheLimitRemains) {
  testing::TempTree tree;
  std::string content(5000, 'x');
  // The period of 26 does not divide 4096, so a chunk that is repeated or misplaced changes the
  // text.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  tree.Write("f", content);
  struct Case {
    int64_t limit;
    std::size_t want;
  };
  // With 4097, one byte remains after the first chunk, so a second read fetches the other 904
  // bytes. With 1, the first read already brings 4096.
  const Case cases[] = {{4096, 4096}, {4097, 5000}, {10000, 5000}, {1, 4096}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    base::Result<std::string> got = ReadFile(tree.Path("f"), c.limit);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, content.substr(0, c.want));
  }
}

TEST(ReadFile, EmptyFileIsNoErrorAndMissingFileIsTheOpenError) {
  testing::TempTree tree;
  tree.Write("empty", "");
  base::Result<std::string> empty = ReadFile(tree.Path("empty"), 100);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  base::Result<std::string> missing = ReadFile(tree.Path("missing"), 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + tree.Path("missing") + ": no such file or directory");
}

}  // namespace
}  // namespace nodeprobe::osinfo
