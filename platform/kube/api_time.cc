/*
 * Turns an API time text into Unix nanoseconds by arithmetic alone, with no locale or zone data.
 * Fixed positions give the date and time; a cursor then walks over the optional fraction and the
 * zone and must end exactly at the end of the text. The date becomes a day count, and the offset
 * is subtracted to reach UTC.
 */
#include "platform/kube/api_time.h"

#include <cstdint>

namespace platform::kube {
namespace {

// Reads exactly n decimal digits at text[pos] (no sign) into a value within [lo, hi].
bool Field(std::string_view text, size_t pos, size_t n, int lo, int hi, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return out >= lo && out <= hi;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years: January of year 0 counts as year -1, which gives era -1 and
  // year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Years start in March here, which puts the leap day last. The formula gives the days before
  // each month: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 gives 584388 and doe is 135080; their sum is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> ParseApiTimeNanos(std::string_view t, int* offset_seconds) {
  int year, mon, day, hour, min, sec;
  // The order matters: the length test guards the indexing, and the month is bounded before
  // DaysInMonth uses it as a table index.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':' || !Field(t, 0, 4, 0, 9999, year) ||
      !Field(t, 5, 2, 1, 12, mon) || !Field(t, 8, 2, 1, 31, day) || !Field(t, 11, 2, 0, 23, hour) ||
      !Field(t, 14, 2, 0, 59, min) || !Field(t, 17, 2, 0, 59, sec) ||
      day > DaysInMonth(year, mon)) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (t[pos] == '.') {
    size_t digits = 0;
    for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos, ++digits) {
      if (digits < 9) frac = frac * 10 + (t[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" is 5 after one digit, and eight more steps make it 500000000.
    for (; digits < 9; ++digits) frac *= 10;
  }
  int64_t offset = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    // The length test comes first so that the indexing after it stays inside the text.
    if (pos + 6 != t.size() || (t[pos] != '+' && t[pos] != '-') || t[pos + 3] != ':' ||
        !Field(t, pos + 1, 2, 0, 23, oh) || !Field(t, pos + 4, 2, 0, 59, om)) {
      return std::nullopt;
    }
    offset = (t[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  }
  if (pos != t.size()) return std::nullopt;
  // The fields are bounded, so the seconds fit in 64 bits; the nanoseconds only from 1677 to 2262.
  const int64_t secs =
      DaysFromCivil(year, mon, day) * 86400 + hour * 3600 + min * 60 + sec - offset;
  const __int128 ns = static_cast<__int128>(secs) * 1000000000 + frac;
  if (ns < INT64_MIN || ns > INT64_MAX) return std::nullopt;
  if (offset_seconds) *offset_seconds = static_cast<int>(offset);
  return static_cast<int64_t>(ns);
}

std::optional<std::chrono::system_clock::time_point> ParseApiTime(std::string_view text) {
  const std::optional<int64_t> ns = ParseApiTimeNanos(text);
  if (!ns) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(*ns)));
}

}  // namespace platform::kube
