/*
 * Exercises ParseKeyValue on files in a temporary tree, with a recording log in place of the
 * process logger, and ToBytes on its own. Collect gathers the callbacks into a list, so the tests
 * check order and repeated keys as well as values.
 */
#include "node/nodeprobe/tools/osinfo/key_value.h"

#include <gtest/gtest.h>

#include <utility>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using Pairs = std::vector<std::pair<std::string, int64_t>>;

Pairs Collect(const std::string& prefix, const std::string& pid, const std::string& file,
              HostLog& log) {
  Pairs out;
  ParseKeyValue(
      prefix, pid, file,
      [&](std::string_view k, int64_t v) { out.emplace_back(std::string(k), v); }, log);
  return out;
}

TEST(ParseKeyValue, KeepsThreeFieldLinesWithTheirUnitFactor) {
  testing::TempTree tree;
  tree.Write("proc/42/smaps",
             "55d0c0a00000-55d0c0a21000 r--p 00000000 fd:01 1234   /usr/bin/x\n"
             "Pss:                 120 kB\n"
             "Size:\t4 KB\n"
             "Rss: 7\n"
             "Shared_Clean: 1 2 kB\n"
             "Pss: 3 pages\n"
             "Big: 2 GB\n"
             "Huge: 2 tB\n"
             "Odd: x kB\n"
             "Clamp: 99999999999999999999 B\n"
             "Wrap: 9223372036854775807 KB\n"
             "NoColon 5 kB\n");
  testing::RecordingLog log;
  // Four lines are missing here: the mapping header, "Rss: 7" with two fields, "Shared_Clean" with
  // four and "NoColon" without ":". "Clamp" stops at the 64-bit limit when parsed, whereas "Wrap"
  // overflows in the multiplication: (2^63 - 1) * 1024 is -1024 modulo 2^64.
  const Pairs want = {{"Pss", 122880},
                      {"Size", 4096},
                      {"Pss", 3},
                      {"Big", 2000000000},
                      {"Huge", int64_t{2} << 40},
                      {"Odd", 0},
                      {"Clamp", INT64_MAX},
                      {"Wrap", -1024}};
  EXPECT_EQ(Collect(tree.root(), "42", "smaps", log), want);
  EXPECT_TRUE(log.debug_file().empty());
}

TEST(ParseKeyValue, MissingFileGivesNoCallbackAndADebugFileLine) {
  testing::TempTree tree;
  testing::RecordingLog log;
  EXPECT_TRUE(Collect(tree.root(), "42", "smaps", log).empty());
  ASSERT_EQ(log.debug_file().size(), 1u);
  // rfind from position 0 is a prefix test: the recorded line must begin with the tag.
  EXPECT_EQ(log.debug_file()[0].rfind("ParseKeyValue ", 0), 0u);
}

TEST(ParseKeyValue, OverLongLineEndsTheReading) {
  testing::TempTree tree;
  // 70 KiB exceeds the 64 KiB line limit, so "A" is reported and "B" is never reached.
  tree.Write("proc/1/status", "A: 1 kB\n" + std::string(70 * 1024, 'x') + "\nB: 2 kB\n");
  testing::RecordingLog log;
  EXPECT_EQ(Collect(tree.root(), "1", "status", log), (Pairs{{"A", 1024}}));
}

TEST(ToBytes, MatchesUnitsExactly) {
  struct Case {
    const char* unit;
    int64_t want;
  };
  // Case matters: "MB" is 1000000 but "mB" is 1048576, and "kb" is not in the table, so it counts
  // 1.
  const Case cases[] = {
      {"KB", 1024},
      {"kB", 1024},
      {"MB", 1000000},
      {"mB", 1 << 20},
      {"GB", 1000000000},
      {"gB", 1 << 30},
      {"TB", 1000000000000},
      {"tB", int64_t{1} << 40},
      {"KiB", 1024},
      {"MiB", 1 << 20},
      {"GiB", 1 << 30},
      {"TiB", int64_t{1} << 40},
      {"kb", 1},
      {"pages", 1},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(ToBytes(c.unit), c.want);
  }
}

}  // namespace
}  // namespace nodeprobe::osinfo
