#include "node/agent/logsink/log_line.h"

#include <cstdint>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace agent::logsink {

using common::util::hash::HashStr;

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
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::unique_ptr<common::pack::LogSinkPack> CreateLogSink(const Identity& who, const ContainerRef& c,
                                                         int64_t line_no, std::string content,
                                                         int64_t now_ms) {
  auto p = common::pack::NewLogSinkPack();
  p->SetPCODE(who.pcode);
  p->SetOID(who.oid);
  p->SetTime(now_ms);
  p->SetCategory("container_stdout");
  auto& tags = p->Tags();
  tags.PutString("namespace", c.ns);
  tags.PutString("pod", c.pod);
  tags.PutLong("podHash", HashStr(c.pod));
  tags.PutString("container", c.name);
  tags.PutString("containerId", c.id);
  tags.PutLong("containerKey", HashStr(c.id));
  tags.PutString("onodeName", who.onode_name);
  tags.PutLong("onode", HashStr(who.onode_name));
  p->SetLine(line_no);
  p->SetContent(std::move(content));
  return p;
}

std::optional<int64_t> ParseRfc3339(std::string_view t) {
  int year, mon, day, hour, min, sec;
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
    for (; digits < 9; ++digits) frac *= 10;
  }
  int64_t offset = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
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
  return static_cast<int64_t>(ns);
}

StampedLine SplitStamp(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank != std::string_view::npos) {
    if (auto at = ParseRfc3339(line.substr(0, blank)); at.has_value()) {
      return {line.substr(0, blank), *at, line.substr(blank + 1)};
    }
  }
  return {{}, 0, line};
}

bool Cursor::Take(const StampedLine& line) {
  if (line.stamp.empty()) return true;
  if (!since_.empty() && line.at_ns < last_ns_) return false;
  if (!since_.empty() && line.at_ns == last_ns_) {
    if (skip_same_ > 0) {
      --skip_same_;
      return false;
    }
    ++same_;
    return true;
  }
  since_.assign(line.stamp);
  last_ns_ = line.at_ns;
  same_ = 1;
  skip_same_ = 0;
  return true;
}

}  // namespace agent::logsink
