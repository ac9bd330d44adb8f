/*
 * Finds the local UTC offset of an instant and renders instants as RFC 3339 text. The offset is
 * fixed at construction, so rendering needs no zone lookup.
 */
#include "platform/json/timestamp.h"

#include <fmt/format.h>

#include <ctime>

namespace platform::json {

Timestamp Timestamp::Local(Clock::time_point at) {
  const std::time_t secs = Clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return Timestamp(at, static_cast<int32_t>(tm.tm_gmtoff));
}

std::string Timestamp::Rfc3339() const {
  if (zero_) return "0001-01-01T00:00:00Z";
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(at_) + seconds(offset_);
  // floor rounds toward the past, so half a second before the epoch falls on 1969-12-31 at
  // 23:59:59.5.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{local - day};
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  int64_t frac = tod.subseconds().count();
  if (frac != 0) {
    int digits = 9;
    // For 120 ms, 120000000 loses seven zeros and leaves 12 with two digits; padding to that width
    // keeps 1 ns as ".000000001".
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    out += fmt::format(".{:0{}d}", frac, digits);
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    const int32_t abs = offset_ < 0 ? -offset_ : offset_;
    // An offset of -19800 gives 5 hours and 330 % 60 = 30 minutes: "-05:30".
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

}  // namespace platform::json
