#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace nodeprobe::osinfo {

// The time source of the host-fact readers, injectable so tests get exact intervals.
// Const methods may be called concurrently; anything else needs external synchronization.
struct Clock {
  std::function<int64_t()> unix_nanos;
  std::function<void(std::chrono::milliseconds)> sleep;

  int64_t UnixSeconds() const { return unix_nanos() / 1'000'000'000; }
};

// The system clock and a real sleep.
const Clock& SystemClock();

}  // namespace nodeprobe::osinfo
