/*
 * Checks the UTC helper and the synchronized clock. Expected dates come from the chrono calendar
 * or from literals, so the helper's table is compared with an independent source. One test walks
 * through the whole table, two use lists of single cases around its edges, and the last starts the
 * process-wide clock from the environment.
 */
#include "node/tools/util/date_time_helper.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "node/tools/util/dateutil.h"

namespace tools::util {
namespace {

using namespace std::chrono;

// 2000-01-01 in UTC: 10,957 days after 1970-01-01, times 86,400,000 ms.
constexpr int64_t kBase = 946'684'800'000;

// Builds the expected time with chrono alone, without the helper under test.
int64_t Ms(year_month_day ymd, int h = 0, int m = 0, int s = 0, int ms = 0) {
  return duration_cast<milliseconds>(sys_days(ymd).time_since_epoch()).count() + h * 3'600'000LL +
         m * 60'000LL + s * 1000LL + ms;
}

TEST(DateTimeHelper, EveryDayMatchesTheCivilCalendar) {
  const DateTimeHelper& h = UtcHelper();
  // Starts with Sunday because c_encoding numbers Sunday as 0, whereas the helper's own list
  // starts with Monday. The spelling "Thr" has to match that list.
  const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thr", "Fri", "Sat"};
  sys_days day = sys_days(2000y / January / 1);
  // Slot and calendar day advance together, so a single wrong month length would shift all later
  // days and fail at the first one affected.
  for (int slot = 0; slot <= DateTimeHelper::LAST_DATE; ++slot, day += days(1)) {
    year_month_day ymd(day);
    int64_t t = duration_cast<milliseconds>(day.time_since_epoch()).count();
    char want[16];
    std::snprintf(want, sizeof(want), "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    const Day& d = h.DayAt(slot);
    ASSERT_EQ(d.date, want) << slot;
    ASSERT_EQ(d.time, t) << slot;
    ASSERT_EQ(d.wday, names[weekday(day).c_encoding()]) << slot;
    // The last millisecond of a day must still belong to that day, not to the next slot.
    ASSERT_EQ(h.yyyymmdd(t + 86'399'999), want) << slot;
    ASSERT_EQ(h.getYmdTime(want), t) << slot;
  }
  // After LAST_DATE + 1 steps the calendar must stand exactly at the end of the table's range,
  // which confirms LAST_DATE itself.
  EXPECT_EQ(year_month_day(day), 2100y / January / 1);
}

TEST(DateTimeHelper, FormatsKnownTimes) {
  const DateTimeHelper& h = UtcHelper();
  // Month, day, minute, second and millisecond are single digits here, so lost zero padding would
  // show in the texts.
  int64_t t5 = Ms(2024y / January / 5, 13, 7, 9, 5);
  // The calls run while the array is built; the loop below only compares, and the trace names the
  // failing case by its expected text.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {h.yyyymmdd(kBase), "20000101"},
      {h.yyyymmdd(kBase - 1), "20000101"},
      {h.timestamp(t5), "20240105 13:07:09.005"},
      {h.timestamp(t5 + 118), "20240105 13:07:09.123"},
      {h.timestamp(t5 + 40), "20240105 13:07:09.045"},
      {h.timestamp(kBase - 1), "20000101 00:00:00"},
      {h.datetime(t5), "20240105 13:07:09"},
      {h.ymdhms(t5), "20240105130709"},
      {h.logtime(t5), "13:07:09.005"},
      {h.logtime(kBase - 1), "00:00:00.000"},
      {h.hhmmss(t5), "130709"},
      {h.hhmm(t5), "1307"},
      {h.weekday(Ms(2000y / January / 6)), "Thr"},
      {h.weekday(kBase - 5), "Sat"},
      {h.getWeekDay("20000106"), "Thr"},
      {h.getWeekDay("19991231"), "Sat"},
      {h.getWeekDay("21000101"), "Thr"},
      {h.getWeekDay(""), ""},
      // From 2100 on, days are dated 2099-12-31.
      {h.yyyymmdd(Ms(2100y / June / 1)), "20991231"},
      {YYYYMMDD(Ms(2024y / February / 29, 23)), "20240229"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(h.getHour(t5), 13);
  EXPECT_EQ(h.getMM(t5), 7);
  // 46,800,000 for 13 hours, 420,000 for 7 minutes, 9,000 for 9 seconds and 5 ms.
  EXPECT_EQ(h.getDateMillis(t5), 47'229'005);
  EXPECT_EQ(h.getDateStartTime(t5), Ms(2024y / January / 5));
  EXPECT_EQ(h.getDateMillis(kBase - 1), 0);
}

TEST(DateTimeHelper, ParsesAndMovesDates) {
  const DateTimeHelper& h = UtcHelper();
  int64_t jan15 = Ms(2024y / January / 15, 10);
  // The label identifies a case whose bare numbers say little. Among the cases, "20241399" has
  // month 13 limited to 12 and day 99 to 31, while 76 years from 2024 reach 2100 and so end at the
  // table's last day.
  struct Case {
    int64_t got;
    int64_t want;
    const char* what;
  } cases[] = {
      {GetYmdTime("20000229"), 951'782'400'000, "leap day 2000"},
      {GetYmdTime("21000101"), 4'102'444'800'000, "2100"},
      {GetYmdTime("19991231"), kBase, "before 2000"},
      {GetYmdTime(""), 0, "empty"},
      {GetYmdTime("abcdefgh"), kBase, "letters"},
      {GetYmdTime("20241399"), Ms(2024y / December / 31), "month and day out of range"},
      {GetYmdTime("202402"), Ms(2024y / February / 1), "short text"},
      {GetYmdTime("20230229"), Ms(2023y / February / 28), "no leap day"},
      {h.hhmmTo("1307"), 13 * 3'600'000 + 7 * 60'000, "hhmm"},
      {h.hhmmTo("13"), 13 * 3'600'000, "hh only"},
      {h.hhmmTo("xx30"), 30 * 60'000, "bad hours"},
      {h.getDateUnit(kBase - 1), 0, "truncates toward zero"},
      {h.getDateUnit(kBase - 86'400'000), -1, "one day before"},
      {h.getMonth(jan15, -1), Ms(2023y / December / 15, 10), "month back"},
      {h.getMonth(jan15, 12), Ms(2025y / January / 15, 10), "twelve months"},
      {h.getMonth(Ms(2024y / January / 31), 1), Ms(2024y / February / 29), "end of month"},
      {h.getMonth(jan15, -1'000'000), kBase, "far back"},
      {h.getYear(jan15, 76), Ms(2099y / December / 31), "year 2100"},
      {h.getYear(jan15, -25), kBase, "year 1999"},
      {h.getYear(Ms(2024y / February / 29, 1), 1), Ms(2025y / February / 28, 1), "leap to plain"},
      {h.getDate(jan15, 1), Ms(2024y / January / 16, 10), "next day"},
      {h.getDate(jan15, -10'000'000), kBase, "far back"},
      {h.getDate(jan15, INT64_MAX), Ms(2099y / December / 31), "far ahead"},
      {h.getDate(kBase - 1, 3), kBase, "before base"},
      {h.getHourUnit(kBase + 7'200'000), 2, "hour unit"},
      {h.reverseHourUnit(2), kBase + 7'200'000, "reverse hour unit"},
      {h.reverseUnit(3, 600'000), kBase + 1'800'000, "reverse unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// The "default" half must come first: once started, the clock runs until the process ends, and
// IsSyncTime could not be false again.
TEST(SyncTime, StartsOnlyWhenTheModeSelectsIt) {
  ::setenv("QUORIX_DATETIME_MODE", "default", 1);
  EXPECT_FALSE(StartSyncTimeFromEnv());
  EXPECT_FALSE(IsSyncTime());
  ::setenv("QUORIX_DATETIME_MODE", "sync", 1);
  EXPECT_TRUE(StartSyncTimeFromEnv());
  EXPECT_TRUE(IsSyncTime());
  // Reads the system clock directly, as the reference for the ticker's stored value.
  auto system_ms = [] {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  // The samples span at least 200 ms, twice the tolerance, so a value stored once and never
  // refreshed would fail.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    // The ticker stores the system time each millisecond; a loaded machine may delay it a while.
    EXPECT_NEAR(static_cast<double>(Now()), static_cast<double>(system_ms()), 100.0);
  }
  ::unsetenv("QUORIX_DATETIME_MODE");
}

}  // namespace
}  // namespace tools::util
