// Log lines of a stream asked for with time stamps: the input is split into lines, each split
// into its stamp and content and passed through a cursor. A line always splits back into itself,
// and a stamp that reads gives the time that its fields name, counted independently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "node/agent/logsink/log_line.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int Num(std::string_view t, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (t[pos + i] - '0');
  return v;
}

bool AllDigits(std::string_view t, size_t pos, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (t[pos + i] < '0' || t[pos + i] > '9') return false;
  }
  return true;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The nanoseconds that a stamp of plain digit fields names, month and day past their ends
// carried on as a calendar does; none when a field is not plain digits or the time lies
// beyond the 64-bit nanosecond range.
std::optional<int64_t> Expected(std::string_view t) {
  if (!AllDigits(t, 0, 4) || !AllDigits(t, 5, 2) || !AllDigits(t, 8, 2) || !AllDigits(t, 11, 2) ||
      !AllDigits(t, 14, 2) || !AllDigits(t, 17, 2)) {
    return std::nullopt;
  }
  int64_t year = Num(t, 0, 4);
  int64_t month0 = Num(t, 5, 2) - 1;
  if (month0 < 0) {
    year -= 1;
    month0 += 12;
  }
  year += month0 / 12;
  month0 %= 12;
  const int64_t days = DaysFromCivil(year, month0 + 1, 1) + Num(t, 8, 2) - 1;
  int64_t secs = days * 86400 + Num(t, 11, 2) * 3600 + Num(t, 14, 2) * 60 + Num(t, 17, 2);
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < t.size() && t[pos] == '.') {
    int digits = 0;
    for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos, ++digits) {
      if (digits < 9) frac = frac * 10 + (t[pos] - '0');
    }
    for (; digits < 9; ++digits) frac *= 10;
  }
  if (pos + 6 <= t.size() && (t[pos] == '+' || t[pos] == '-')) {
    if (!AllDigits(t, pos + 1, 2) || !AllDigits(t, pos + 4, 2)) return std::nullopt;
    const int64_t offset = Num(t, pos + 1, 2) * 3600 + Num(t, pos + 4, 2) * 60;
    secs -= t[pos] == '-' ? -offset : offset;
  }
  // int64 nanoseconds reach about 292 years either side of 1970.
  if (secs < -9'223'372'035 || secs > 9'223'372'035) return std::nullopt;
  return secs * 1'000'000'000 + frac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  agent::logsink::Cursor cursor;
  for (int lines = 0; !in.empty() && lines < 1024; ++lines) {
    const size_t end = in.find('\n');
    const std::string_view line = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    if (line == "RESTART") {
      cursor.Restart();
      continue;
    }
    const agent::logsink::StampedLine s = agent::logsink::SplitStamp(line);
    if (s.stamp.empty()) {
      Check(s.content == line);
    } else {
      Check(line.size() == s.stamp.size() + 1 + s.content.size());
      Check(line.substr(0, s.stamp.size()) == s.stamp && line[s.stamp.size()] == ' ');
      Check(s.content == line.substr(s.stamp.size() + 1));
      if (std::optional<int64_t> want = Expected(s.stamp)) Check(s.at_ns == *want);
    }
    const bool taken = cursor.Take(s);
    Check(taken || !s.stamp.empty());
    // The restart point is the first stamp text seen for the last time taken.
    if (taken && !s.stamp.empty())
      Check(agent::logsink::ParseRfc3339(cursor.SinceTime()) == s.at_ns);
  }
  return 0;
}
