#include "node/agent/logsink/log_line.h"

#include <charconv>
#include <ctime>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace agent::logsink {

using common::util::hash::HashStr;

namespace {

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  auto r = std::from_chars(text.data() + pos, text.data() + pos + n, out);
  return r.ec == std::errc() && r.ptr == text.data() + pos + n;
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
  std::tm tm{};
  int year, mon, day, hour, min, sec;
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':' || !Digits(t, 0, 4, year) || !Digits(t, 5, 2, mon) ||
      !Digits(t, 8, 2, day) || !Digits(t, 11, 2, hour) || !Digits(t, 14, 2, min) ||
      !Digits(t, 17, 2, sec)) {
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
        !Digits(t, pos + 1, 2, oh) || !Digits(t, pos + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (t[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  }
  if (pos != t.size()) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return secs * 1000000000 + frac;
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
