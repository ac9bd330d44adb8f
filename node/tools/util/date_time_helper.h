#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools::util {

// One calendar day of the helper's table.
struct Day {
  int yyyy = 0;
  int mm = 0;
  int dd = 0;
  std::string date;  // "YYYYMMDD"
  std::string wday;  // "Mon" "Tue" "Wed" "Thr" "Fri" "Sat" "Sun"
  int64_t time = 0;  // Unix ms of the day's start
};

// Date texts and day numbers for one time zone, through a table of every day from 2000-01-01 to
// 2099-12-31 built once: a time in Unix milliseconds becomes a date text by one division and one
// look-up. Days are always 86,400,000 ms (no daylight-saving changes). Times before 2000-01-01 give
// the fixed texts of that day; times from 2100-01-01 on are dated 2099-12-31. Milliseconds are
// always written with three digits.
// The helper is never changed after construction.
// Const methods may be called concurrently; anything else needs external synchronization.
class DateTimeHelper {
 public:
  static constexpr int64_t kDayMillis = 86'400'000;
  static constexpr int kTableSlots = 40'000;
  static constexpr int LAST_DATE = 36'524;

  // base_time: Unix ms of 2000-01-01 00:00:00 in the zone (946,684,800,000 for UTC).
  explicit DateTimeHelper(int64_t base_time);
  DateTimeHelper(const DateTimeHelper&) = delete;
  DateTimeHelper& operator=(const DateTimeHelper&) = delete;

  int64_t BASE_TIME() const { return base_time_; }
  // The day in the slot, clamped to the table's days.
  const Day& DayAt(int64_t slot) const;

  std::string yyyymmdd(int64_t t) const;
  std::string weekday(int64_t t) const;
  std::string datetime(int64_t t) const;
  std::string timestamp(int64_t t) const;
  std::string ymdhms(int64_t t) const;
  std::string logtime(int64_t t) const;
  std::string hhmmss(int64_t t) const;
  std::string hhmm(int64_t t) const;
  int64_t getDateMillis(int64_t t) const;
  int64_t getDateStartTime(int64_t t) const;
  int64_t getHour(int64_t t) const;
  int64_t getMM(int64_t t) const;

  // Units since 2000-01-01, the division truncating toward zero.
  int64_t getTimeUnit(int64_t t) const { return t - base_time_; }
  int64_t getDateUnit(int64_t t) const { return (t - base_time_) / kDayMillis; }
  int64_t getHourUnit(int64_t t) const { return (t - base_time_) / 3'600'000; }
  int64_t getTenMinUnit(int64_t t) const { return (t - base_time_) / 600'000; }
  int64_t getFiveMinUnit(int64_t t) const { return (t - base_time_) / 300'000; }
  int64_t getMinUnit(int64_t t) const { return (t - base_time_) / 60'000; }
  int64_t reverseHourUnit(int64_t u) const { return u * 3'600'000 + base_time_; }
  int64_t reverseUnit(int64_t u, int64_t size) const { return u * size + base_time_; }

  // Start of the day named by "YYYYMMDD": 0 for the empty text; a piece that is not a number (or
  // is missing) counts as 0; years below 2000 give BASE_TIME, from 2100 on the start of
  // 2100-01-01. A month outside 1-12 or a day outside the month is moved to the nearest valid one.
  int64_t getYmdTime(std::string_view yyyymmdd) const;
  // Weekday name of "YYYYMMDD" with the same rules ("" for the empty text).
  std::string getWeekDay(std::string_view yyyymmdd) const;
  // "HHMM" as milliseconds (0 for the empty text; a piece that is not a number counts as 0).
  int64_t hhmmTo(std::string_view hhmm) const;
  // t moved by whole years, months or days, within 2000-01-01 .. 2099-12-31. A day of the month
  // that the target month lacks becomes the target month's last day.
  int64_t getYear(int64_t t, int64_t years) const;
  int64_t getMonth(int64_t t, int64_t months) const;
  int64_t getDate(int64_t t, int64_t days) const;

 private:
  // Slot of t's day, or -1 before BASE_TIME.
  int64_t Slot(int64_t t) const;
  int64_t MsOfDay(int64_t t) const { return (t - base_time_) % kDayMillis; }
  const Day* Find(int64_t year, int64_t month, int64_t day) const;
  int64_t MoveTo(int64_t t, int64_t year, int64_t month) const;

  const int64_t base_time_;
  std::vector<Day> days_;                         // slot i: i days after 2000-01-01
  std::array<std::array<int, 12>, 100> month_start_{};  // slot of each month's first day
};

}  // namespace tools::util
