#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::json {

// An instant with the UTC offset of the zone it was taken in, or the zero time (year 1), which
// the answers write as "0001-01-01T00:00:00Z". A default-constructed Timestamp is the zero time.
// Const methods may be called concurrently; anything else needs external synchronization.
class Timestamp {
 public:
  using Clock = std::chrono::system_clock;

  Timestamp() = default;
  // offset_seconds: east of UTC; 0 writes the zone as "Z".
  Timestamp(Clock::time_point at, int32_t offset_seconds)
      : zero_(false), at_(at), offset_(offset_seconds) {}

  // The instant in the local zone of this process (TZ and /etc/localtime), as `time.Now()`.
  static Timestamp Local(Clock::time_point at);
  static Timestamp Utc(Clock::time_point at) { return Timestamp(at, 0); }
  static Timestamp Now() { return Local(Clock::now()); }

  bool IsZero() const { return zero_; }
  Clock::time_point at() const { return at_; }
  int32_t offset_seconds() const { return offset_; }

  // RFC 3339 with a fraction of up to 9 digits, trailing zeros dropped, and "Z" for UTC:
  // "2024-03-01T10:20:30.5+09:00".
  std::string Rfc3339() const;

 private:
  bool zero_ = true;
  Clock::time_point at_{};
  int32_t offset_ = 0;
};

}  // namespace platform::json
