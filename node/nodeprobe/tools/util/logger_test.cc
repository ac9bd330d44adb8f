/*
 * Tests the logger mostly through Rig, which gives it a writer whose lines are captured and a
 * clock that moves only when a test adds to it. The one-hour period keeps the background task
 * idle, so passes happen when a test calls Start or Process. File tests work in a temporary home
 * and compare what is on disk. Tests that touch process-wide state, such as the standard writer,
 * the level or environment variables, put it back or clear it before they end.
 */
#include "node/nodeprobe/tools/util/logger.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "node/tools/util/dateutil.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/logcapture/mask_dates.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::util {
namespace {

namespace fs = std::filesystem;
using platform::format::LineWriter;
using platform::format::OutputFile;
using tests::support::CapturedLines;
using tests::support::CapturedOutput;
using tests::support::MaskDates;

constexpr int64_t kJan5 = 1'704'412'800'000;  // 2024-01-05 00:00:00 UTC
constexpr int64_t kDay = 86'400'000;

using tests::support::TempDir;

using tests::support::Slurp;

// A logger on its own writer (no date prefix) whose lines are captured, with a settable clock.
struct Rig {
  // The default home does not exist, which suits tests that log lines without calling Start and so
  // open no file.
  explicit Rig(std::string home = "/nonexistent-npbase") {
    Logger::Options options;
    options.home = std::move(home);
    options.now = [this] { return now.load(); };
    options.writer = &writer;
    options.period = std::chrono::hours(1);
    logger = std::make_unique<Logger>(std::move(options));
  }
  // Declared before logger, as are the capture and the writer: members are destroyed in reverse
  // order, so the logger and its task end while the clock and writer they use still exist.
  std::atomic<int64_t> now{kJan5 + 13 * 3'600'000};
  CapturedLines log{tests::support::kOwnUndatedWriter};
  LineWriter& writer = log.writer();
  std::unique_ptr<Logger> logger;
};

// The function name a line shows: qualified with std::source_location, bare with the fallback.
std::string Fn(const std::string& qualified) {
#if defined(__cpp_lib_source_location)
  return qualified;
#else
  return qualified.substr(qualified.rfind("::") + 2);
#endif
}

// Must stay directly above InfoHere. The LogId is made inside that function, so its call site is
// the function's own line, which this constant names.
constexpr int kInfoHereLine = __LINE__ + 1;
void InfoHere(Logger& logger) { logger.Line(Logger::LineKind::kInfo, LogId("QX1"), "from here"); }

TEST(Logger, CodedLinesNameTheirCallSite) {
  Rig rig;
  InfoHere(*rig.logger);
  EXPECT_EQ(rig.log.Drain(),
            "[QX1](logger_test.cc:" + std::to_string(kInfoHereLine) + ")(" + Fn("nodeprobe::util::{anonymous}::InfoHere") + ") from here\n");
  EXPECT_EQ(Logger::Build(LogId("X", CallSite()), "t"), "[X] t");
}

TEST(Logger, PackageFunctionsReportTheirCaller) {
  CapturedOutput pinned;
  LineWriter::Std().Pin({pinned.out()});
  LineWriter::Std().SetDatePrefix(false);
  // The next five statements must stay on consecutive lines: the expected text finds Errorf at
  // line + 1 and Debugln at line + 4.
  int line = __LINE__ + 1;
  Infof("QX9", "%s=%d", "a", 1);
  Errorf("QX9", "bad %v", true);
  Debugf("QX9", "hidden");
  SetLevel(0);
  Debugln("QX9", "shown", 2);
  SetLevel(1);
  LineWriter::Std().Unpin();
  LineWriter::Std().SetDatePrefix(true);
  std::string fn = "(" + Fn("nodeprobe::util::{anonymous}::Logger_PackageFunctionsReportTheirCaller_Test::TestBody") + ") ";
  std::string site = "(logger_test.cc:";
  // The Debugf text is missing because the level was still 1. The red codes enclose the whole
  // Errorf line, and "shown" and 2 join without a blank because one of them is a text.
  EXPECT_EQ(pinned.Drain(), "[QX9]" + site + std::to_string(line) + ")" + fn + "a=1\n" +
                              "\x1b[31m[QX9]" + site + std::to_string(line + 1) + ")" + fn + "bad true\x1b[0m\n" +
                              "[QX9]" + site + std::to_string(line + 4) + ")" + fn + "shown2\n");
}

TEST(Logger, FunctionNameDropsReturnTypeAndParameters) {
  struct Case {
    const char* sig;
    const char* want;
  } cases[] = {
      {"void osinfo::X::m()", "osinfo::X::m"},
      {"int osinfo::q(int)", "osinfo::q"},
      {"osinfo::X::m()::<lambda()>", "osinfo::X::m::<lambda()>"},
      {"std::vector<int> a::B<T>::c(const std::string&) const [with T = int]", "a::B<T>::c"},
      {"void nodeprobe::config::{anonymous}::Load()", "nodeprobe::config::{anonymous}::Load"},
      {"int main()", "main"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(Logger::FunctionName(c.sig), c.want);
  }
}

TEST(Logger, PrintlnIsLimitedToOneLinePerTenSecondsPerIdentifier) {
  Rig rig;
  Logger& log = *rig.logger;
  // Drain empties the capture, so each count sees just the output since the one before.
  auto count = [&](const std::string& text) {
    std::string got = rig.log.Drain();
    size_t n = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++n;
    return n;
  };
  log.Println("QX212", "first");
  rig.now += 5'000;
  // Held, being 5 s after the first line. QX213 passes at the same moment because each identifier
  // has its own time.
  log.Println("QX212", "second");
  log.Println("QX213", "other id");
  EXPECT_EQ(count("QX212"), 1u);
  rig.now += 6'000;  // 11 s after the first line
  log.Println("QX212", "third");
  EXPECT_EQ(count("third"), 1u);
  // Info lines skip the rate table, so all three pass at one clock reading.
  for (int i = 0; i < 3; ++i) log.Line(Logger::LineKind::kInfo, LogId("QX212"), "info");
  EXPECT_EQ(count("info"), 3u);
  log.Println("", "no id");
  log.Println("", "no id");
  EXPECT_EQ(count("no id"), 2u);
}

TEST(Logger, AFullRateTableEvictsTheOldestIdentifier) {
  Rig rig;
  Logger& log = *rig.logger;
  // Fills the table to the 1000 entries the constructor allows. The clock stands still in this
  // test, so id0 can pass again only by losing its entry.
  for (int i = 0; i < 1000; ++i) log.Println("id" + std::to_string(i), "x");
  rig.log.Drain();
  log.Println("id0", "held");
  EXPECT_EQ(rig.log.Drain(), "");
  log.Println("new", "x");  // evicts id0
  rig.log.Drain();
  log.Println("id0", "again");
  EXPECT_NE(rig.log.Drain().find("again"), std::string::npos);
}

TEST(Logger, DebugLinesOnlyAtLevelZeroAndErrorsInRed) {
  Rig rig;
  Logger& log = *rig.logger;
  for (int level : {1, 2, 3}) {
    log.SetLevel(level);
    log.Line(Logger::LineKind::kDebug, LogId("D"), "hidden");
  }
  EXPECT_EQ(rig.log.Drain(), "");
  log.SetLevel(0);
  log.Line(Logger::LineKind::kDebug, LogId("D"), "shown");
  EXPECT_NE(rig.log.Drain().find("shown"), std::string::npos);
  log.Line(Logger::LineKind::kError, LogId("E"), "bad");
  std::string got = rig.log.Drain();
  EXPECT_TRUE(got.starts_with("\x1b[31m[E](")) << got;
  EXPECT_TRUE(got.ends_with(" bad\x1b[0m\n")) << got;
  // A line end in the text is kept, and the writer adds its own after it.
  log.Line(Logger::LineKind::kInfo, LogId("I"), "ends\n");
  EXPECT_TRUE(rig.log.Drain().ends_with("ends\n\n"));
  log.Warnf("n=%d", 3);
  EXPECT_NE(rig.log.Drain().find("[WARN](logger_test.cc:"), std::string::npos);
  log.Debug("v", 1, 2);
  EXPECT_NE(rig.log.Drain().find(") v1 2\n"), std::string::npos);
}

TEST(Logger, OpensTheDailyFileWithAHeaderAndSwitchesAtTheUtcDay) {
  TempDir home;
  Rig rig(home.path());
  // The first pass runs on this thread, so the file must exist as soon as Start returns.
  rig.logger->Start();
  std::string first = home.path() + "/logs/quorix-boot-20240105.log";
  ASSERT_TRUE(fs::exists(first));
  auto outputs = rig.writer.Outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1], OutputFile::Stdout());
  rig.logger->Line(Logger::LineKind::kInfo, LogId("QX1"), "in file");
  rig.logger->SetLogSysOut(false);
  EXPECT_EQ(rig.writer.Outputs().size(), 1u);
  rig.now += kDay;
  rig.logger->Process();
  std::string second = home.path() + "/logs/quorix-boot-20240106.log";
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(rig.writer.Outputs().size(), 2u);  // the daily open restores standard output
  // MaskDates replaces the writer's date prefix, while the time within the header stays. It reads
  // 13:00 on both days because the clock moves by exactly one day.
  auto header = [](const char* day) {
    return std::string("<date> \n<date> ## OPEN LOG FILE  boot  ") + day + " 13:00:00.000 ##\n<date> \n";
  };
  std::string text = MaskDates(Slurp(first));
  EXPECT_TRUE(text.starts_with(header("20240105"))) << text;
  EXPECT_NE(text.find(")(" + Fn("nodeprobe::util::{anonymous}::Logger_OpensTheDailyFileWithAHeaderAndSwitchesAtTheUtcDay_Test::TestBody") +
                      ") in file\n"),
            std::string::npos);
  // Compared whole, unlike the first file: nothing was logged after the switch, so the header is
  // all there is.
  EXPECT_EQ(MaskDates(Slurp(second)), header("20240106"));
}

TEST(Logger, PurgesDatedFilesOlderThanSevenDays) {
  TempDir home;
  fs::create_directories(home.path() + "/logs/quorix-boot-20000101.log.d");
  // Two of these go for reasons that are easy to miss: quorix-other-20231201.log because the purge
  // looks at the "quorix-" prefix and not at "boot", and quorix-boot-abcdefgh.log because eight
  // letters in the date's place do not spare a file. The name with a seven-digit date stays, as
  // its length does not fit.
  const char* names[] = {"quorix-boot-20240105.log", "quorix-boot-20231229.log", "quorix-boot-20231228.log",
                         "quorix-boot-abcdefgh.log", "quorix-boot.log", "other-boot-20000101.log",
                         "quorix-other-20231201.log", "quorix-boot-2023122.log"};
  for (const char* n : names) std::ofstream(home.path() + "/logs/" + n) << "x";
  Rig rig(home.path());
  rig.logger->Start();
  // Start counts as the last purge, so the clock must move more than 60 s before Process purges.
  rig.now += 61'000;
  rig.logger->Process();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(home.path() + "/logs")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"quorix-boot-20240105.log", "quorix-boot-20231229.log", "quorix-boot.log",
                                         "other-boot-20000101.log", "quorix-boot-2023122.log",
                                         "quorix-boot-20000101.log.d"}));
}

TEST(Logger, FailedOpenIsReportedAndLinesGoToStandardOutput) {
  TempDir tmp;
  std::string file = tmp.path() + "/plain";
  std::ofstream(file) << "x";
  Rig rig(file);  // the log directory would be below a regular file
  rig.logger->Start();
  // The report reaches the capture because the writer was not on a file yet, so the failed open
  // left its outputs alone.
  std::string got = rig.log.Drain();
  EXPECT_NE(got.find("QX10004 openFile Recover open " + file + "/logs/quorix-boot-20240105.log: not a directory"),
            std::string::npos)
      << got;
  rig.logger->SetLogSysOut(true);
  auto outputs = rig.writer.Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0], OutputFile::Stdout());
}

TEST(Logger, ReadsAWindowOfItsOwnFilesOnly) {
  TempDir home;
  Rig rig(home.path());
  fs::create_directories(home.path() + "/logs");
  std::ofstream(home.path() + "/logs/quorix-boot-20240105.log") << "0123456789";
  std::ofstream(home.path() + "/secret") << "s";
  auto window = rig.logger->Read("quorix-boot-20240105.log", -1, 4);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->Text, "6789");
  EXPECT_EQ(window->Before, 6);
  EXPECT_EQ(window->Next, -1);
  // Bytes 1 to 3, as the window ends before offset 4.
  window = rig.logger->Read("quorix-boot-20240105.log", 4, 3);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->Text, "123");
  EXPECT_EQ(window->Next, 7);
  EXPECT_FALSE(rig.logger->Read("quorix-boot-20240105.log", 11, 3).has_value());
  EXPECT_FALSE(rig.logger->Read("quorix-boot-20240105.log", -1, 0).has_value());
  // This name begins with the accepted "quorix-boot", so it is the check for "/" that turns it
  // away.
  EXPECT_FALSE(rig.logger->Read("quorix-boot/../../secret", -1, 4).has_value());
  EXPECT_FALSE(rig.logger->Read("other.log", -1, 4).has_value());
  EXPECT_FALSE(rig.logger->Read("quorix-boot-missing.log", -1, 4).has_value());
}

TEST(Logger, ListsItsOwnLogFilesWithSizes) {
  TempDir home;
  // The name fits the dated pattern up to its first dot, so it is the directory test that leaves
  // it out.
  fs::create_directories(home.path() + "/logs/quorix-boot-20240101.log.d");
  const char* names[] = {"quorix-boot-20240105.log", "quorix-boot-20240104.log", "quorix-hook.log", "quorix-boot.log",
                         "quorix-other-20240105.log", "quorix-boot-2024010.log", "notes"};
  // Each file holds its own name, so its size is the name's length: 15 for quorix-hook.log.
  for (const char* n : names) std::ofstream(home.path() + "/logs/" + n) << n;
  fs::create_directories(home.path() + "/pd/Quorix");
  std::ofstream(home.path() + "/pd/Quorix/dotnet-profiler.log") << "xy";
  ::setenv("ProgramData", (home.path() + "/pd").c_str(), 1);
  Rig rig(home.path());
  auto files = rig.logger->GetLogFiles();
  ::unsetenv("ProgramData");
  // The profiler file comes last although "d" sorts before "q", because it is added after the
  // sorted names.
  EXPECT_EQ(files->KeyArray(), (std::vector<std::string>{"quorix-boot-20240104.log", "quorix-boot-20240105.log",
                                                         "quorix-hook.log", "dotnet-profiler.log"}));
  EXPECT_EQ(files->GetLong("quorix-hook.log"), 15);
  EXPECT_EQ(files->GetLong("dotnet-profiler.log"), 2);
}

TEST(GetLogHome, FollowsTheAppType) {
  // 65558 is 65536 + 22 and -65514 is -65536 + 22, so both have 22 in their low 16 bits and select
  // the dotnet home. "abc" does not parse and 8 is not a listed type, so both keep QUORIX_HOME, as
  // does 22 without a dotnet home.
  struct Case {
    const char* app_type;
    const char* dotnet;
    const char* want;
  } cases[] = {
      {nullptr, "/dn", "/qh"}, {"22", "/dn", "/dn"},  {"7", "/dn", "/dn"},    {"22", nullptr, "/qh"},
      {"abc", "/dn", "/qh"},   {"65558", "/dn", "/dn"}, {"-65514", "/dn", "/dn"}, {"8", "/dn", "/qh"},
  };
  ::setenv("QUORIX_HOME", "/qh", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_type == nullptr ? "unset" : c.app_type);
    // Each case sets or clears both variables, so nothing carries over from the case before.
    if (c.app_type) ::setenv("QUORIX_APP_TYPE", c.app_type, 1); else ::unsetenv("QUORIX_APP_TYPE");
    if (c.dotnet) ::setenv("QUORIX_DOTNET_HOME", c.dotnet, 1); else ::unsetenv("QUORIX_DOTNET_HOME");
    EXPECT_EQ(GetLogHome(), c.want);
  }
  ::unsetenv("QUORIX_HOME");
  ::unsetenv("QUORIX_APP_TYPE");
  ::unsetenv("QUORIX_DOTNET_HOME");
  EXPECT_EQ(GetLogHome(), ".");
}

}  // namespace
}  // namespace nodeprobe::util
