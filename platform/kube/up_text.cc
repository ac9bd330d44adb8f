#include "platform/kube/up_text.h"

#include <cstdint>

namespace platform::kube {
namespace {

// Prepends the fraction of v below 10^precision (trailing zeros and a bare point left out) and
// returns v without it.
uint64_t PrependFraction(std::string& out, uint64_t v, int precision) {
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    printed = printed || digit != '0';
    if (printed) out.insert(out.begin(), digit);
    v /= 10;
  }
  if (printed) out.insert(out.begin(), '.');
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000) {
    int precision = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      out = "\u00b5s";
      precision = 3;
    } else {
      out = "ms";
      precision = 6;
    }
    u = PrependFraction(out, u, precision);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(out.begin(), 'm');
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(out.begin(), 'h');
        PrependInt(out, u);
      }
    }
  }
  if (ns < 0) out.insert(out.begin(), '-');
  return out;
}

std::string UpText(std::chrono::nanoseconds since_start, bool keep_seconds) {
  std::string text = DurationText(since_start);
  if (!keep_seconds && text.size() >= 2 && text.back() == 's') {
    // Only a digit or point before the final "s" marks seconds; "ms", "µs" and "ns" stay.
    size_t end = text.size() - 1;
    size_t begin = end;
    while (begin > 0 && ((text[begin - 1] >= '0' && text[begin - 1] <= '9') || text[begin - 1] == '.')) {
      --begin;
    }
    if (begin < end) text.erase(begin);
  }
  return "Up " + text;
}

}  // namespace platform::kube
