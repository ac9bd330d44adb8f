/*
 * Checks ReadLog against real files in a temporary directory. One table covers the choice of the
 * start, the neighbour offsets and the ways a reading ends; a separate test covers the open
 * failure path. Lines makes numbered lines of equal width, so the expected offsets can be worked
 * out by hand.
 */
#include "node/agent/control/read_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/tempdir/temp_dir.h"

namespace agent::control {
namespace {

// n bytes of 10-byte lines "000000000\n", "000000001\n", ...
std::string Lines(int n) {
  std::string s;
  // The padding needs an index of at most 9 digits. The loop may overshoot n, and the resize then
  // cuts the last line.
  for (int i = 0; s.size() < static_cast<size_t>(n); ++i) {
    std::string line = std::to_string(i);
    s += std::string(9 - line.size(), '0') + line + "\n";
  }
  s.resize(n);
  return s;
}

TEST(ReadLog, Windows) {
  tests::support::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    int64_t pos;
    int64_t length;
    int64_t before;
    int64_t next;
    std::string text;
  } cases[] = {
      {"small file from the end", Lines(100), -1, 8000, -8000, -1, Lines(100)},
      {"inside a big file", Lines(20000), 5000, 8000, 0, 5000 + 8000,
       Lines(20000).substr(5000, 8000)},
      {"window ends at the end", Lines(100), 50, 50, 0, 100, Lines(100).substr(50)},
      {"length 0 gives one line", Lines(100), 20, 0, 20, 30, Lines(100).substr(20, 10)},
      {"start inside a line", Lines(100), 25, 10, 15, 40, "0002\n000000003\n"},
      {"pos past the end", Lines(100), 500, 30, 40, 100, Lines(100).substr(70)},
      {"final line without newline", "ab\ncd", 0, 8000, 0, -1, "ab\ncd\n"},
      {"final line reaches length", "ab\ncd", 0, 5, 0, 5, "ab\ncd\n"},
      {"line over 64 KiB ends the reading", "a\n" + std::string(70000, 'x') + "\nb\n", 0, 8000, 0,
       -1, "a\n"},
      {"empty file", "", 0, 8000, -8000, -1, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, so no content carries over.
    std::string path = dir.path() + "/f" + std::to_string(i++);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ReadLog opens it.
    std::ofstream(path, std::ios::binary) << c.content;
    auto w = ReadLog(path, c.pos, c.length);
    // Must stop the test here, as the lines below dereference the result.
    ASSERT_TRUE(w.ok()) << w.error().Text();
    EXPECT_EQ(w->before, c.before);
    EXPECT_EQ(w->next, c.next);
    EXPECT_EQ(w->text, c.text);
  }
}

TEST(ReadLog, MissingFileIsAnError) {
  tests::support::TempDir dir;
  auto w = ReadLog(dir.path() + "/none", 0, 10);
  ASSERT_FALSE(w.ok());
  // The text comes from strerror for ENOENT, set by the lstat that precedes the open.
  EXPECT_NE(w.error().Text().find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace agent::control
