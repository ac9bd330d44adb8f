/*
 * Runs LineScanner over small files in a temporary tree and compares all the lines it yields,
 * covering the unterminated last line, empty lines, a refill and the length limit.
 */
#include "node/nodeprobe/tools/osinfo/fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

std::vector<std::string> AllLines(const std::string& path) {
  LineScanner scanner(Fd::Open(path));
  std::vector<std::string> out;
  std::string_view line;
  while (scanner.Next(&line)) out.emplace_back(line);
  return out;
}

TEST(LineScanner, LastLineWithoutLineFeedSurvivesTheFinalRead) {
  testing::TempTree tree;
  // Longer than one 16 KiB read, so the line is complete only after a second Fill.
  const std::string long_line(20 * 1024, 'q');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"two bytes", "12", {"12"}},
      {"after a full line", "x\nab", {"x", "ab"}},
      {"across a refill", long_line + "\ntail", {long_line, "tail"}},
      {"ends with a line feed", "a\nb\n", {"a", "b"}},
      {"empty", "", {}},
      {"empty lines", "\n\nz", {"", "", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write("f", c.content);
    EXPECT_EQ(AllLines(tree.Path("f")), c.want);
  }
}

TEST(LineScanner, OverlongLineEndsTheReading) {
  testing::TempTree tree;
  // One byte over the limit. The scanner stops there instead of skipping the line, so "after" must
  // not show up.
  tree.Write("f", "first\n" + std::string(LineScanner::kMaxLine + 1, 'y') + "\nafter\n");
  EXPECT_EQ(AllLines(tree.Path("f")), std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace nodeprobe::osinfo
