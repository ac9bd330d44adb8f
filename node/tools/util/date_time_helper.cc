/*
 * Converts Unix milliseconds to date texts and back through a table of days that the constructor
 * fills. Formatting splits a time into a slot, which selects the prebuilt date, and the
 * milliseconds of the day, which are divided into clock fields. Parsing and moving go the other
 * way: year, month and day are limited to valid values and month_start_ leads to the slot. Times
 * before base_time_ are tested before MsOfDay is used, since its remainder would be negative for
 * them.
 */
#include "node/tools/util/date_time_helper.h"

#include <algorithm>
#include <limits>

namespace tools::util {

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kWeekdays[7] = {"Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};

bool IsYun(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the array. For 2024 and month 2 the result is 28 + 1 =
// 29.
int MonthLength(int64_t year, int month) {
  return kMonthDays[month - 1] + (month == 2 && IsYun(year) ? 1 : 0);
}

std::string Mk2(int64_t n) { return n > 9 ? std::to_string(n) : "0" + std::to_string(n); }

// Pads to three digits, so 5 becomes "005". The min keeps the unsigned subtraction from wrapping
// when the number is longer than that.
std::string Ms3(int64_t n) {
  std::string s = std::to_string(n);
  return std::string(3 - std::min<size_t>(3, s.size()), '0') + s;
}

// A decimal piece of the text like Go's Atoi: an optional sign and digits only; anything else,
// a missing piece or an out-of-range number counts as 0.
int64_t Piece(std::string_view text, size_t pos, size_t len) {
  // substr throws when pos is beyond the end, so short texts must stop here. "202402" has no day
  // piece at position 6 and yields 0.
  if (pos >= text.size()) return 0;
  std::string_view p = text.substr(pos, len);
  bool negative = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    negative = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return 0;
  int64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A sum overflows only when both operands have the same sign, so the sign of b tells which limit
// was passed.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

DateTimeHelper::DateTimeHelper(int64_t base_time) : base_time_(base_time) {
  // 100 years of 365 days plus 25 leap days make 36,525 entries, numbered 0 to LAST_DATE.
  days_.reserve(LAST_DATE + 1);
  int weekday = 5;  // 2000-01-01 is a Saturday
  int64_t start = base_time;
  for (int year = 2000; year < 2100; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // The size before this month's days are appended is the slot of its first day: 0 for January
      // 2000, 31 for February 2000.
      month_start_[year - 2000][month - 1] = static_cast<int>(days_.size());
      for (int day = 1, n = MonthLength(year, month); day <= n; ++day) {
        Day d;
        d.yyyy = year;
        d.mm = month;
        d.dd = day;
        d.date = std::to_string(year) + Mk2(month) + Mk2(day);
        d.wday = kWeekdays[weekday];
        d.time = start;
        days_.push_back(std::move(d));
        weekday = (weekday + 1) % 7;
        start += kDayMillis;
      }
    }
  }
}

const Day& DateTimeHelper::DayAt(int64_t slot) const {
  return days_[std::clamp<int64_t>(slot, 0, LAST_DATE)];
}

int64_t DateTimeHelper::Slot(int64_t t) const {
  // Division truncates toward zero, so without this test the last day before the base would come
  // out as slot 0 instead of -1.
  if (t < base_time_) return -1;
  return (t - base_time_) / kDayMillis;
}

std::string DateTimeHelper::yyyymmdd(int64_t t) const { return DayAt(Slot(t)).date; }

std::string DateTimeHelper::weekday(int64_t t) const { return DayAt(Slot(t)).wday; }

std::string DateTimeHelper::datetime(int64_t t) const {
  if (t < base_time_) return "20000101 00:00:00";
  // For 13:07:09.005 this is 47,229,005: 13 whole hours, 787 whole minutes leaving 7 after % 60,
  // and 47,229 whole seconds leaving 9.
  int64_t ms = MsOfDay(t);
  return DayAt(Slot(t)).date + " " + Mk2(ms / 3'600'000) + ":" + Mk2(ms / 60'000 % 60) + ":" +
         Mk2(ms / 1000 % 60);
}

std::string DateTimeHelper::timestamp(int64_t t) const {
  // Returns before the fraction is appended, so times before the base carry no milliseconds.
  if (t < base_time_) return "20000101 00:00:00";
  return datetime(t) + "." + Ms3(MsOfDay(t) % 1000);
}

std::string DateTimeHelper::ymdhms(int64_t t) const {
  if (t < base_time_) return "20000101000000";
  int64_t ms = MsOfDay(t);
  return DayAt(Slot(t)).date + Mk2(ms / 3'600'000) + Mk2(ms / 60'000 % 60) + Mk2(ms / 1000 % 60);
}

std::string DateTimeHelper::logtime(int64_t t) const {
  if (t < base_time_) return "00:00:00.000";
  int64_t ms = MsOfDay(t);
  return Mk2(ms / 3'600'000) + ":" + Mk2(ms / 60'000 % 60) + ":" + Mk2(ms / 1000 % 60) + "." + Ms3(ms % 1000);
}

std::string DateTimeHelper::hhmmss(int64_t t) const {
  if (t < base_time_) return "000000";
  int64_t ms = MsOfDay(t);
  return Mk2(ms / 3'600'000) + Mk2(ms / 60'000 % 60) + Mk2(ms / 1000 % 60);
}

std::string DateTimeHelper::hhmm(int64_t t) const {
  if (t < base_time_) return "0000";
  int64_t ms = MsOfDay(t);
  return Mk2(ms / 3'600'000) + Mk2(ms / 60'000 % 60);
}

int64_t DateTimeHelper::getDateMillis(int64_t t) const { return t < base_time_ ? 0 : MsOfDay(t); }

int64_t DateTimeHelper::getDateStartTime(int64_t t) const { return t < base_time_ ? 0 : t - MsOfDay(t); }

int64_t DateTimeHelper::getHour(int64_t t) const { return t < base_time_ ? 0 : MsOfDay(t) / 3'600'000; }

int64_t DateTimeHelper::getMM(int64_t t) const {
  return t < base_time_ ? 0 : MsOfDay(t) % 3'600'000 / 60'000;
}

// Gives nullptr only for a year outside the table; callers test the year first and use the result
// unchecked. The month is clamped before the day because the day's upper limit depends on it.
const Day* DateTimeHelper::Find(int64_t year, int64_t month, int64_t day) const {
  if (year < 2000 || year >= 2100) return nullptr;
  int m = static_cast<int>(std::clamp<int64_t>(month, 1, 12));
  int64_t d = std::clamp<int64_t>(day, 1, MonthLength(year, m));
  return &days_[month_start_[year - 2000][m - 1] + d - 1];
}

int64_t DateTimeHelper::getYmdTime(std::string_view text) const {
  if (text.empty()) return 0;
  int64_t year = Piece(text, 0, 4);
  if (year < 2000) return base_time_;
  // One day past the start of the last slot, which is the start of 2100-01-01.
  if (year >= 2100) return days_[LAST_DATE].time + kDayMillis;
  return Find(year, Piece(text, 4, 2), Piece(text, 6, 2))->time;
}

std::string DateTimeHelper::getWeekDay(std::string_view text) const {
  if (text.empty()) return "";
  int64_t year = Piece(text, 0, 4);
  if (year < 2000) return days_[0].wday;
  if (year >= 2100) return days_[LAST_DATE].wday;
  return Find(year, Piece(text, 4, 2), Piece(text, 6, 2))->wday;
}

int64_t DateTimeHelper::hhmmTo(std::string_view text) const {
  if (text.empty()) return 0;
  return Piece(text, 0, 2) * 3'600'000 + Piece(text, 2, 2) * 60'000;
}

// Keeps t's day of the month, as far as the target month has it, and its time of day. Targets
// outside the table lose the time of day and become the start of the first or last day.
int64_t DateTimeHelper::MoveTo(int64_t t, int64_t year, int64_t month) const {
  if (year < 2000) return base_time_;
  if (year >= 2100) return days_[LAST_DATE].time;
  return Find(year, month, DayAt(Slot(t)).dd)->time + MsOfDay(t);
}

int64_t DateTimeHelper::getYear(int64_t t, int64_t years) const {
  if (t < base_time_) return base_time_;
  const Day& day = DayAt(Slot(t));
  // A shift of 10,000 years already leaves the table in either direction, so the clamp changes no
  // result and keeps the sum from overflowing.
  return MoveTo(t, day.yyyy + std::clamp<int64_t>(years, -10'000, 10'000), day.mm);
}

int64_t DateTimeHelper::getMonth(int64_t t, int64_t months) const {
  if (t < base_time_) return base_time_;
  const Day& day = DayAt(Slot(t));
  // Months counted from January of t's year. One month back from January 2024 gives count -1,
  // year_shift -1 and month -1 + 12 + 1 = 12, so December 2023.
  int64_t count = day.mm - 1 + std::clamp<int64_t>(months, -120'000, 120'000);
  // Rounds down for negative counts too, which keeps the month below within 1 to 12; plain
  // division would turn -1 into 0.
  int64_t year_shift = count >= 0 ? count / 12 : -((-count + 11) / 12);
  int64_t month = count - year_shift * 12 + 1;
  return MoveTo(t, day.yyyy + year_shift, month);
}

int64_t DateTimeHelper::getDate(int64_t t, int64_t days) const {
  if (t < base_time_) return base_time_;
  // Saturation makes a huge shift such as INT64_MAX end at the last day; a wrapped, negative slot
  // would give the base instead.
  int64_t slot = SaturatingAdd(Slot(t), days);
  if (slot < 0) return base_time_;
  if (slot < LAST_DATE) return days_[slot].time + MsOfDay(t);
  return days_[LAST_DATE].time;
}

}  // namespace tools::util
