#pragma once

#include <atomic>
#include <cstdint>

namespace common::util::dateutil {

// The operating system's wall-clock time in milliseconds since 1970-01-01 00:00:00 UTC
// (nanoseconds divided by 1,000,000, truncated). Thread-safe.
int64_t SystemNow();

// A source of wall-clock time in Unix milliseconds, so that code under test can be given a
// clock it controls.
// Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Now() const = 0;
};

// The operating system's clock: Now() is SystemNow().
// Thread-safe.
class SystemClock final : public Clock {
 public:
  int64_t Now() const override { return SystemNow(); }
};

// A clock that stands still until it is set or advanced.
// Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_ms = 0) : now_ms_(now_ms) {}

  int64_t Now() const override { return now_ms_.load(std::memory_order_relaxed); }
  void Set(int64_t now_ms) { now_ms_.store(now_ms, std::memory_order_relaxed); }
  void Advance(int64_t delta_ms) { now_ms_.fetch_add(delta_ms, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> now_ms_;
};

// The shared library's clock. It is the system clock with an offset of 0 (the pod agent keeps
// its own clock with the collector's offset), unless SetClock installed another. Thread-safe.
int64_t Now();

// Makes Now() read `clock`; nullptr restores the system clock. Meant for tests.
// REQUIRES: *clock stays live until it is replaced.
void SetClock(const Clock* clock);

}  // namespace common::util::dateutil
