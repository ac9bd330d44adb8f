/*
 * Checks the debug log's switch and line format, the rotation of its file and the event status
 * tables. The file tests work in temporary directories and read the results back from disk, while
 * the switch test has to look at the real log path. Dates are masked, since they differ on each
 * run.
 */
#include "node/tools/util/debug_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/util/lang/event_level.h"
#include "node/tools/util/event_status.h"
#include "tests/support/logcapture/mask_dates.h"
#include "tests/support/tempdir/temp_dir.h"

namespace tools::util {
namespace {

namespace fs = std::filesystem;
using tests::support::MaskDates;

using tests::support::TempDir;

using tests::support::Slurp;

TEST(DebugLog, WritesNothingWhileTheSwitchIsOff) {
  struct stat st {};
  // The log may already be on the machine, so absence afterwards is only demanded if it was absent
  // before.
  bool existed = ::stat("/var/log/quorix_velmod.log", &st) == 0;
  ASSERT_FALSE(IsDebug.load());
  Debug("ParseKeyValue", "x");
  if (!existed) {
    EXPECT_NE(::stat("/var/log/quorix_velmod.log", &st), 0);
  }
}

TEST(DebugLog, WritesDateLevelAndBracketedValues) {
  TempDir dir;
  DebugLog log(dir.path() + "/velmod.log");
  log.Write("ParseKeyValue", base::Error("x"));
  log.Write(1, 2.5);
  EXPECT_EQ(MaskDates(Slurp(dir.path() + "/velmod.log")),
            "<date> [DEBUG]  [ParseKeyValue x]\n<date> [DEBUG]  [1 2.5]\n");
}

TEST(RotatingFile, RotatesBeforeTheLimitAndKeepsTwoBackups) {
  TempDir dir;
  std::string path = dir.path() + "/r.log";
  RotatingFile file(path, 100, 2, 37);
  // Each line is 61 bytes with its newline. Two would make 122, past the limit of 100, so five
  // writes rotate four times; pruning leaves two backups and one line in the live file.
  std::string line(60, 'a');
  line += '\n';
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(file.Write(line));
    usleep(2000);  // distinct backup names
  }
  int backups = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name != "r.log") {
      std::string shape = name;
      // Turning digits into 0 lets one literal check the shape of a name that depends on the
      // clock.
      for (char& c : shape) c = (c >= '0' && c <= '9') ? '0' : c;
      EXPECT_EQ(shape, "r-00000000T000000.000.log") << name;
      ++backups;
    }
  }
  EXPECT_EQ(backups, 2);
  EXPECT_EQ(fs::file_size(path), line.size());
}

TEST(RotatingFile, ReportsAFileThatCannotBeOpened) {
  TempDir dir;
  // Only the last directory of the path is created by the writer; its parent "missing" does not
  // exist, so the open fails.
  RotatingFile file(dir.path() + "/missing/deeper/r.log", 100, 2, 37);
  EXPECT_FALSE(file.Write("x\n"));
}

TEST(EventTables, StatusNamesSitBesideTheLevels) {
  EXPECT_EQ(EventStatusName().at(4), "DISABLED");
  EXPECT_EQ(EventStatusValue().at("ACKNOWLEDGE"), 8);
  EXPECT_EQ(EventStatusName().size(), 4u);
  EXPECT_EQ(EventStatusValue().size(), 4u);
  EXPECT_EQ(common::util::lang::EventLevelName().at(30), "CRITICAL");
}

}  // namespace
}  // namespace tools::util
