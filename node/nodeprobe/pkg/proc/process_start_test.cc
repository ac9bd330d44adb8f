/*
 * Checks the parsing of stat lines on literal text, then the reading of the file below a temporary
 * directory that takes the place of the host's root, and last on the running test process.
 */
#include "node/nodeprobe/pkg/proc/process_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::proc {
namespace {

TEST(StartTimeOfStat, TakesFieldTwentyTwoWhateverTheName) {
  // The state letter S is field 3, which makes 987654 field 22. Two more fields follow it, so
  // taking the last one would fail.
  const std::string tail = " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654 1234 56";
  struct Case {
    const char* what;
    std::string stat;
    std::optional<uint64_t> start;
  } cases[] = {
      {"plain name", "42 (sleep)" + tail, 987654},
      {"blanks and parentheses in the name", "42 (a b) (c))" + tail, 987654},
      {"line end after the last field", "42 (sleep)" + tail + "\n", 987654},
      {"no name", "42 sleep" + tail, std::nullopt},
      {"too short", "42 (sleep) S 1 2 3", std::nullopt},
      {"not a number", "42 (sleep) S 1 2 3 0 -1 4 1 0 0 0 5 6 0 0 20 0 1 0 x 1", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StartTimeOfStat(c.stat), c.start);
  }
}

TEST(ProcessStartTime, ReadsUnderTheHostPrefix) {
  tests::support::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/proc/42");
  std::ofstream(dir.path() + "/proc/42/stat")
      << "42 (sh) S 1 2 3 0 -1 4 1 0 0 0 5 6 0 0 20 0 1 0 555 1234 56\n";
  EXPECT_EQ(ProcessStartTime(dir.path(), 42), 555u);
  // No directory was made for 43, so the read fails. PID 0 is turned away before a path is built.
  EXPECT_EQ(ProcessStartTime(dir.path(), 43), std::nullopt);
  EXPECT_EQ(ProcessStartTime(dir.path(), 0), std::nullopt);
  // This very process, through the real /proc.
  EXPECT_TRUE(ProcessStartTime("/", getpid()).has_value());
}

}  // namespace
}  // namespace nodeprobe::proc
